// SPDX-License-Identifier: Apache-2.0
#include "common/json_text.h"

#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace zurevave_tools {
namespace {

// The deepest nesting any check allows: the parser descends one call for each level, and
// stops a deeper text only by throwing (or, built without exceptions, by aborting), so no text
// deeper than this reaches it.
constexpr size_t kDeepestNesting = 512;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsPunctuation(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a number as RFC 8259 spells one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t first = i;
    while (i < token.size() && IsDigit(token[i])) ++i;
    return i > first;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// The length of the UTF-8 sequence at the start of `bytes`, or 0 when it is not one (cut
// short, overlong, a surrogate, above U+10FFFF).
size_t Utf8SequenceLength(std::string_view bytes) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, which rules out the bad sequences
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// What the parser does not check itself: the spelling of numbers, the bytes inside strings and
// the nesting. The first problem, and where the nesting first goes too deep (the text's size
// when it does not), for the parser to stop before.
struct Scan {
  std::optional<JsonProblem> problem;
  size_t too_deep_at;
};

Scan ScanTokens(std::string_view text, size_t max_depth) {
  Scan scan{std::nullopt, text.size()};
  const auto found = [&](size_t offset, std::string message) {
    if (!scan.problem) scan.problem = JsonProblem{offset, std::move(message)};
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") found(0, "a byte order mark before the value");
  JsonTokens tokens(text);
  size_t depth = 0;
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    const size_t offset = tokens.offset();
    if (token == "{" || token == "[") {
      if (++depth > max_depth) {
        found(offset, "nested deeper than " + std::to_string(max_depth) + " levels");
        scan.too_deep_at = offset;
        return scan;
      }
    } else if (token == "}" || token == "]") {
      if (depth > 0) --depth;
    } else if (token[0] == '"') {
      for (size_t i = 1; i < token.size();) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          found(offset + i, std::string("a control character (U+00") + kHex[c >> 4] +
                                kHex[c & 0xF] + ") in a string, where it must be escaped");
          break;
        }
        const size_t length = c == '\\' ? 2 : Utf8SequenceLength(token.substr(i));
        if (length == 0) {
          found(offset + i, "a byte that is not UTF-8 in a string");
          break;
        }
        i += length;
      }
    } else if (token.size() != 1 || !IsPunctuation(token[0])) {
      if (token != "true" && token != "false" && token != "null" && !IsJsonNumber(token)) {
        found(offset, "'" + std::string(token) + "' is not a JSON value");
      }
    }
  }
  return scan;
}

// The parser's first error, which reads "* Line L, Column C\n  message\n...", as a problem at
// the byte it names; lines are counted as the parser counts them (CR, LF or CR LF end one).
JsonProblem ParserProblem(std::string_view text, const std::string& errors) {
  const size_t at = errors.find("* Line ");
  const auto number_after = [&](std::string_view label) -> size_t {
    const size_t start = at == std::string::npos ? at : errors.find(label, at);
    if (start == std::string::npos) return 1;
    size_t value = 0;
    for (size_t i = start + label.size(); i < errors.size() && IsDigit(errors[i]); ++i) {
      value = value * 10 + static_cast<size_t>(errors[i] - '0');
    }
    return std::max<size_t>(value, 1);
  };
  size_t line = number_after("Line ");
  const size_t column = number_after("Column ");
  size_t line_start = 0;
  for (size_t i = 0; i < text.size() && line > 1; ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') {
      line_start = i + 1;
      --line;
    }
  }
  std::string message = "not JSON";
  const size_t message_start = errors.find('\n', at == std::string::npos ? 0 : at);
  if (message_start != std::string::npos) {
    const size_t first = errors.find_first_not_of(' ', message_start + 1);
    const size_t end = errors.find('\n', first);
    if (first != std::string::npos) message = errors.substr(first, end - first);
  }
  while (!message.empty() && message.back() == '.') message.pop_back();
  return JsonProblem{std::min(line_start + column - 1, text.size()), message};
}

}  // namespace

std::optional<JsonProblem> CheckJson(std::string_view text, JsonTop top, size_t max_depth,
                                     JsonKeys keys) {
  max_depth = std::min(max_depth, kDeepestNesting);
  const Scan scan = ScanTokens(text, max_depth);
  // The parser's strict mode: one value and nothing after it, no comments, no extensions;
  // scalars at the top are refused below where an object is wanted.
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;
  builder["rejectDupKeys"] = keys == JsonKeys::kUnique;
  builder["stackLimit"] = static_cast<int>(kDeepestNesting + 2);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string_view parsed = text.substr(0, scan.too_deep_at);
  Json::Value value;
  std::string errors;
  if (!reader->parse(parsed.data(), parsed.data() + parsed.size(), &value, &errors)) {
    JsonProblem problem = ParserProblem(parsed, errors);
    // Where the parsed part was cut before a too deep container, the parser's complaint about
    // its end is the cut's, not the text's.
    const bool at_cut = parsed.size() < text.size() && problem.offset >= parsed.size();
    if (!at_cut && (!scan.problem || problem.offset <= scan.problem->offset)) return problem;
  }
  if (scan.problem) return scan.problem;
  if (top == JsonTop::kObject && !value.isObject()) {
    return JsonProblem{text.find_first_not_of(" \t\n\r"), "the value is not an object"};
  }
  return std::nullopt;
}

std::string_view JsonTokens::Next() {
  while (pos_ < text_.size() && IsWhiteSpace(text_[pos_])) ++pos_;
  start_ = pos_;
  if (pos_ >= text_.size()) return {};
  if (IsPunctuation(text_[pos_])) {
    ++pos_;
  } else if (text_[pos_] == '"') {
    // In accepted text a backslash always starts an escape, so skipping the byte after it is
    // enough to find the closing quote.
    for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
      if (text_[pos_] == '\\') ++pos_;
    }
    pos_ = std::min(pos_ + 1, text_.size());
  } else {
    while (pos_ < text_.size() && !IsWhiteSpace(text_[pos_]) && !IsPunctuation(text_[pos_])) {
      ++pos_;
    }
  }
  return text_.substr(start_, pos_ - start_);
}

std::string CompactJson(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  JsonTokens tokens(text);
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    compact += token;
  }
  return compact;
}

}  // namespace zurevave_tools
