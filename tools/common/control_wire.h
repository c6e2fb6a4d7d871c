// SPDX-License-Identifier: Apache-2.0
// The control protocol of userlog-emu on the wire: what the emulator answers and how its answers
// read back, both written here, so that the two sides cannot drift apart.
//
// A command is one line. Its answer is one line, "ok..." or "error MESSAGE", except the ok
// answers of `writes` and `socket texts`: their line is "ok N", and N entries follow, each a
// header line whose second word is the size of the entry's data, then the data, then a newline.

#ifndef ZUREVAVE_TOOLS_COMMON_CONTROL_WIRE_H_
#define ZUREVAVE_TOOLS_COMMON_CONTROL_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zurevave_tools {

// One write(2) the device received.
struct DeviceWrite {    // NOLINT(bugprone-exception-escape): the implicit moves only move strings
  std::string outcome;  // its word, as the emulator's kOutcomeWords spell it
  std::string bytes;    // what the write carried
  size_t accepted = 0;  // bytes the device took
};

// One connection's text as the emulator's event daemon received it.
struct SocketText {   // NOLINT(bugprone-exception-escape): the implicit moves only move strings
  std::string end;    // "eof" (the peer shut down writing), "pause", "length" or "reset"
  std::string bytes;  // the text
  std::string rule;   // how the connection was answered, e.g. "answer 5000", "delay 10 close"
};

// The device's counters since the last reset, as the emulator keeps them and answers them. Signed,
// so that tests compare them with plain integers; 64 bits, so that an emulator left running does
// not wrap.
struct DeviceStats {
  int64_t opens = 0;  // every open attempt, refused ones included
  int64_t refused_opens = 0;
  int64_t writes = 0;  // accepted + refused
  int64_t accepted = 0;
  int64_t refused = 0;
};

// Return the answers as the emulator writes them, each ending in a newline.
std::string OkAnswer();
std::string ErrorAnswer(std::string_view message);
std::string StatsAnswer(const DeviceStats& stats);
std::string WritesAnswer(const std::vector<DeviceWrite>& writes);
std::string TextsAnswer(const std::vector<SocketText>& texts);

// Returns how many bytes at the start of `received` make the whole answer to `command`; 0 while
// the answer is incomplete.
size_t AnswerSize(std::string_view command, std::string_view received);

// Whether an answer says "ok".
bool IsOk(std::string_view answer);

// Read the answers back; each returns false, saying why in `*error`, for an answer that is not
// the ok answer of its command.
bool ParseStats(std::string_view answer, DeviceStats* stats, std::string* error);
bool ParseWrites(std::string_view answer, std::vector<DeviceWrite>* writes, std::string* error);
bool ParseTexts(std::string_view answer, std::vector<SocketText>* texts, std::string* error);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_COMMON_CONTROL_WIRE_H_
