// SPDX-License-Identifier: Apache-2.0
// What the library writes to the log device, seen from inside the fuzz binary.
//
// The fuzz runs bind /dev/null onto /dev/userlog_point, so the records cannot be read back from
// the device. Instead this executable defines write() itself: the dynamic linker binds the
// library's write() calls to the executable's definition before libc's (and before the
// sanitizer's weak interceptor), so every record passes through here. It is forwarded to the
// kernel unchanged and, when the descriptor is the log device's, kept for the target to check.
//
// Only an exported definition is seen: the modules compile with -fvisibility=hidden (Android.bp's
// defaults), under which a plain definition would stay the executable's own, the library's calls
// would go to the C library, and every check that nothing reached the device would pass blind.
// So the definitions here are exported whatever the flags (device_capture_test.cpp checks).
// The capture is a check, never the barrier that keeps records off a device: a library that
// reaches the kernel another way (bionic's fortified calls, a direct system call) passes it by.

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

#if defined(ZUREVAVE_TEST_DEVICE_PATH)
// Linked against the library's test-path build (the platform's fuzz modules that deliver
// records): its device is a relative name, which RequireNullDevice() makes a link to /dev/null
// in a directory of the run's own, so no record can reach the log device. A descriptor of it
// shows /dev/null.
constexpr char kDevicePath[] = ZUREVAVE_TEST_DEVICE_PATH;
constexpr char kOpenedPath[] = "/dev/null";
#else
constexpr const auto& kDevicePath = zurevave::kLogDevicePath;
constexpr const auto& kOpenedPath = zurevave::kLogDevicePath;
#endif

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
  char target[sizeof(kOpenedPath)];
  const ssize_t n = readlink(link, target, sizeof(target));
  return n == static_cast<ssize_t>(sizeof(kOpenedPath) - 1) &&
         std::memcmp(target, kOpenedPath, sizeof(kOpenedPath) - 1) == 0;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] ssize_t write(int fd, const void* buffer, size_t count) {
  const ssize_t result = syscall(SYS_write, fd, buffer, count);
  const int saved_errno = errno;
  if (fd > STDERR_FILENO && IsLogDevice(fd)) {
    DeviceWrites().emplace_back(static_cast<const char*>(buffer), count);
  }
  errno = saved_errno;
  return result;
}

#if defined(__BIONIC__)
// Bionic's fortified write() (_FORTIFY_SOURCE) calls this where it knows the buffer's size.
extern "C" [[gnu::visibility("default")]] ssize_t __write_chk(int fd, const void* buffer,
                                                              size_t count, size_t buffer_size) {
  if (count > buffer_size) std::abort();  // what bionic's check does, without its message
  return write(fd, buffer, count);
}
#endif

namespace zurevave_fuzz {

std::vector<std::string> TakeDeviceWrites() {
  std::vector<std::string> writes;
  writes.swap(DeviceWrites());
  return writes;
}

void RequireNullDevice() {
#if defined(ZUREVAVE_TEST_DEVICE_PATH)
  const char* base = std::getenv("TMPDIR");
#if defined(__BIONIC__)
  std::string directory = base != nullptr && *base != '\0' ? base : "/data/local/tmp";
#else
  std::string directory = base != nullptr && *base != '\0' ? base : "/tmp";
#endif
  directory += "/zurevave_fuzz.XXXXXX";
  if (mkdtemp(directory.data()) == nullptr || chdir(directory.c_str()) != 0 ||
      symlink("/dev/null", kDevicePath) != 0) {
    std::perror("the fuzz run's device, a link to /dev/null");
    std::exit(2);
  }
  static const std::string* const made = new std::string(directory);
  // A failed registration leaves only the directory behind, in TMPDIR.
  static_cast<void>(std::atexit([] {
    unlink(kDevicePath);
    rmdir(made->c_str());
  }));
#endif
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
