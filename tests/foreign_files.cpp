// SPDX-License-Identifier: Apache-2.0
#include "foreign_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zurevave_test {

long ForeignFiles::Stop() {
  done_ = true;
  thread_.join();
  return foreign_bytes_;
}

void ForeignFiles::Run() {
  std::vector<int> held;
  while (!done_.load()) {
    char path[] = "/tmp/zurevave-foreign-XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) continue;
    unlink(path);
    held.push_back(fd);
    if (held.size() > 8) {
      Release(held.front());
      held.erase(held.begin());
    }
  }
  for (int fd : held) Release(fd);
}

void ForeignFiles::Release(int fd) {
  foreign_bytes_ += lseek(fd, 0, SEEK_END);
  close(fd);
}

}  // namespace zurevave_test
