// SPDX-License-Identifier: Apache-2.0
#include "emu/sandbox.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "emu/errors.h"

namespace zurevave_tools {
namespace {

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

void CreateEmptyFile(const std::string& path) {
  const android::base::unique_fd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.ok() || fchmod(fd.get(), 0666) != 0) ThrowErrno("cannot create " + path);
}

// Binds `name` from the host's /dev (reached through `host_dev`, now covered) onto /dev/name.
bool BindFromHostDev(const android::base::unique_fd& host_dev, const std::string& name) {
  const std::string source = "/proc/self/fd/" + std::to_string(host_dev.get()) + "/" + name;
  const std::string target = "/dev/" + name;
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

void MakeCharDevice(const android::base::unique_fd& host_dev, const CharDevice& device) {
  const std::string path = std::string("/dev/") + device.name;
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(device.major, device.minor)) == 0) {
    if (chmod(path.c_str(), 0666) != 0) ThrowErrno("cannot create " + path);
    return;
  }
  if (errno != EPERM) ThrowErrno("cannot create " + path);
  // The host's node, with the host's mode: a node it lacks is left out.
  CreateEmptyFile(path);
  if (!BindFromHostDev(host_dev, device.name)) unlink(path.c_str());
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the file, then what goes into it
void WriteProcFile(const std::string& path, const std::string& text) {
  const android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok() || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ThrowErrno("cannot write " + path);
  }
}

void MakeSymlink(const Symlink& link) {
  const std::string path = std::string("/dev/") + link.name;
  if (symlink(link.target, path.c_str()) != 0) ThrowErrno("cannot create " + path);
}

void MakeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    ThrowErrno("cannot create " + path);
  }
}

void MountShm(const android::base::unique_fd& host_dev) {
  MakeDirectory("/dev/shm", 01777);
  if (BindFromHostDev(host_dev, "shm")) return;
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    ThrowErrno("cannot mount a tmpfs on /dev/shm");
  }
}

void MountPts(const android::base::unique_fd& host_dev) {
  MakeDirectory("/dev/pts", 0755);
  // Without the host's terminals the command still runs; it just cannot open new ones.
  BindFromHostDev(host_dev, "pts");
}

// The mount namespace has just been made and "/" is not a mount point: this process is in a
// chroot. Entering the namespace again (as it is this process's own, that changes nothing else)
// puts the root and the working directory at the namespace's own root, where every mount can be
// made private; then the process goes back to its root and working directory.
void MakeEveryMountPrivateFromAChroot() {
  const android::base::unique_fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const android::base::unique_fd cwd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const android::base::unique_fd mount_namespace(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  if (!root.ok() || !cwd.ok()) ThrowErrno("cannot open the root and working directories");
  if (!mount_namespace.ok()) ThrowErrno("cannot open /proc/self/ns/mnt (is /proc mounted?)");
  if (setns(mount_namespace.get(), CLONE_NEWNS) != 0) {
    ThrowErrno("cannot reach the root of the new mount namespace from the chroot");
  }
  const bool made_private = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  const int error = errno;
  // Back into the chroot whatever happened: the command must not run outside it.
  if (fchdir(root.get()) != 0 || chroot(".") != 0 || fchdir(cwd.get()) != 0) {
    ThrowErrno("cannot go back into the chroot");
  }
  errno = error;
  if (!made_private) ThrowErrno("cannot make the mounts private in the new mount namespace");
}

// Whether some mount has "/" as its mount point as this process sees the mount table: not so in
// a chroot into a plain directory, whose root lies inside another mount. Taken for so when the
// table cannot be read, so that only a chroot known as such is called one.
bool RootIsAMountPoint() {
  std::ifstream mountinfo("/proc/self/mountinfo");
  if (!mountinfo) return true;
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string id, parent_id, device, root, mount_point;
    if (fields >> id >> parent_id >> device >> root >> mount_point && mount_point == "/") {
      return true;
    }
  }
  return false;
}

}  // namespace

void CheckFuseDeviceExists() {
  struct stat status;
  if (stat("/dev/fuse", &status) != 0) {
    ThrowErrno("/dev/fuse is missing (load the fuse module, or give the container the device)");
  }
  if (!S_ISCHR(status.st_mode)) throw SetupError("/dev/fuse is not a character device");
}

void EnterUserNamespaceUnlessRoot() {
  if (geteuid() == 0) return;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) {
    // The same reasons, in the same words, as scripts/emu-probe gives before a build.
    if (errno == EPERM && !RootIsAMountPoint()) {
      throw SetupError(
          "not root, and cannot make a user namespace to run as root in: this is a chroot (/ is "
          "not the root of the mount table), and the kernel lets no process in a chroot make a "
          "user namespace; run it as root in the chroot (root needs no user namespace), or "
          "outside it");
    }
    ThrowErrno(
        "not root, and cannot make a user namespace to run as root in (user namespaces may be "
        "switched off: sysctl user.max_user_namespaces, kernel.unprivileged_userns_clone, or a "
        "container's seccomp profile); run it as root, or allow them");
  }
  // Without setgroups denied, an unprivileged process may not map its group.
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
  WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

void EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno == EPERM) {
      throw SetupError(
          "cannot create a mount namespace: permission denied (needs root or CAP_SYS_ADMIN)");
    }
    ThrowErrno("cannot create a mount namespace");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return;
  if (errno != EINVAL) ThrowErrno("cannot make / private in the new mount namespace");
  // The root is not a mount point: a chroot into a plain directory, as pbuilder and sbuild make
  // them. The mount that holds it lies outside this root, so it cannot be named from here, and
  // what is mounted on one of its directories (as /dev may be) would reach the host, and stay
  // there after the emulator ends, when it is shared, as / of a systemd host is.
  MakeEveryMountPrivateFromAChroot();
}

std::string EnterPrivateNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) ThrowErrno("cannot create a network namespace");
  char name[64] = {};
  if (readlink("/proc/thread-self/ns/net", name, sizeof name - 1) <= 0) {
    ThrowErrno("cannot read /proc/thread-self/ns/net");
  }
  return name;
}

void MountPrivateDev(const std::string& device_path) {
  const android::base::unique_fd host_dev(open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!host_dev.ok()) ThrowErrno("cannot open /dev");
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_STRICTATIME, "mode=755,size=65536k") != 0) {
    ThrowErrno("cannot mount a tmpfs on /dev");
  }
  for (const CharDevice& device : kCharDevices) MakeCharDevice(host_dev, device);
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

}  // namespace zurevave_tools
