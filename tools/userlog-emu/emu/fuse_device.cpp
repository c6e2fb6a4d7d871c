// SPDX-License-Identifier: Apache-2.0
#include "emu/fuse_device.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "emu/errors.h"

namespace zurevave_tools {
namespace {

// Serves as the file's size, so that writes never extend it: the kernel then lets writers on
// different threads reach the server in parallel instead of serialising them on the inode.
constexpr off_t kApparentSize = off_t{1} << 62;
// Bound how long StartServing asks for the size before it gives up, and how long it pauses after
// an answer the kernel dropped (see there).
constexpr std::chrono::seconds kSizeFetchDeadline{5};
constexpr std::chrono::milliseconds kSizeFetchPause{1};
constexpr double kAttributeTimeout = 3600.0;
constexpr unsigned kMaxServerThreads = 256;
// Makes the mount's root the device file itself: a regular file (S_IFREG, in octal as the
// kernel reads rootmode).
constexpr char kRootModeRegularFile[] = "100000";

// Set while this thread sends an open reply, so that the reply can be marked as a stream.
thread_local bool sending_open_reply = false;

DeviceState& DeviceOf(fuse_req_t request) {
  return static_cast<FuseDevice*>(fuse_req_userdata(request))->device();
}

struct stat FileAttributes() {
  struct stat attributes {};
  attributes.st_ino = FUSE_ROOT_ID;
  attributes.st_mode = S_IFREG | 0666;
  attributes.st_nlink = 1;
  attributes.st_size = kApparentSize;
  return attributes;
}

void Init(void*, fuse_conn_info* connection) {
  connection->max_write = kMaxWrite;
  // Truncating opens then become a setattr, whose answer keeps the apparent size.
  connection->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
}

void GetAttr(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
  const struct stat attributes = FileAttributes();
  fuse_reply_attr(request, &attributes, kAttributeTimeout);
}

void SetAttr(fuse_req_t request, fuse_ino_t, struct stat*, int, fuse_file_info*) {
  const struct stat attributes = FileAttributes();
  fuse_reply_attr(request, &attributes, kAttributeTimeout);
}

void Lookup(fuse_req_t request, fuse_ino_t, const char*) { fuse_reply_err(request, ENOENT); }

void Open(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  const OpenReply reply = DeviceOf(request).Open();
  if (reply.error != 0) {
    fuse_reply_err(request, reply.error);
    return;
  }
  file->fh = reply.handle;
  file->direct_io = 1;
  sending_open_reply = true;
  fuse_reply_open(request, file);
  sending_open_reply = false;
}

void Read(fuse_req_t request, fuse_ino_t, size_t, off_t, fuse_file_info*) {
  fuse_reply_buf(request, nullptr, 0);
}

void Write(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset,
           fuse_file_info* file) {
  const WriteRequest write{file->fh, fuse_req_ctx(request)->pid, std::string_view(data, size),
                           static_cast<uint64_t>(offset)};
  const WriteReply reply = DeviceOf(request).Write(write);
  if (reply.error != 0) {
    fuse_reply_err(request, reply.error);
  } else {
    fuse_reply_write(request, reply.accepted);
  }
}

void Flush(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  DeviceOf(request).FinishHandle(file->fh);
  fuse_reply_err(request, 0);
}

void Release(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  DeviceOf(request).FinishHandle(file->fh);
  fuse_reply_err(request, 0);
}

void Fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(request, 0); }

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops operations{};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.getattr = GetAttr;
  operations.setattr = SetAttr;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = Fsync;
  return operations;
}

// A stream has no file position: every write(2) then arrives at offset 0 and only the later
// pieces of a split one at other offsets. libfuse has no field for the flag, so it is added to
// the open reply on its way out.
ssize_t WriteToKernel(int fd, iovec* iov, int count, void*) {
  if (sending_open_reply && count >= 2 && iov[1].iov_len >= sizeof(fuse_open_out)) {
    static_cast<fuse_open_out*>(iov[1].iov_base)->open_flags |=
        FOPEN_STREAM | FOPEN_PARALLEL_DIRECT_WRITES;
  }
  return writev(fd, iov, count);
}

