// SPDX-License-Identifier: Apache-2.0
#include "emu/send_command.h"

#include <unistd.h>

#include <optional>

#include "common/unix_socket.h"
#include "common/userlog_control.h"
#include "emu/errors.h"

namespace userlog_emu {

int SendControlCommand(const std::string& line) {
  const std::string path = userlog::ControlPathFromEnvironment();
  if (path.empty()) {
    throw SetupError("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  userlog::ControlConnection connection(path);
  std::string error;
  const std::optional<std::string> answer = connection.Exchange(line, &error);
  if (!answer) throw SetupError(error);
  if (!zurevave_tools::WriteAll(STDOUT_FILENO, *answer)) ThrowErrno("cannot write the answer");
  return userlog::IsOk(*answer) ? 0 : 1;
}

}  // namespace userlog_emu
