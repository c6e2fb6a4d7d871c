#include "emu/control_protocol.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

namespace userlog_emu {

const char kControlCommandsHelp[] =
    "  reset                      normal behaviour; clears recorded writes and counters\n"
    "  open ok                    opens succeed\n"
    "  open enoent|eintr [N|all]  the next N opens (default 1) fail with ENOENT / EINTR\n"
    "  write ok                   writes are accepted whole (ends any write rule)\n"
    "  write eio|zero|eintr [N|all]\n"
    "                             the next N writes fail with EIO, return 0, fail with EINTR\n"
    "  write short BYTES [N|all]  the next N writes accept only their first BYTES bytes\n"
    "  write every K eio|zero|eintr\n"
    "                             from now on every K-th write is refused that way\n"
    "  write delay MS [N|all]     the next N writes are held MS milliseconds, or until\n"
    "                             `write ok` or `reset`, then accepted whole\n"
    "  stats                      ok opens=O refused_opens=R writes=W accepted=A refused=F\n"
    "  writes                     ok N, then per write since the last `writes`:\n"
    "                             '<outcome> <carried> <accepted>\\n' <carried bytes> '\\n'\n";

namespace {

// A malformed command; its message becomes the `error` answer.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t\r", pos);
    if (pos == std::string_view::npos) return words;
    size_t end = line.find_first_of(" \t\r", pos);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
}

uint64_t ParseNumber(std::string_view word, std::string_view what) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) {
    throw CommandError(std::string(what) + " must be a number, not '" + std::string(word) + "'");
  }
  return value;
}

uint64_t ParsePositive(std::string_view word, std::string_view what) {
  uint64_t value = ParseNumber(word, what);
  if (value == 0) throw CommandError(std::string(what) + " must be at least 1");
  return value;
}

// The optional trailing [N|all] of a rule; `words` holds what follows the rule's own words.
Times ParseTimes(const std::vector<std::string_view>& words, size_t index) {
  if (words.size() > index + 1) throw CommandError("too many words");
  if (words.size() == index) return 1;
  if (words[index] == "all") return std::nullopt;
  return ParsePositive(words[index], "count");
}

std::optional<WriteRule::Kind> RefusalKind(std::string_view word) {
  if (word == "eio") return WriteRule::Kind::kEio;
  if (word == "zero") return WriteRule::Kind::kZero;
  if (word == "eintr") return WriteRule::Kind::kEintr;
  return std::nullopt;
}

OpenRule ParseOpenRule(const std::vector<std::string_view>& words) {
  if (words.size() < 2) throw CommandError("usage: open ok|enoent [N|all]|eintr [N|all]");
  if (words[1] == "ok") {
    if (words.size() > 2) throw CommandError("too many words");
    return {};
  }
  if (words[1] == "enoent") return {ENOENT, ParseTimes(words, 2)};
  if (words[1] == "eintr") return {EINTR, ParseTimes(words, 2)};
  throw CommandError("unknown open behaviour '" + std::string(words[1]) + "'");
}

WriteRule ParseEveryRule(const std::vector<std::string_view>& words) {
  if (words.size() != 4) throw CommandError("usage: write every K eio|zero|eintr");
  std::optional<WriteRule::Kind> kind = RefusalKind(words[3]);
  if (!kind) throw CommandError("unknown write refusal '" + std::string(words[3]) + "'");
  WriteRule rule;
  rule.kind = *kind;
  rule.every = ParsePositive(words[2], "K");
  return rule;
}

WriteRule ParseWriteRule(const std::vector<std::string_view>& words) {
  if (words.size() < 2) {
    throw CommandError(
        "usage: write ok|eio [N|all]|zero [N|all]|eintr [N|all]|short BYTES [N|all]|every K eio"
        "|delay MS [N|all]");
  }
  WriteRule rule;
  if (words[1] == "ok") {
    if (words.size() > 2) throw CommandError("too many words");
    return rule;
  }
  if (words[1] == "every") return ParseEveryRule(words);
  if (words[1] == "short") {
    if (words.size() < 3) throw CommandError("usage: write short BYTES [N|all]");
    rule.kind = WriteRule::Kind::kShort;
    rule.short_bytes = ParseNumber(words[2], "BYTES");
    rule.times = ParseTimes(words, 3);
    return rule;
  }
  if (words[1] == "delay") {
    if (words.size() < 3) throw CommandError("usage: write delay MS [N|all]");
    rule.kind = WriteRule::Kind::kDelay;
    rule.delay = std::chrono::milliseconds(ParseNumber(words[2], "MS"));
    rule.times = ParseTimes(words, 3);
    return rule;
  }
  std::optional<WriteRule::Kind> kind = RefusalKind(words[1]);
  if (!kind) throw CommandError("unknown write behaviour '" + std::string(words[1]) + "'");
  rule.kind = *kind;
  rule.times = ParseTimes(words, 2);
  return rule;
}

std::string StatsAnswer(const DeviceCounters& counters) {
  return "ok opens=" + std::to_string(counters.opens) +
         " refused_opens=" + std::to_string(counters.refused_opens) +
         " writes=" + std::to_string(counters.writes) +
         " accepted=" + std::to_string(counters.accepted) +
         " refused=" + std::to_string(counters.refused) + "\n";
}

std::string WritesAnswer(const std::vector<DeviceWrite>& writes) {
  std::string answer = "ok " + std::to_string(writes.size()) + "\n";
  for (const DeviceWrite& write : writes) {
    answer.append(OutcomeName(write.outcome));
    answer +=
        " " + std::to_string(write.bytes.size()) + " " + std::to_string(write.accepted) + "\n";
    answer += write.bytes;
    answer += "\n";
  }
  return answer;
}

void ExpectNoArguments(const std::vector<std::string_view>& words) {
  if (words.size() > 1) throw CommandError(std::string(words[0]) + " takes no arguments");
}

std::string Run(DeviceState& device, const std::vector<std::string_view>& words) {
  if (words.empty()) throw CommandError("empty command");
  std::string_view command = words[0];
  if (command == "reset") {
    ExpectNoArguments(words);
    device.Reset();
  } else if (command == "open") {
    device.SetOpenRule(ParseOpenRule(words));
  } else if (command == "write") {
    device.SetWriteRule(ParseWriteRule(words));
  } else if (command == "stats") {
    ExpectNoArguments(words);
    return StatsAnswer(device.Counters());
  } else if (command == "writes") {
    ExpectNoArguments(words);
    return WritesAnswer(device.TakeWrites());
  } else {
    throw CommandError("unknown command '" + std::string(command) + "'");
  }
  return "ok\n";
}

}  // namespace

std::string RunControlCommand(DeviceState& device, std::string_view line) {
  try {
    return Run(device, SplitWords(line));
  } catch (const CommandError& error) {
    return std::string("error ") + error.what() + "\n";
  }
}

}  // namespace userlog_emu
