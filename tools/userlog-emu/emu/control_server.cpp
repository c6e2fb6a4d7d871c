// SPDX-License-Identifier: Apache-2.0
#include "emu/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>  // TEMP_FAILURE_RETRY

#include <cerrno>
#include <optional>
#include <thread>

#include "common/unix_socket.h"
#include "emu/errors.h"

namespace zurevave_tools {
namespace {

// Listens on a Unix stream socket, runs each received line as a control command and writes back
// its answer. The constructor binds, opens the permissions and listens; StartServing then accepts
// on one detached thread and gives each connection another. Their copies of Emu still refer to the
// one device and event socket, which must outlive them.
constexpr size_t kMaxLineLength = 4096;
constexpr int kListenBacklog = 64;

// Answers each line of one connection until the peer closes it.
void ServeConnection(Emu emu, android::base::unique_fd connection) {
  std::string pending;
  char buffer[4096];
  while (true) {
    size_t newline;
    // Answers all complete lines, in order, before reading more. "stats\nwri" runs `stats` and
    // keeps "wri" until its newline comes.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string answer =
          RunControlCommand(emu, std::string_view(pending).substr(0, newline));
      pending.erase(0, newline + 1);
      if (!WriteAll(connection.get(), answer)) return;
    }
    // What is left has no newline, so `pending` holds at most 4096 bytes plus one chunk.
    if (pending.size() > kMaxLineLength) {
      WriteAll(connection.get(), "error command line too long\n");
      return;
    }
    const ssize_t n = TEMP_FAILURE_RETRY(recv(connection.get(), buffer, sizeof(buffer), 0));
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ControlServer::ControlServer(Emu emu, std::string path) : emu_(emu), path_(std::move(path)) {
  std::optional<UnixAddress> address = UnixAddress::ForPath(path_);
  if (!address) throw SetupError("control socket path too long: " + path_);
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.ok()) ThrowErrno("cannot create control socket");
  if (bind(listener_.get(), address->get(), address->length()) != 0) {
    ThrowErrno("cannot bind control socket " + path_);
  }
  // Commands that drop root must still be able to steer the device.
  if (chmod(path_.c_str(), 0666) != 0) ThrowErrno("cannot open up control socket " + path_);
  if (listen(listener_.get(), kListenBacklog) != 0) {
    ThrowErrno("cannot listen on control socket " + path_);
  }
}

ControlServer::~ControlServer() { RemoveSocket(); }

void ControlServer::RemoveSocket() { unlink(path_.c_str()); }

void ControlServer::StartServing() {
  // A plain copy of the number: listener_ still owns the descriptor.
  const int listener = listener_.get();
  const Emu emu = emu_;
  std::thread([listener, emu] {
    while (true) {
      android::base::unique_fd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.ok()) {
        // These cost one attempt; any other error ends accepting, while open connections go on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(ServeConnection, emu, std::move(connection)).detach();
    }
  }).detach();
}

}  // namespace zurevave_tools
