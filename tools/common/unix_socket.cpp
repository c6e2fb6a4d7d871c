// SPDX-License-Identifier: Apache-2.0
#include "common/unix_socket.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zurevave_tools {

std::optional<UnixAddress> UnixAddress::ForPath(std::string_view path) {
  UnixAddress unix_address;
  if (path.size() >= sizeof(unix_address.address_.sun_path)) return std::nullopt;
  unix_address.address_.sun_family = AF_UNIX;
  std::memcpy(unix_address.address_.sun_path, path.data(), path.size());
  unix_address.length_ = sizeof(unix_address.address_);
  return unix_address;
}

UnixAddress UnixAddress::Abstract(std::string_view name) {
  UnixAddress unix_address;
  unix_address.address_.sun_family = AF_UNIX;
  const size_t size = std::min(name.size(), sizeof(unix_address.address_.sun_path) - 1);
  std::memcpy(unix_address.address_.sun_path + 1, name.data(), size);
  unix_address.length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return unix_address;
}

bool WriteAll(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    const ssize_t written = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                   : write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == ENOTSOCK && socket) {
      socket = false;  // a file or a pipe: nothing was written yet
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace zurevave_tools
