// SPDX-License-Identifier: Apache-2.0
// What the library writes to the log device, seen from inside the fuzz binary.
//
// The fuzz runs bind /dev/null onto /dev/userlog_point, so the records cannot be read back from
// the device. Instead this executable defines write() itself: the dynamic linker binds the
// library's write() calls to the executable's definition before libc's (and before the
// sanitizer's weak interceptor), so every record passes through here. It is forwarded to the
// kernel unchanged and, when the descriptor is the log device's, kept for the target to check.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "wire_names.h"

namespace {

constexpr const auto& kDevicePath = zurevave::kLogDevicePath;

// Never destroyed: write() may still be called while static objects are torn down at exit.
std::vector<std::string>& DeviceWrites() {
  static auto* writes = new std::vector<std::string>;
  return *writes;
}

// Asked of the kernel on every write: the library may close its descriptor and a later open may
// reuse the number for something else, so an answer cached by number could go stale.
bool IsLogDevice(int fd) {
  char link[32];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[sizeof(kDevicePath)];
  const ssize_t n = readlink(link, target, sizeof(target));
  return n == static_cast<ssize_t>(sizeof(kDevicePath) - 1) &&
         std::memcmp(target, kDevicePath, sizeof(kDevicePath) - 1) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  const ssize_t result = syscall(SYS_write, fd, buffer, count);
  const int saved_errno = errno;
  if (fd > STDERR_FILENO && IsLogDevice(fd)) {
    DeviceWrites().emplace_back(static_cast<const char*>(buffer), count);
  }
  errno = saved_errno;
  return result;
}

namespace zurevave_fuzz {

std::vector<std::string> TakeDeviceWrites() {
  std::vector<std::string> writes;
  writes.swap(DeviceWrites());
  return writes;
}

void RequireNullDevice() {
  struct stat device {};
  struct stat null {};
  if (stat(kDevicePath, &device) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(device.st_mode) &&
      device.st_rdev == null.st_rdev) {
    return;
  }
  std::fprintf(stderr,
               "%s is not /dev/null. Run this target under `userlog-emu --null -- ...` "
               "(scripts/fuzz does).\n",
               kDevicePath);
  std::exit(2);
}

}  // namespace zurevave_fuzz
