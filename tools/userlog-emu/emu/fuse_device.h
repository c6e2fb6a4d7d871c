// SPDX-License-Identifier: Apache-2.0
// The log device as a FUSE file.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_FUSE_DEVICE_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_FUSE_DEVICE_H_

#include <android-base/unique_fd.h>

#include <string>

#include "emu/device_state.h"

struct fuse_session;

namespace zurevave_tools {

// Largest request the kernel sends with max_pages = 256 (FUSE's own ceiling).
constexpr size_t kMaxWrite = size_t{1} << 20;

// Opens the host's /dev/fuse, before the private /dev covers it; in the user namespace that
// mounts it, if any (the node need be open to the caller only).
android::base::unique_fd OpenFuseDevice();

// A FUSE file system whose root is the single file at `mountpoint`, served by `device` through
// `fuse_fd` (from OpenFuseDevice).
class FuseDevice {
 public:
  FuseDevice(DeviceState& device, std::string mountpoint, android::base::unique_fd fuse_fd);
  ~FuseDevice();
  FuseDevice(const FuseDevice&) = delete;
  FuseDevice& operator=(const FuseDevice&) = delete;

  // Runs the multi-threaded loop on a detached thread; returns once the kernel holds the file's
  // apparent size, so that it lets writes through in parallel.
  void StartServing();
  void Unmount();

  DeviceState& device() { return device_; }

 private:
  void TeachKernelTheSize();

  DeviceState& device_;
  std::string mountpoint_;
  fuse_session* session_ = nullptr;
  bool mounted_ = false;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_FUSE_DEVICE_H_
