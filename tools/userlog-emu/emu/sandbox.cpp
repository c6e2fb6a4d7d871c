#include "emu/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.h"
#include "emu/errors.h"

namespace userlog_emu {
namespace {

using zurevave_tools::UniqueFd;

struct CharDevice {
  const char* name;
  unsigned major;
  unsigned minor;
};

constexpr CharDevice kCharDevices[] = {
    {"null", 1, 3},    {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8},
    {"urandom", 1, 9}, {"tty", 5, 0},  {"ptmx", 5, 2}, {"fuse", 10, 229},
};

struct Symlink {
  const char* name;
  const char* target;
};

constexpr Symlink kSymlinks[] = {
    {"fd", "/proc/self/fd"},
    {"stdin", "/proc/self/fd/0"},
    {"stdout", "/proc/self/fd/1"},
    {"stderr", "/proc/self/fd/2"},
};

void MakeCharDevice(const CharDevice& device) {
  std::string path = std::string("/dev/") + device.name;
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(device.major, device.minor)) != 0 ||
      chmod(path.c_str(), 0666) != 0) {
    ThrowErrno("cannot create " + path);
  }
}

void MakeSymlink(const Symlink& link) {
  std::string path = std::string("/dev/") + link.name;
  if (symlink(link.target, path.c_str()) != 0) ThrowErrno("cannot create " + path);
}

void MakeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    ThrowErrno("cannot create " + path);
  }
}

// Binds `name` from the host's /dev (reached through `host_dev`, now covered) onto /dev/name.
bool BindFromHostDev(const UniqueFd& host_dev, const std::string& name) {
  std::string source = "/proc/self/fd/" + std::to_string(host_dev.get()) + "/" + name;
  std::string target = "/dev/" + name;
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

void MountShm(const UniqueFd& host_dev) {
  MakeDirectory("/dev/shm", 01777);
  if (BindFromHostDev(host_dev, "shm")) return;
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    ThrowErrno("cannot mount a tmpfs on /dev/shm");
  }
}

void MountPts(const UniqueFd& host_dev) {
  MakeDirectory("/dev/pts", 0755);
  // Without the host's terminals the command still runs; it just cannot open new ones.
  BindFromHostDev(host_dev, "pts");
}

void CreateEmptyFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid() || fchmod(fd.get(), 0666) != 0) ThrowErrno("cannot create " + path);
}

}  // namespace

void CheckFuseDeviceExists() {
  struct stat status;
  if (stat("/dev/fuse", &status) != 0) {
    ThrowErrno("/dev/fuse is missing (load the fuse module, or give the container the device)");
  }
  if (!S_ISCHR(status.st_mode)) throw SetupError("/dev/fuse is not a character device");
}

void EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno == EPERM) {
      throw SetupError(
          "cannot create a mount namespace: permission denied (needs root or CAP_SYS_ADMIN)");
    }
    ThrowErrno("cannot create a mount namespace");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ThrowErrno("cannot make / private in the new mount namespace");
  }
}

void EnterPrivateNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) ThrowErrno("cannot create a network namespace");
}

void MountPrivateDev(const std::string& device_path) {
  UniqueFd host_dev(open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!host_dev.valid()) ThrowErrno("cannot open /dev");
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_STRICTATIME, "mode=755,size=65536k") != 0) {
    ThrowErrno("cannot mount a tmpfs on /dev");
  }
  for (const CharDevice& device : kCharDevices) MakeCharDevice(device);
  for (const Symlink& link : kSymlinks) MakeSymlink(link);
  MountShm(host_dev);
  MountPts(host_dev);
  CreateEmptyFile(device_path);
}

void BindNullOnto(const std::string& device_path) {
  if (mount("/dev/null", device_path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ThrowErrno("cannot bind /dev/null onto " + device_path);
  }
}

}  // namespace userlog_emu
