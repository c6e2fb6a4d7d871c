// SPDX-License-Identifier: Apache-2.0
// The namespaces the command runs in.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SANDBOX_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SANDBOX_H_

#include <string>

namespace zurevave_tools {

// Fails unless the host has a FUSE device node.
void CheckFuseDeviceExists();

// Unless this process is root already, makes it root of a user namespace of its own, with only
// the caller's user and group mapped (onto root and root's group): there an ordinary user may
// make the mount and network namespaces, mount a tmpfs and bind files, and, where the FUSE device
// is open to that user, mount a FUSE file system. Fails, saying what to do, where user
// namespaces are not allowed.
void EnterUserNamespaceUnlessRoot();

// Gives this process its own mount namespace, with every mount private, so nothing mounted
// from here on is seen by anyone else.
void EnterPrivateMountNamespace();

// Gives this process its own network namespace, in which the abstract socket names are free.
// Returns its name as /proc/PID/ns/net reads, e.g. "net:[4026532239]".
std::string EnterPrivateNetworkNamespace();

// Covers /dev with a tmpfs holding the usual nodes, the host's /dev/pts and /dev/shm, and an
// empty regular file at `device_path` for the emulated device to be mounted on. Where a node
// cannot be made (in a user namespace mknod(2) fails with EPERM), the host's is bound instead.
void MountPrivateDev(const std::string& device_path);

// Makes `device_path` behave like /dev/null.
void BindNullOnto(const std::string& device_path);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SANDBOX_H_
