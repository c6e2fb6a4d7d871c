# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux the way the Android platform compiles native code: clang
# with LLVM's libc++, linked by lld, against a sysroot of unpacked arm64 packages that
# scripts/aarch64-sysroot makes (by default build/sysroot-aarch64 of this source tree; set
# CMAKE_SYSROOT for another). Test programs run under qemu user-mode emulation in that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT CMAKE_SYSROOT)
  get_filename_component(CMAKE_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot-aarch64
                         ABSOLUTE)
endif()
if(NOT EXISTS ${CMAKE_SYSROOT}/usr/lib/llvm-16/lib/libc++.so.1)
  message(FATAL_ERROR "No arm64 libc++ in ${CMAKE_SYSROOT}: make it with "
                      "scripts/aarch64-sysroot ${CMAKE_SYSROOT}")
endif()

set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
# The flags are spelled out rather than left to CMAKE_<LANG>_COMPILER_TARGET and CMAKE_SYSROOT
# alone, so that CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS carry everything a compiler call
# needs: the package test builds a consumer from them outside CMake. The host's libc++ headers
# are used (the sysroot has none: the two copies are of one version, and both on the include
# path break the build).
set(zurevave_target_flags "--target=aarch64-linux-gnu --sysroot=${CMAKE_SYSROOT}")
set(CMAKE_C_FLAGS_INIT "${zurevave_target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zurevave_target_flags} -stdlib=libc++")
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()

# The sysroot has no loader cache, so the loader under qemu is told where libc++ (the sysroot's
# /usr/lib/llvm-16/lib) and the platform libraries are: an installed copy of the library, unlike
# the build tree's, carries no run path to them.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L ${CMAKE_SYSROOT}
    -E LD_LIBRARY_PATH=/usr/lib/llvm-16/lib:/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)

# Libraries and headers come from the sysroot only, never from the host's multiarch tree (which
# may hold the same libraries for the GCC cross build); programs from the host; packages from
# both, so that a consumer finds an installed library by its prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
