// SPDX-License-Identifier: Apache-2.0
// The control socket through which a command steers the emulator.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_SERVER_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_SERVER_H_

#include <android-base/unique_fd.h>

#include <string>

#include "emu/control_protocol.h"

namespace zurevave_tools {

// Answers control commands on a unix stream socket, one thread per connection.
class ControlServer {
 public:
  ControlServer(Emu emu, std::string path);  // binds and listens
  ~ControlServer();                          // removes the socket file
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void StartServing();  // accepts on a detached thread
  void RemoveSocket();

 private:
  Emu emu_;
  std::string path_;
  android::base::unique_fd listener_;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_SERVER_H_
