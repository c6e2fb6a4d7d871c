// SPDX-License-Identifier: Apache-2.0
#include "emu/control_protocol.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zurevave_tools {

// Turns one command line into a change of the emulator's state or a report, and an answer string.
// RunControlCommand splits the line into words, Run branches on the first, and the parsers build a
// complete rule before it reaches the device or the event socket's plan, so a malformed command
// leaves the rules in force as they were. Syntax errors travel as CommandError up to
// RunControlCommand, which turns them into the answer. The help text is separate from the parsers,
// so a change of syntax has to be made in both.
const char kControlCommandsHelp[] =
    "  reset                      normal behaviour; clears recorded writes and counters\n"
    "  open ok                    opens succeed\n"
    "  open enoent|eintr [N|all]  the next N opens (default 1) fail with ENOENT / EINTR\n"
    "  write ok                   writes are accepted whole (ends any write rule)\n"
    "  write eio|zero|eintr|ebadf [N|all]\n"
    "                             the next N writes fail with EIO, return 0, fail with EINTR\n"
    "                             or EBADF\n"
    "  write short BYTES [N|all]  the next N writes accept only their first BYTES bytes\n"
    "  write every K eio|zero|eintr|ebadf\n"
    "                             from now on every K-th write is refused that way\n"
    "  write delay MS [N|all]     the next N writes are held MS milliseconds, or until\n"
    "                             `write ok` or `reset`, then accepted whole\n"
    "  stats                      ok opens=O refused_opens=R writes=W accepted=A refused=F\n"
    "  writes                     ok N, then per write since the last `writes`:\n"
    "                             '<outcome> <carried> <accepted>\\n' <carried bytes> '\\n'\n"
    "Event socket (each connection carries one text; then it is answered by the first rule\n"
    "queued, which applies to the next N connections, default 1; with none left, `close`):\n"
    "  socket close [N|all]       close without answering\n"
    "  socket answer BYTES [N|all]\n"
    "                             answer with BYTES bytes, then close\n"
    "  socket never [N|all]       never answer; hold the connection until the peer closes it\n"
    "  socket reset [N|all]       close unread as soon as bytes arrive, so that the peer's\n"
    "                             receive fails (ECONNRESET); with none, after the pause\n"
    "  socket delay MS RULE       RULE (one of the four above), MS milliseconds after the\n"
    "                             text has ended, or at once on `reset`\n"
    "  socket then RULE           queue RULE (any of the above) after the rules queued so far;\n"
    "                             without `then` a rule replaces them\n"
    "  socket pause MS            a text ends when the peer shuts down writing or after MS ms\n"
    "                             without bytes (default 100)\n"
    "  socket length BYTES|off    a text also ends as soon as BYTES bytes have come (the rest\n"
    "                             left unread); off (the default) leaves it to the pause\n"
    "  socket refuse              stop listening: connections fail until `socket listen`\n"
    "  socket listen              listen again\n"
    "  socket texts               ok N, then per text since the last `socket texts`:\n"
    "                             '<end> <size> <rule>\\n' <text bytes> '\\n', <end> being\n"
    "                             eof, pause, length or reset\n";

namespace {

// Reports a malformed command; its message becomes the `error` answer.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs of separators give no empty words, and '\r' counts as one, so a line that ended in "\r\n"
// parses like any other. The words are views into `line` and must not outlive it. A blank line
// gives an empty vector, which Run rejects.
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

// Takes decimal digits and nothing else: from_chars skips no spaces and accepts no sign for an
// unsigned type. The whole word must be consumed, so "12x" throws because parsing stops at the
// 'x'. An empty word and a value beyond uint64_t throw too.
uint64_t ParseNumber(std::string_view word, std::string_view what) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) {
    throw CommandError(std::string(what) + " must be a number, not '" + std::string(word) + "'");
  }
  return value;
}

uint64_t ParsePositive(std::string_view word, std::string_view what) {
  const uint64_t value = ParseNumber(word, what);
  if (value == 0) throw CommandError(std::string(what) + " must be at least 1");
  return value;
}

