#include "emu/send_command.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emu/errors.h"
#include "emu/unique_fd.h"

namespace userlog_emu {
namespace {

UniqueFd ConnectToControl() {
  const char* path = std::getenv("USERLOG_EMU_CONTROL");
  if (path == nullptr || *path == '\0') {
    throw SetupError("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) throw SetupError("control path too long");
  std::strcpy(address.sun_path, path);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) ThrowErrno("cannot create a socket");
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ThrowErrno(std::string("cannot connect to ") + path);
  }
  return fd;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowErrno("cannot write");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

int SendControlCommand(const std::string& line) {
  if (line.find('\n') != std::string::npos) throw SetupError("a control command is one line");
  UniqueFd control = ConnectToControl();
  std::string request = line + "\n";
  WriteAll(control.get(), request.data(), request.size());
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
  WriteAll(STDOUT_FILENO, answer.data(), answer.size());
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace userlog_emu
