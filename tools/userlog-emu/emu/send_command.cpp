// SPDX-License-Identifier: Apache-2.0
#include "emu/send_command.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/unique_fd.h"
#include "common/unix_socket.h"
#include "emu/errors.h"

namespace userlog_emu {
namespace {

using zurevave_tools::UniqueFd;

UniqueFd ConnectToControl() {
  const char* path = std::getenv("USERLOG_EMU_CONTROL");
  if (path == nullptr || *path == '\0') {
    throw SetupError("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  std::optional<zurevave_tools::UnixAddress> address = zurevave_tools::UnixAddress::ForPath(path);
  if (!address) throw SetupError("control path too long");
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) ThrowErrno("cannot create a socket");
  if (connect(fd.get(), address->get(), address->length()) != 0) {
    ThrowErrno(std::string("cannot connect to ") + path);
  }
  return fd;
}

}  // namespace

int SendControlCommand(const std::string& line) {
  if (line.find('\n') != std::string::npos) throw SetupError("a control command is one line");
  UniqueFd control = ConnectToControl();
  if (!zurevave_tools::WriteAll(control.get(), line + "\n")) ThrowErrno("cannot send the command");
  // The server answers everything sent before the end of the stream, then sees it closed.
  shutdown(control.get(), SHUT_WR);
  std::string answer;
  char buffer[65536];
  while (true) {
    ssize_t n = read(control.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot read the answer");
    if (n == 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  if (!zurevave_tools::WriteAll(STDOUT_FILENO, answer)) ThrowErrno("cannot write the answer");
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace userlog_emu