// Parses the optional trailing [N|all] of a rule; `words` holds what follows the rule's words.
Times ParseTimes(const std::vector<std::string_view>& words, size_t index) {
  // `index` is where the count would stand, so at most one word may follow the rule. Callers have
  // already checked the words before it, so words.size() is at least `index` here.
  if (words.size() > index + 1) throw CommandError("too many words");
  // For "write eio", size and index are both 2, so the rule applies once. "write eio 3" gives 3,
  // "write eio all" gives nullopt for no limit, and a count of 0 is refused.
  if (words.size() == index) return 1;
  if (words[index] == "all") return std::nullopt;
  return ParsePositive(words[index], "count");
}

OpenRule ParseOpenRule(const std::vector<std::string_view>& words) {
  if (words.size() < 2) throw CommandError("usage: open ok|enoent [N|all]|eintr [N|all]");
  if (words[1] == "ok") {
    if (words.size() > 2) throw CommandError("too many words");
    return {};
  }
  // The rule carries the errno value itself; its optional count stands at index 2.
  if (words[1] == "enoent") return {ENOENT, ParseTimes(words, 2)};
  if (words[1] == "eintr") return {EINTR, ParseTimes(words, 2)};
  throw CommandError("unknown open behaviour '" + std::string(words[1]) + "'");
}

WriteRule ParseEveryRule(const std::vector<std::string_view>& words) {
  // Exactly four words, because this rule holds from now on and takes no [N|all]. "write every 3
  // eio" takes K from words[2] and the refusal from words[3].
  if (words.size() != 4) {
    throw CommandError("usage: write every K " + OutcomeWords("|", /*refusals_only=*/true));
  }
  const std::optional<Outcome> refusal = RefusalNamed(words[3]);
  if (!refusal) throw CommandError("unknown write refusal '" + std::string(words[3]) + "'");
  WriteRule rule;
  // The same kind as a counted refusal; `every` is what sets this rule apart, and `times` keeps
  // its default.
  rule.kind = WriteRule::Kind::kRefuse;
  rule.refusal = *refusal;
  rule.every = ParsePositive(words[2], "K");
  return rule;
}

