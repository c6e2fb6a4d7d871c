// SPDX-License-Identifier: Apache-2.0
// What the emulator's event daemon does with each connection, and the texts it has received.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SOCKET_PLAN_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SOCKET_PLAN_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "annotated_mutex.h"
#include "common/control_wire.h"
#include "emu/device_state.h"

namespace zurevave_tools {

// How the emulator answers one connection, once its text has ended.
struct SocketReply {
  enum class Kind {
    kClose,   // close without answering
    kAnswer,  // send `answer_bytes` bytes, then close
    kNever,   // hold the connection, unanswered, until the peer closes it
    kReset,   // close unread once bytes arrive (or the pause passes): the peer's receive fails
  };
  Kind kind = Kind::kClose;
  size_t answer_bytes = 0;
  uint64_t delay_ms = 0;  // wait before answering or closing
};

// Spells the reply as the control command words that ask for it, e.g. "delay 1000 answer 5".
std::string ReplyWords(const SocketReply& reply);

// Default for how long the emulator waits for more of a text. The library's sender never shuts
// down its side, so a pause is what ends its text; it must outlast the gaps between the pieces
// of one large send on a loaded machine.
constexpr uint64_t kDefaultPauseMs = 100;

// When a connection's text ends, as the plan says at the connection's start.
struct TextEnd {
  uint64_t pause_ms = kDefaultPauseMs;
  // When set, the text ends as soon as this many bytes have come: a test that knows the size of
  // what it sends waits for no pause.
  std::optional<size_t> length;
};

// A queue of reply rules, each for a number of connections (nullopt: until replaced); once all
// are used up, connections are closed unanswered. Thread-safe.
class SocketPlan {
 public:
  void Replace(SocketReply reply, Times times);  // the plan becomes this one rule
  void Append(SocketReply reply, Times times);   // this rule after the ones queued
  SocketReply TakeReply();                       // for the next connection, in accept order

  void SetPauseMs(uint64_t pause_ms);
  void SetTextLength(std::optional<size_t> length);
  TextEnd text_end();

  // Waits `delay` before a reply, or less if Reset() comes first.
  void WaitBeforeReply(std::chrono::milliseconds delay);

  void Record(SocketText text);
  std::vector<SocketText> TakeTexts();  // since the last take, in the order the texts ended
  void Reset();

 private:
  struct Rule {
    SocketReply reply;
    Times times;
  };

  zurevave::Mutex mutex_;
  zurevave::CondVar reset_;
  // Counts Reset() calls, which end the delays before replies.
  uint64_t resets_ ZUREVAVE_GUARDED_BY(mutex_) = 0;
  std::deque<Rule> rules_ ZUREVAVE_GUARDED_BY(mutex_);
  TextEnd text_end_ ZUREVAVE_GUARDED_BY(mutex_);
  std::vector<SocketText> texts_ ZUREVAVE_GUARDED_BY(mutex_);
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SOCKET_PLAN_H_
