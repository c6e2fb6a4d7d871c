// SPDX-License-Identifier: Apache-2.0
#include "common/control_wire.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

namespace zurevave_tools {
namespace {

constexpr std::string_view kOk = "ok";

// The stats answer's keys, in the order the answer gives them.
struct StatField {
  std::string_view key;
  int64_t DeviceStats::*value;
};
constexpr StatField kStatFields[] = {
    {"opens", &DeviceStats::opens},     {"refused_opens", &DeviceStats::refused_opens},
    {"writes", &DeviceStats::writes},   {"accepted", &DeviceStats::accepted},
    {"refused", &DeviceStats::refused},
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const char* last = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), last, value);
  if (parsed.ec != std::errc() || parsed.ptr != last || text.empty()) return std::nullopt;
  return value;
}

// The words of a line, split at spaces (as the emulator splits a command at white space).
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while ((pos = line.find_first_not_of(" \t\r", pos)) != std::string_view::npos) {
    const size_t end = std::min(line.find_first_of(" \t\r", pos), line.size());
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Reads an answer from its start: lines, and data of a given size followed by a newline.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next line without its newline; nullopt when no whole line is left.
  std::optional<std::string_view> Line() {
    const size_t newline = text_.find('\n', pos_);
    if (newline == std::string_view::npos) return std::nullopt;
    const std::string_view line = text_.substr(pos_, newline - pos_);
    pos_ = newline + 1;
    return line;
  }

  // `size` bytes and the newline after them; nullopt when they are not all there (or the
  // newline is something else, in which case `malformed` is set).
  std::optional<std::string_view> Data(size_t size) {
    if (text_.size() - pos_ < size + 1) return std::nullopt;
    const std::string_view data = text_.substr(pos_, size);
    if (text_[pos_ + size] != '\n') {
      malformed_ = true;
      return std::nullopt;
    }
    pos_ += size + 1;
    return data;
  }

  size_t position() const { return pos_; }
  bool malformed() const { return malformed_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool malformed_ = false;
};

// The entries' count of an "ok N" line.
std::optional<size_t> EntryCount(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.size() != 2 || words[0] != kOk) return std::nullopt;
  return ParseNumber<size_t>(words[1]);
}

bool IsListCommand(std::string_view command) {
  const std::vector<std::string_view> words = Words(command);
  return (words.size() == 1 && words[0] == "writes") ||
         (words.size() == 2 && words[0] == "socket" && words[1] == "texts");
}

