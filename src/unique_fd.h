// SPDX-License-Identifier: Apache-2.0
// Internal: ownership of one file descriptor.

#ifndef ZUREVAVE_SRC_UNIQUE_FD_H_
#define ZUREVAVE_SRC_UNIQUE_FD_H_

#include <unistd.h>

namespace zurevave {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_UNIQUE_FD_H_
