// SPDX-License-Identifier: Apache-2.0
// The client of userlog-emu's control socket: for `userlog-emu --send` and for the tests that run
// under the emulator. Builds without exceptions.

#ifndef ZUREVAVE_TOOLS_COMMON_USERLOG_CONTROL_H_
#define ZUREVAVE_TOOLS_COMMON_USERLOG_CONTROL_H_

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_wire.h"

namespace zurevave_tools {

// Returns the control socket's path from $USERLOG_EMU_CONTROL; empty when this does not run
// under userlog-emu.
std::string ControlPathFromEnvironment();

// One connection to the control socket at `path`, made on first use, and made again in a
// forked child (which must not share its parent's: the answers would cross). Not thread-safe.
class ControlConnection {
 public:
  explicit ControlConnection(std::string path) : path_(std::move(path)) {}

  // Sends one command line and returns its whole answer (AnswerSize says where it ends); nullopt,
  // saying why in `*error`, when the command is not one line or the connection fails. The
  // connection is then dropped, so that the next exchange starts in step.
  std::optional<std::string> Exchange(std::string_view command, std::string* error);

 private:
  bool Connect(std::string* error);

  std::string path_;
  android::base::unique_fd fd_;
  pid_t owner_ = 0;  // the process that opened fd_
  std::string buffer_;
};

// The tests' client of the emulator they run under. A call that cannot go on (not running under
// userlog-emu, a command refused where it must not be, a broken connection) prints what failed to
// stderr and aborts the process, so that a test dies with the reason rather than going on
// against an emulator in an unknown state. TrySend is the one call that reports a refusal instead.
// Safe to call from several threads, and from a forked child.
class Control {
 public:
  static Control& Get();  // the emulator named by $USERLOG_EMU_CONTROL

  void Send(const std::string& command);  // aborts unless answered "ok"
  // Returns whether the emulator answered "ok"; if not, its answer is stored in `*error`.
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

 private:
  explicit Control(std::string path) : connection_(std::move(path)) {}

  std::string Exchange(const std::string& command);    // aborts on a broken connection
  std::string ExchangeOk(const std::string& command);  // aborts unless the answer is "ok..."

  std::mutex mutex_;
  ControlConnection connection_;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_COMMON_USERLOG_CONTROL_H_
