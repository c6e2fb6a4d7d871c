#include "emu/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "emu/control_protocol.h"
#include "emu/errors.h"

namespace userlog_emu {
namespace {

constexpr size_t kMaxLineLength = 4096;

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    throw SetupError("control socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Answers each line of one connection until the peer closes it.
void ServeConnection(DeviceState& device, UniqueFd connection) {
  std::string pending;
  char buffer[4096];
  while (true) {
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string answer = RunControlCommand(device, std::string_view(pending).substr(0, newline));
      pending.erase(0, newline + 1);
      if (!SendAll(connection.get(), answer)) return;
    }
    if (pending.size() > kMaxLineLength) {
      SendAll(connection.get(), "error command line too long\n");
      return;
    }
    ssize_t n = recv(connection.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ControlServer::ControlServer(DeviceState& device, std::string path)
    : device_(device), path_(std::move(path)) {
  sockaddr_un address = SocketAddress(path_);
  listener_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) ThrowErrno("cannot create control socket");
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ThrowErrno("cannot bind control socket " + path_);
  }
  // Commands that drop root must still be able to steer the device.
  if (chmod(path_.c_str(), 0666) != 0) ThrowErrno("cannot open up control socket " + path_);
  if (listen(listener_.get(), 64) != 0) ThrowErrno("cannot listen on control socket " + path_);
}

ControlServer::~ControlServer() { RemoveSocket(); }

void ControlServer::RemoveSocket() { unlink(path_.c_str()); }

void ControlServer::StartServing() {
  int listener = listener_.get();
  DeviceState& device = device_;
  std::thread([listener, &device] {
    while (true) {
      UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(ServeConnection, std::ref(device), std::move(connection)).detach();
    }
  }).detach();
}

}  // namespace userlog_emu
