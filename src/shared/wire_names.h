// SPDX-License-Identifier: Apache-2.0
// Internal: the names on the wire, each defined here once for the library, the tools, the fuzz
// targets and the benchmarks. The tests state the fixed ones apart, as the design fixes them.

#ifndef ZUREVAVE_SRC_SHARED_WIRE_NAMES_H_
#define ZUREVAVE_SRC_SHARED_WIRE_NAMES_H_

namespace zurevave {

// The log device, which takes one record per write.
inline constexpr char kLogDevicePath[] = "/dev/userlog_point";

// The event daemon's stream socket, a name in the abstract namespace (on Linux the address is a
// NUL byte and then these bytes, without a terminating NUL; tools write it with a leading '@').
inline constexpr char kEventSocketName[] = "socketzurevave";

// The emulator's control socket, a socket file beside the device it emulates.
inline constexpr char kEmulatorControlPath[] = "/dev/userlog_point.control";

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_SHARED_WIRE_NAMES_H_
