// SPDX-License-Identifier: Apache-2.0
// Internal: the one owner of a file descriptor, for the library and the host tools.

#ifndef ZUREVAVE_SRC_UNIQUE_FD_H_
#define ZUREVAVE_SRC_UNIQUE_FD_H_

#include <unistd.h>

namespace zurevave {

// Owns one file descriptor and closes it when destroyed; a move hands it on, a copy is refused.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_UNIQUE_FD_H_
