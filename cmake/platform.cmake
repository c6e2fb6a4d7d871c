# SPDX-License-Identifier: Apache-2.0
# The platform build's compilation of the library, the reporter and the device test program: what
# Android's build system passes to every native module by default, then the module's own flags
# of Android.bp, for one pinned platform release (below).
#
# zurevave_platform_target(TARGET [TEST]) gives TARGET those flags when ZUREVAVE_PLATFORM_FLAGS is
# on, and ThinLTO unless it is a test (as Soong builds tests without); with ZUREVAVE_CXX_STANDARD it also sets the language version, with the GNU extensions the
# platform compiles with where the platform flags are on. The rest of the tree (the emulator,
# the other tests, the tools) stays as it is, linked against the library built so.
option(ZUREVAVE_PLATFORM_FLAGS
       "Compile the library, the reporter and the device test as the platform does (clang, libc++)"
       OFF)
set(ZUREVAVE_CXX_STANDARD "" CACHE STRING
    "The C++ version of the library, the reporter and the device test (17, 20; empty: the tree's)")
set_property(CACHE ZUREVAVE_CXX_STANDARD PROPERTY STRINGS "" 17 20)
if(ZUREVAVE_CXX_STANDARD AND NOT ZUREVAVE_CXX_STANDARD MATCHES "^(17|20)$")
  message(FATAL_ERROR "ZUREVAVE_CXX_STANDARD is 17, 20 or empty, not ${ZUREVAVE_CXX_STANDARD}")
endif()

if(ZUREVAVE_PLATFORM_FLAGS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT ZUREVAVE_CXX_LIBRARY_IS_LIBCXX)
    message(FATAL_ERROR "ZUREVAVE_PLATFORM_FLAGS needs clang with libc++ "
                        "(CMAKE_CXX_COMPILER=clang++-16, CMAKE_CXX_FLAGS=-stdlib=libc++)")
  endif()
endif()

# Soong's flags of one platform release, Android 15 (its build/soong at ClangDefaultVersion
# clang-r522817), kept here and nowhere else. From cc/config/global.go: commonGlobalCflags with
# its default -ftrivial-auto-var-init=zero, deviceGlobalCflags, commonGlobalCppflags and
# deviceGlobalCppflags, noOverrideGlobalCflags (after the module's own flags, as Soong orders
# them), deviceGlobalLldflags (with commonGlobalLldflags); from cc/config/arm64_device.go and
# x86_64_device.go the architecture's flags; from cc/compiler.go what it adds to every device
# module outside external/ (-DANDROID_STRICT, and -fno-rtti for C++ on bionic, where the module
# sets no rtti), and the default standards, CppStdVersion gnu++20 and CStdVersion gnu17 (the
# gnu++17 presets stand for the releases before); from cc/linker.go the linker's default
# -Wl,--no-undefined (no module here allows undefined symbols).
#
# Both platform builds are device builds: the x86_64 one takes x86_64_device.go's flags and so
# emulates a build for an x86_64 device, not the platform's build of a host module (which takes
# no device flags, no ThinLTO, and links with the host's C library).
#
# The platform links with its own lld (LLVM 17 and later); Debian's ld.lld is lld 14, so the
# link names lld 16's (ld.lld-16, of lld-16) by --ld-path, and tests/CMakeLists.txt checks the
# linker the library's .comment names.
#
# Left out, each for its reason:
# - target and C library: --target, -nostdlibinc and the platform's include directories (the
#   build's own sysroot and headers stand in), -march/-mcpu (the device's board configuration),
#   -D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__ and -D__BIONIC_DEPRECATED_PAGE_SIZE_MACRO (read
#   only by bionic's headers), -Wl,--pack-dyn-relocs=android+relr (relocations only bionic's
#   loader reads), -Wl,-z,max-page-size (the product's configuration);
# - how the build writes, not what it builds: -g, -fdebug-default-version=5,
#   -gsimple-template-names, -gz=zstd, -fdebug-info-for-profiling, -fdebug-prefix-map (the build
#   type and the library's own prefix maps decide debug information), -fcolor-diagnostics,
#   -fmessage-length=0, -no-canonical-prefixes;
# - lacking in clang-16: -Wno-error=thread-safety-reference-return, -Wno-vla-cxx-extension
#   (clang 18's warnings, which clang-16 does not have to silence);
# - ThinLTO's -Wl,-mllvm,-regalloc-enable-advisor=release (cc/lto.go, arm64): it needs the
#   release model built into LLVM, which Debian's LLVM 16 is not ("Requested regalloc eviction
#   advisor analysis could be created" fails the link); the register allocator is LLVM's
#   default instead of the platform's trained one;
# - ThinLTO's -Wl,--lto-O0 (cc/lto.go: only for an eng build or a module with lto_O0; a product's
#   user and userdebug builds optimize at link time);
# - a switch that only silences the warning on throw() lists, which no source here has: left
#   out, the build is stricter than the platform's, never laxer.
set(ZUREVAVE_PLATFORM_RELEASE "Android 15 (build/soong at clang-r522817)")
set(zurevave_soong_common_cflags
    -O2 -Wall -Wextra -Winit-self -Wpointer-arith -Wunguarded-availability -Werror=date-time
    -Werror=int-conversion -Werror=pragma-pack -Werror=pragma-pack-suspicious-include
    -Werror=sizeof-array-div -Werror=string-plus-int -Werror=unreachable-code-loop-increment
    -Wno-error=deprecated-declarations -Wno-c99-designator -Wno-gnu-folding-constant
    -Wno-inconsistent-missing-override -Wno-error=reorder-init-list -Wno-reorder-init-list
    -Wno-sign-compare -Wno-unused -DANDROID -DNDEBUG -UDEBUG
    -D__compiler_offsetof=__builtin_offsetof -faddrsig -ffp-contract=off -fno-exceptions
    -fno-strict-aliasing -fno-relaxed-template-template-args -Wno-error=format
    -ftrivial-auto-var-init=zero)
