# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux with Debian's cross compiler and multiarch (:arm64) libraries.
# Test programs run under qemu user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The programs run against the multiarch (:arm64) C library that liblog and libcutils depend on.
# Pointing qemu at the cross toolchain's own sysroot (-L /usr/aarch64-linux-gnu) would pair that
# tree's loader with the multiarch libc, an older and a newer build, and such a pair hangs at the
# first thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)

# Libraries and headers come from the multiarch tree under /usr; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
