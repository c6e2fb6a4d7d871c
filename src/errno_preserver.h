// SPDX-License-Identifier: Apache-2.0
// Internal: keeps the caller's errno across an operation.

#ifndef ZUREVAVE_SRC_ERRNO_PRESERVER_H_
#define ZUREVAVE_SRC_ERRNO_PRESERVER_H_

#include <cerrno>

namespace zurevave {

// Callers may report an event between a failing call and their look at errno, so no public
// operation may leave errno changed.
class ErrnoPreserver {
 public:
  ErrnoPreserver() : saved_(errno) {}
  ErrnoPreserver(const ErrnoPreserver&) = delete;
  ErrnoPreserver& operator=(const ErrnoPreserver&) = delete;
  ~ErrnoPreserver() { errno = saved_; }

 private:
  const int saved_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_ERRNO_PRESERVER_H_