set(zurevave_soong_device_cflags
    -ffunction-sections -fdata-sections -fno-short-enums -funwind-tables -fstack-protector-strong
    -Wa,--noexecstack -D_FORTIFY_SOURCE=2 -Wstrict-aliasing=2 -Werror=return-type
    -Werror=non-virtual-dtor -Werror=address -Werror=sequence-point -Werror=format-security)
# arm64Cflags and x86_64Cflags are the same list.
set(zurevave_soong_arch_cflags -Werror=implicit-function-declaration)
set(zurevave_soong_cppflags
    -Wimplicit-fallthrough -D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS -Wno-gnu-include-next
    -fvisibility-inlines-hidden)
# cc/compiler.go's for a device module outside external/ that sets no rtti.
set(zurevave_soong_module_cflags -DANDROID_STRICT)
set(zurevave_soong_module_cppflags -fno-rtti)
set(zurevave_soong_no_override_cflags
    -Werror=bool-operation -Werror=format-insufficient-args -Werror=implicit-int-float-conversion
    -Werror=int-in-bool-context -Werror=int-to-pointer-cast -Werror=pointer-to-int-cast
    -Werror=xor-used-as-pow -Wno-void-pointer-to-enum-cast -Wno-void-pointer-to-int-cast
    -Wno-pointer-to-int-cast -Werror=fortify-source -Wno-unused-variable
    -Wno-missing-field-initializers -Wno-packed-non-pod -Werror=address-of-temporary
    -Werror=incompatible-function-pointer-types -Werror=null-dereference -Werror=return-type
    -Wno-tautological-constant-compare
    -Wno-tautological-type-limit-compare -Wno-implicit-int-float-conversion
    -Wno-tautological-overlap-compare -Wno-deprecated-copy -Wno-range-loop-construct
    -Wno-zero-as-null-pointer-constant -Wno-deprecated-anon-enum-enum-conversion
    -Wno-deprecated-enum-enum-conversion -Wno-pessimizing-move -Wno-non-c-typedef-for-linkage
    -Wno-align-mismatch -Wno-error=unused-but-set-variable -Wno-error=unused-but-set-parameter
    -Wno-error=deprecated-builtins -Wno-error=deprecated
    -Wno-error=single-bit-bitfield-constant-conversion -Wno-error=enum-constexpr-conversion
    -Wno-error=invalid-offsetof)
# The module's own flags: libzurevave_defaults in Android.bp. One SHELL: group, so that CMake
# keeps them in their place instead of merging them into the tree's earlier -Wall -Wextra: after
# the global -Wno-unused, as Soong orders them, they turn the unused warnings on again.
set(zurevave_android_bp_cflags "SHELL:-Wall -Wextra -Werror -Wthread-safety -fvisibility=hidden")
set(ZUREVAVE_PLATFORM_COMPILE_OPTIONS
    ${zurevave_soong_common_cflags} ${zurevave_soong_device_cflags} ${zurevave_soong_arch_cflags}
    $<$<COMPILE_LANGUAGE:CXX>:${zurevave_soong_cppflags}> ${zurevave_soong_module_cflags}
    $<$<COMPILE_LANGUAGE:CXX>:${zurevave_soong_module_cppflags}> ${zurevave_android_bp_cflags}
    ${zurevave_soong_no_override_cflags})

# deviceGlobalLldflags, then the linker's default and the architecture's lld flags, linked by
# lld 16 (above) instead of -fuse-ld=lld.
set(ZUREVAVE_PLATFORM_LINK_OPTIONS
    -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--build-id=md5 -Wl,--fatal-warnings
    -Wl,--no-undefined-version -Wl,--exclude-libs,libgcc.a -Wl,--exclude-libs,libgcc_stripped.a
    -Wl,--exclude-libs,libunwind_llvm.a -Wl,--exclude-libs,libunwind.a -Wl,--icf=safe
    -Wl,--no-demangle -Wl,--compress-debug-sections=zstd -Wl,-z,separate-loadable-segments)
