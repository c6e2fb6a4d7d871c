// SPDX-License-Identifier: Apache-2.0
// The one owner of a file descriptor in the host tools.

#ifndef ZUREVAVE_TOOLS_COMMON_UNIQUE_FD_H_
#define ZUREVAVE_TOOLS_COMMON_UNIQUE_FD_H_

#include <unistd.h>

namespace zurevave_tools {

// Owns one file descriptor and closes it on destruction; moves hand the descriptor on, copies
// are refused.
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

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_COMMON_UNIQUE_FD_H_