// Walks the entries of a list answer, calling `each(header_words, data)` for every one. Returns
// false with `*error` set when the answer is not a whole list answer.
template <typename Each>
bool ForEachEntry(std::string_view answer, std::string* error, Each each) {
  Reader reader(answer);
  const std::optional<std::string_view> first = reader.Line();
  const std::optional<size_t> count = first ? EntryCount(*first) : std::nullopt;
  if (!count) {
    *error = "not a list answer: " + std::string(answer.substr(0, answer.find('\n')));
    return false;
  }
  for (size_t i = 0; i < *count; ++i) {
    const std::optional<std::string_view> header = reader.Line();
    const std::vector<std::string_view> words =
        header ? Words(*header) : std::vector<std::string_view>{};
    const std::optional<size_t> size =
        words.size() >= 2 ? ParseNumber<size_t>(words[1]) : std::nullopt;
    const std::optional<std::string_view> data = size ? reader.Data(*size) : std::nullopt;
    if (!data) {
      *error = "malformed entry " + std::to_string(i) + " of " + std::to_string(*count);
      return false;
    }
    if (!each(words, *header, *data)) {
      *error = "malformed entry header: " + std::string(*header);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string OkAnswer() { return std::string(kOk) + "\n"; }

std::string ErrorAnswer(std::string_view message) { return "error " + std::string(message) + "\n"; }

std::string StatsAnswer(const DeviceStats& stats) {
  std::string answer(kOk);
  for (const StatField& field : kStatFields) {
    answer.append(" ").append(field.key).append("=").append(std::to_string(stats.*field.value));
  }
  return answer + "\n";
}

std::string WritesAnswer(const std::vector<DeviceWrite>& writes) {
  std::string answer = std::string(kOk) + " " + std::to_string(writes.size()) + "\n";
  for (const DeviceWrite& write : writes) {
    // Not `" " + std::to_string(...)`: GCC 12 at -O3 takes that for an overlapping copy
    // (-Wrestrict, a false positive).
    answer.append(write.outcome);
    answer.append(" ").append(std::to_string(write.bytes.size()));
    answer.append(" ").append(std::to_string(write.accepted)).append("\n");
    answer.append(write.bytes).append("\n");
  }
  return answer;
}

std::string TextsAnswer(const std::vector<SocketText>& texts) {
  std::string answer = std::string(kOk) + " " + std::to_string(texts.size()) + "\n";
  for (const SocketText& text : texts) {
    answer.append(text.end);
    answer.append(" ").append(std::to_string(text.bytes.size()));
    answer.append(" ").append(text.rule).append("\n");
    answer.append(text.bytes).append("\n");
  }
  return answer;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the exchange
size_t AnswerSize(std::string_view command, std::string_view received) {
  Reader reader(received);
  const std::optional<std::string_view> first = reader.Line();
  if (!first) return 0;
  const std::optional<size_t> count = EntryCount(*first);
  if (!IsListCommand(command) || !count) return reader.position();
  for (size_t i = 0; i < *count; ++i) {
    const std::optional<std::string_view> header = reader.Line();
    if (!header) return 0;
    const std::vector<std::string_view> words = Words(*header);
    const std::optional<size_t> size =
        words.size() >= 2 ? ParseNumber<size_t>(words[1]) : std::nullopt;
    // A header without a size ends the answer there: the parser says what is wrong with it.
    if (!size) return reader.position();
    if (!reader.Data(*size)) return reader.malformed() ? received.size() : 0;
  }
  return reader.position();
}

bool IsOk(std::string_view answer) {
  return answer.substr(0, answer.find('\n')) == kOk || StartsWith(answer, "ok ");
}

bool ParseStats(std::string_view answer, DeviceStats* stats, std::string* error) {
  const std::string_view line = answer.substr(0, answer.find('\n'));
  const std::vector<std::string_view> words = Words(line);
  DeviceStats parsed;
  DeviceStats* const target = &parsed;
  bool well_formed = words.size() == 1 + std::size(kStatFields) && words[0] == kOk;
  for (size_t i = 0; well_formed && i < std::size(kStatFields); ++i) {
    const StatField& field = kStatFields[i];
    const std::string_view word = words[i + 1];
    const std::optional<int64_t> value =
        StartsWith(word, field.key) && word.size() > field.key.size() &&
                word[field.key.size()] == '='
            ? ParseNumber<int64_t>(word.substr(field.key.size() + 1))
            : std::nullopt;
    well_formed = value.has_value();
    if (value) target->*field.value = *value;
  }
  if (!well_formed) {
    *error = "not a stats answer: " + std::string(line);
    return false;
  }
  *stats = parsed;
  return true;
}

bool ParseWrites(std::string_view answer, std::vector<DeviceWrite>* writes, std::string* error) {
  std::vector<DeviceWrite> parsed;
  const bool ok = ForEachEntry(
      answer, error,
      [&](const std::vector<std::string_view>& words, std::string_view, std::string_view data) {
        const std::optional<size_t> accepted =
            words.size() == 3 ? ParseNumber<size_t>(words[2]) : std::nullopt;
        if (!accepted) return false;
        parsed.push_back({std::string(words[0]), std::string(data), *accepted});
        return true;
      });
  if (ok) *writes = std::move(parsed);
  return ok;
}

bool ParseTexts(std::string_view answer, std::vector<SocketText>* texts, std::string* error) {
  std::vector<SocketText> parsed;
  const bool ok = ForEachEntry(answer, error,
                               [&](const std::vector<std::string_view>& words,
                                   std::string_view header, std::string_view data) {
                                 if (words.size() < 3) return false;
                                 // The rule is the rest of the header, its own words and spaces as
                                 // they are.
                                 const size_t rule = header.find(
                                     words[2], words[1].data() + words[1].size() - header.data());
                                 parsed.push_back({std::string(words[0]), std::string(data),
                                                   std::string(header.substr(rule))});
                                 return true;
                               });
  if (ok) *texts = std::move(parsed);
  return ok;
}

}  // namespace zurevave_tools