WriteRule ParseWriteRule(const std::vector<std::string_view>& words) {
  if (words.size() < 2) {
    throw CommandError("usage: write ok|" + OutcomeWords("|", /*refusals_only=*/true) +
                       " [N|all]|short BYTES [N|all]|every K eio|delay MS [N|all]");
  }
  WriteRule rule;
  // The untouched default rule is the one that accepts writes whole, so nothing needs to be filled
  // in.
  if (words[1] == "ok") {
    if (words.size() > 2) throw CommandError("too many words");
    return rule;
  }
  if (words[1] == "every") return ParseEveryRule(words);
  if (words[1] == "short") {
    if (words.size() < 3) throw CommandError("usage: write short BYTES [N|all]");
    rule.kind = WriteRule::Kind::kShort;
    // ParseNumber lets BYTES be 0, whereas the count after it must be at least 1.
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
  // The words with operands of their own are handled above; whatever is left must name a refusal.
  const std::optional<Outcome> refusal = RefusalNamed(words[1]);
  if (!refusal) throw CommandError("unknown write behaviour '" + std::string(words[1]) + "'");
  rule.kind = WriteRule::Kind::kRefuse;
  rule.refusal = *refusal;
  rule.times = ParseTimes(words, 2);
  return rule;
}

// Needs words[0] to exist, which Run ensures by rejecting an empty command first.
void ExpectNoArguments(const std::vector<std::string_view>& words) {
  if (words.size() > 1) throw CommandError(std::string(words[0]) + " takes no arguments");
}

// `words[index]` on: [delay MS] close|answer BYTES|never|reset [N|all].
std::pair<SocketReply, Times> ParseSocketRule(const std::vector<std::string_view>& words,
                                              size_t index) {
  static constexpr char kUsage[] =
      "usage: socket [then] [delay MS] close|answer BYTES|never|reset [N|all]";
  SocketReply reply;
  // `index` moves past each part as it is read. For "socket then delay 50 answer 10 all" it starts
  // at 2, is 4 after the delay, 5 after "answer" and 6 after "10", where ParseTimes finds "all".
  if (index < words.size() && words[index] == "delay") {
    if (index + 1 >= words.size()) throw CommandError(kUsage);
    reply.delay_ms = ParseNumber(words[index + 1], "MS");
    index += 2;
  }
  // Also catches a delay with no rule after it: "socket delay 50" has three words and `index` is
  // now 3.
  if (index >= words.size()) throw CommandError(kUsage);
  const std::string_view kind = words[index++];
  if (kind == "close") {
    reply.kind = SocketReply::Kind::kClose;
  } else if (kind == "answer") {
    if (index >= words.size()) throw CommandError(kUsage);
    reply.kind = SocketReply::Kind::kAnswer;
    reply.answer_bytes = ParseNumber(words[index++], "BYTES");
  } else if (kind == "never") {
    reply.kind = SocketReply::Kind::kNever;
  } else if (kind == "reset") {
    reply.kind = SocketReply::Kind::kReset;
  } else {
    throw CommandError("unknown socket rule '" + std::string(kind) + "'");
  }
  return {reply, ParseTimes(words, index)};
}

std::string RunSocketCommand(EventSocket* socket, const std::vector<std::string_view>& words) {
  // Comes before any parsing, so with --no-socket even a malformed socket command gets this
  // answer.
  if (socket == nullptr) throw CommandError("the event socket is not served (--no-socket)");
  if (words.size() < 2) {
    throw CommandError("usage: socket RULE|then RULE|pause MS|length BYTES|refuse|listen|texts");
  }
  const std::string_view command = words[1];
  if (command == "texts" || command == "refuse" || command == "listen") {
    if (words.size() > 2) {
      throw CommandError("socket " + std::string(command) + " takes no arguments");
    }
    // Returns at once because this answer carries data; the other branches end in the plain ok
    // below.
    if (command == "texts") return TextsAnswer(socket->plan().TakeTexts());
    // One call serves both commands: `refuse` passes true and `listen` false. An empty string
    // means success; anything else becomes the error answer.
    const std::string error = socket->SetRefusing(command == "refuse");
    if (!error.empty()) throw CommandError(error);
  } else if (command == "pause") {
    if (words.size() != 3) throw CommandError("usage: socket pause MS");
    // A pause of 0 is refused, unlike a delay, which may be 0.
    socket->plan().SetPauseMs(ParsePositive(words[2], "MS"));
  } else if (command == "length") {
    if (words.size() != 3) throw CommandError("usage: socket length BYTES|off");
    // nullopt stands for `off`. The explicit std::optional<size_t> gives both arms of the
    // conditional a common type.
    socket->plan().SetTextLength(
        words[2] == "off" ? std::nullopt : std::optional<size_t>(ParseNumber(words[2], "BYTES")));
  } else if (command == "then") {
    auto [reply, times] = ParseSocketRule(words, 2);
    socket->plan().Append(reply, times);
  } else {
    // Without `then` the rule starts at words[1]. Unknown words land here too, so "socket foo" is
    // answered with "unknown socket rule 'foo'".
    auto [reply, times] = ParseSocketRule(words, 1);
    socket->plan().Replace(reply, times);
  }
  return OkAnswer();
}

std::string Run(Emu& emu, const std::vector<std::string_view>& words) {
  if (words.empty()) throw CommandError("empty command");
  DeviceState& device = emu.device;
  const std::string_view command = words[0];
  if (command == "reset") {
    ExpectNoArguments(words);
    device.Reset();
    // With --no-socket a reset covers the device alone and still succeeds. Otherwise the plan is
    // cleared and a past `socket refuse` undone; if listening again fails, the error is answered
    // with the device and plan already reset.
    if (emu.socket != nullptr) {
      emu.socket->plan().Reset();
      const std::string error = emu.socket->SetRefusing(false);
      if (!error.empty()) throw CommandError(error);
    }
  } else if (command == "socket") {
    return RunSocketCommand(emu.socket, words);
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
  return OkAnswer();
}

}  // namespace

std::string RunControlCommand(Emu& emu, std::string_view line) {
  try {
    // The words point into `line`, which stays valid for the whole call. Only CommandError is
    // caught; any other exception leaves this function.
    return Run(emu, SplitWords(line));
  } catch (const CommandError& error) {
    return ErrorAnswer(error.what());
  }
}

}  // namespace zurevave_tools