ssize_t ReadFromKernel(int fd, void* buffer, size_t size, void*) { return read(fd, buffer, size); }

void MountFuse(const android::base::unique_fd& fuse_fd, const std::string& mountpoint) {
  const std::string options = "fd=" + std::to_string(fuse_fd.get()) +
                              ",rootmode=" + kRootModeRegularFile +
                              ",user_id=0,group_id=0,allow_other";
  if (mount("userlog-emu", mountpoint.c_str(), "fuse.userlog-emu", MS_NOSUID | MS_NODEV,
            options.c_str()) != 0) {
    ThrowErrno("cannot mount the FUSE device on " + mountpoint);
  }
}

}  // namespace

android::base::unique_fd OpenFuseDevice() {
  android::base::unique_fd fd(open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fd.ok() && (errno == EACCES || errno == EPERM)) {
    ThrowErrno(
        "cannot open /dev/fuse (it must be open to this user, as mode 0666 makes it, or "
        "run as root)");
  }
  if (!fd.ok()) ThrowErrno("cannot open /dev/fuse");
  return fd;
}

FuseDevice::FuseDevice(DeviceState& device, std::string mountpoint,
                       android::base::unique_fd fuse_fd)
    : device_(device), mountpoint_(std::move(mountpoint)) {
  MountFuse(fuse_fd, mountpoint_);
  mounted_ = true;

  const char* argv[] = {"userlog-emu", nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
  const fuse_lowlevel_ops operations = Operations();
  session_ = fuse_session_new(&args, &operations, sizeof(operations), this);
  if (session_ == nullptr) throw SetupError("cannot create the FUSE session");
  fuse_custom_io io{};
  io.writev = WriteToKernel;
  io.read = ReadFromKernel;
  if (fuse_session_custom_io(session_, &io, fuse_fd.get()) != 0) {
    throw SetupError("cannot attach the FUSE session to /dev/fuse");
  }
  [[maybe_unused]] const int owned_by_session = fuse_fd.release();
}

FuseDevice::~FuseDevice() { Unmount(); }

void FuseDevice::StartServing() {
  fuse_session* session = session_;
  std::thread([session] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kMaxServerThreads);
    fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
  }).detach();
  TeachKernelTheSize();
}

// The kernel makes the mount's root with size 0 and takes kApparentSize only from a getattr
// answer. Until then, a write longer than every earlier one extends the file and waits for the
// inode's exclusive lock, behind any write the device holds. The kernel drops as stale a getattr
// answer that crosses a write, so this reads back the size the kernel keeps (what a statx that
// does not sync shows) until it is ours. On a loaded host (six emulators starting at once on two
// cores) a hundred back-to-back tries have all been dropped, so it asks again after a pause,
// until a deadline. Runs before the control socket is served, so no delay rule can be in force
// while writes are still serialised.
void FuseDevice::TeachKernelTheSize() {
  struct statx attributes {};
  const auto deadline = std::chrono::steady_clock::now() + kSizeFetchDeadline;
  for (;;) {
    if (statx(AT_FDCWD, mountpoint_.c_str(), AT_STATX_FORCE_SYNC, STATX_SIZE, &attributes) != 0 ||
        statx(AT_FDCWD, mountpoint_.c_str(), AT_STATX_DONT_SYNC, STATX_SIZE, &attributes) != 0) {
      ThrowErrno("cannot read the size of " + mountpoint_);
    }
    if (attributes.stx_size == static_cast<uint64_t>(kApparentSize)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kSizeFetchPause);
  }
  throw SetupError("the kernel keeps a size of " + std::to_string(attributes.stx_size) + " for " +
                   mountpoint_ + ", not the device's own");
}

void FuseDevice::Unmount() {
  if (!mounted_) return;
  // Detached: a process the command left behind may still hold the device open.
  umount2(mountpoint_.c_str(), MNT_DETACH);
  mounted_ = false;
}

}  // namespace zurevave_tools