if(ZUREVAVE_PLATFORM_FLAGS)
  find_program(ZUREVAVE_PLATFORM_LLD NAMES ld.lld-16)
  if(NOT ZUREVAVE_PLATFORM_LLD)
    message(FATAL_ERROR "ZUREVAVE_PLATFORM_FLAGS links with lld 16: no ld.lld-16 (lld-16)")
  endif()
  list(APPEND ZUREVAVE_PLATFORM_LINK_OPTIONS --ld-path=${ZUREVAVE_PLATFORM_LLD})
  # Archives of ThinLTO objects hold LLVM 16 bitcode, whose symbols only LLVM 16's archiver can
  # index (Debian's llvm-ar is LLVM 14's).
  find_program(ZUREVAVE_PLATFORM_AR NAMES llvm-ar-16)
  find_program(ZUREVAVE_PLATFORM_RANLIB NAMES llvm-ranlib-16)
  if(NOT ZUREVAVE_PLATFORM_AR OR NOT ZUREVAVE_PLATFORM_RANLIB)
    message(FATAL_ERROR "ZUREVAVE_PLATFORM_FLAGS archives ThinLTO objects with LLVM 16's "
                        "llvm-ar-16 and llvm-ranlib-16 (llvm-16)")
  endif()
  set(CMAKE_AR ${ZUREVAVE_PLATFORM_AR})
  set(CMAKE_RANLIB ${ZUREVAVE_PLATFORM_RANLIB})
endif()
# The linker's default -Wl,--no-undefined is the tree's own link of the library (CMakeLists.txt),
# platform build or not; executables refuse undefined references anyway.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND ZUREVAVE_PLATFORM_LINK_OPTIONS -Wl,-z,separate-code)
endif()

# ThinLTO, as cc/lto.go of the release applies it: on by default for every 64-bit device module
# but tests (and fuzzers and CFI modules, which set their own), no profile here, not an eng
# build. Quoted from its flags():
#   ltoCFlags := []string{"-flto=thin", "-fsplit-lto-unit"}
#   ...
#   // Reduce the inlining threshold for a better balance of binary size and
#   // performance.
#   if !ctx.Darwin() {
#       if ctx.isAfdoCompile(ctx) {
#           ltoLdFlags = append(ltoLdFlags, "-Wl,-plugin-opt,-import-instr-limit=40")
#       } else {
#           ltoLdFlags = append(ltoLdFlags, "-Wl,-plugin-opt,-import-instr-limit=5")
#       }
#   }
#   ...
#   flags.Local.CFlags = append(flags.Local.CFlags, ltoCFlags...)
#   flags.Local.LdFlags = append(flags.Local.LdFlags, ltoCFlags...)
#   flags.Local.LdFlags = append(flags.Local.LdFlags, ltoLdFlags...)
# The link optimizes across the library's sources: what a source inlines ([[gnu::flatten]],
# [[gnu::always_inline]]) is decided before, and the linker may inline further (functions of at
# most 5 instructions from another source), so the machine code and its cost figures are those
# of the link, not of one source.
set(ZUREVAVE_PLATFORM_LTO_COMPILE_OPTIONS -flto=thin -fsplit-lto-unit)
set(ZUREVAVE_PLATFORM_LTO_LINK_OPTIONS -flto=thin -fsplit-lto-unit
    -Wl,-plugin-opt,-import-instr-limit=5)
if(ZUREVAVE_PLATFORM_FLAGS)
  message(STATUS "zurevave: the platform's flags of ${ZUREVAVE_PLATFORM_RELEASE}")
endif()

function(zurevave_platform_target target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST" "" "")
  if(ZUREVAVE_CXX_STANDARD)
    set_target_properties(${target} PROPERTIES CXX_STANDARD ${ZUREVAVE_CXX_STANDARD}
                                               CXX_EXTENSIONS ${ZUREVAVE_PLATFORM_FLAGS})
  endif()
  if(ZUREVAVE_PLATFORM_FLAGS)
    target_compile_options(${target} PRIVATE "${ZUREVAVE_PLATFORM_COMPILE_OPTIONS}")
    target_link_options(${target} PRIVATE ${ZUREVAVE_PLATFORM_LINK_OPTIONS})
    if(NOT arg_TEST)
      target_compile_options(${target} PRIVATE ${ZUREVAVE_PLATFORM_LTO_COMPILE_OPTIONS})
      target_link_options(${target} PRIVATE ${ZUREVAVE_PLATFORM_LTO_LINK_OPTIONS})
    endif()
  endif()
endfunction()
