// SPDX-License-Identifier: Apache-2.0
// Unix-domain socket addresses and whole writes, shared by the host tools.

#ifndef ZUREVAVE_TOOLS_COMMON_UNIX_SOCKET_H_
#define ZUREVAVE_TOOLS_COMMON_UNIX_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace zurevave_tools {

// An AF_UNIX address with the length that bind(2) and connect(2) take for it.
class UnixAddress {
 public:
  // A socket file; nullopt when the path does not fit into sun_path with its NUL.
  static std::optional<UnixAddress> ForPath(std::string_view path);
  // A name in the abstract namespace: a NUL byte, then the name, with no terminating NUL.
  static UnixAddress Abstract(std::string_view name);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t length() const { return length_; }

 private:
  UnixAddress() = default;

  sockaddr_un address_{};
  socklen_t length_ = 0;
};

// Writes all of `bytes` to `fd`, continuing after short writes and EINTR. A socket is written
// with MSG_NOSIGNAL, so a peer that is gone gives EPIPE instead of killing the writer. Returns
// false, with errno set, when a write fails.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_COMMON_UNIX_SOCKET_H_
