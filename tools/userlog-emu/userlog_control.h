// SPDX-License-Identifier: Apache-2.0
// Client for the control socket of userlog-emu, for tests that run under it.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_USERLOG_CONTROL_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_USERLOG_CONTROL_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace userlog {

struct DeviceWrite {    // NOLINT(bugprone-exception-escape): the implicit moves only move strings,
                        // which do not throw
  std::string outcome;  // "accepted", "short", "eio", "zero", "eintr"
  std::string bytes;    // what the write carried
  size_t accepted = 0;  // bytes the device took
};

// One connection's text as the stand-in event daemon received it.
struct SocketText {   // NOLINT(bugprone-exception-escape): the implicit moves only move strings,
                      // which do not throw
  std::string end;    // "eof" (the peer shut down writing), "pause" or "reset"
  std::string bytes;  // the text
  std::string rule;   // how the connection was answered, e.g. "answer 5000", "delay 10 close"
};

struct DeviceStats {
  int opens, refused_opens, writes, accepted, refused;
};

// Builds without exceptions: a call that cannot go on (not running under userlog-emu, a command
// refused where it must not be, a broken connection) prints what failed to stderr and aborts the
// process, so that a test dies with the reason rather than going on against a stand-in in an
// unknown state. TrySend is the one call that reports a refusal instead. Safe to call from
// several threads, and from a forked child (which gets its own connection).
class Control {
 public:
  static Control& Get();  // the emulator named by $USERLOG_EMU_CONTROL

  void Send(const std::string& command);  // aborts unless answered "ok"
  // Returns whether the stand-in answered "ok"; if not, its answer is stored in `*error`.
  bool TrySend(const std::string& command, std::string* error);
  DeviceStats Stats();
  std::vector<DeviceWrite> TakeWrites();      // writes since the last take, arrival order
  std::vector<SocketText> TakeSocketTexts();  // texts since the last take, in order of ending
  void Reset();
  // Holds each of the next `count` writes (0: all of them) for `delay`, or until "write ok" or a
  // reset, then accepts it whole; other writes go on meanwhile.
  void DelayWrites(std::chrono::milliseconds delay, int count = 1);

  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control();

 private:
  explicit Control(std::string path);

  std::string Exchange(const std::string& command);    // sends one line, returns the answer line
  std::string ExchangeOk(const std::string& command);  // aborts unless the answer is "ok..."
  void EnsureConnected();
  void Disconnect();
  void SendLine(const std::string& line);
  std::string ReadLine();
  std::string ReadExactly(size_t size);
  void FillBuffer();
  std::vector<DeviceWrite> ReadWrites(const std::string& answer);
  std::vector<SocketText> ReadTexts(const std::string& answer);
  size_t ReadCount(const std::string& command, const std::string& answer);
  std::string ReadPayload(size_t size);  // `size` bytes and the newline after them

  std::mutex mutex_;
  std::string path_;
  zurevave_tools::UniqueFd fd_;
  pid_t owner_ = 0;  // the process that opened fd_
  std::string buffer_;
};

}  // namespace userlog

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_USERLOG_CONTROL_H_
