// SPDX-License-Identifier: Apache-2.0
#include "emu/send_command.h"

#include <unistd.h>

#include <optional>

#include "common/unix_socket.h"
#include "common/userlog_control.h"
#include "emu/errors.h"

namespace zurevave_tools {

// Sends one line over the control socket named by the environment and prints whatever answer comes
// back, even a failing one. The result is 0 or 1 by IsOk; a missing path, answer or output throws
// instead.
int SendControlCommand(const std::string& line) {
  const std::string path = ControlPathFromEnvironment();
  if (path.empty()) {
    throw SetupError("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  ControlConnection connection(path);
  std::string error;
  const std::optional<std::string> answer = connection.Exchange(line, &error);
  if (!answer) throw SetupError(error);
  if (!WriteAll(STDOUT_FILENO, *answer)) ThrowErrno("cannot write the answer");
  return IsOk(*answer) ? 0 : 1;
}

}  // namespace zurevave_tools
