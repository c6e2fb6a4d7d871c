# SPDX-License-Identifier: Apache-2.0
# The platform build's compilation of the library and of the device test program: what Android's
# build system passes to every native module by default (its cc/config/global.go: the common,
# device and C++ flags, and the linker flags of lld), then the module's own flags of Android.bp.
# Only the flags that change what the code means or what the compiler accepts are taken: no
# exceptions, the language version, auto-initialised locals, the hardening, the warnings that are
# errors there; not its paths, debug-info or colour options.
#
# zurevave_platform_target(TARGET) gives TARGET those flags when ZUREVAVE_PLATFORM_FLAGS is on;
# with ZUREVAVE_CXX_STANDARD it also sets the language version, with the GNU extensions the
# platform compiles with where the platform flags are on. The rest of the tree (the stand-ins,
# the other tests, the tools) stays as it is, linked against the library built so.
option(ZUREVAVE_PLATFORM_FLAGS
       "Compile the library and the device test as the platform does (clang, libc++, no exceptions)"
       OFF)
set(ZUREVAVE_CXX_STANDARD "" CACHE STRING
    "The C++ version of the library and the device test (17, 20; empty: the tree's)")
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

set(ZUREVAVE_PLATFORM_COMPILE_OPTIONS
    # commonGlobalCflags
    -W -Wall -Wno-unused -fno-exceptions -Werror=date-time -Werror=pragma-pack
    -Werror=string-plus-int -Werror=unreachable-code-loop-increment -Werror=int-conversion
    -ftrivial-auto-var-init=zero
    # deviceGlobalCflags
    -fstack-protector-strong -D_FORTIFY_SOURCE=2 -O2 -Werror=return-type -Werror=non-virtual-dtor
    -Werror=address -Werror=sequence-point -Werror=format-security
    # noOverrideGlobalCflags (the errors)
    -Werror=bool-operation -Werror=int-in-bool-context -Werror=int-to-pointer-cast
    -Werror=xor-used-as-pow -Werror=fortify-source -Werror=address-of-temporary
    # commonGlobalCppflags, deviceGlobalCppflags
    $<$<COMPILE_LANGUAGE:CXX>:-Wsign-promo -Wimplicit-fallthrough
    -D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS -fvisibility-inlines-hidden>
    # libzurevave_defaults in Android.bp
    -Wall -Wextra -Werror)
set(ZUREVAVE_PLATFORM_LINK_OPTIONS
    # commonGlobalLldflags, deviceGlobalLdflags
    -fuse-ld=lld -Wl,--icf=safe -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--fatal-warnings
    -Wl,--no-undefined-version)

function(zurevave_platform_target target)
  if(ZUREVAVE_CXX_STANDARD)
    set_target_properties(${target} PROPERTIES CXX_STANDARD ${ZUREVAVE_CXX_STANDARD}
                                               CXX_EXTENSIONS ${ZUREVAVE_PLATFORM_FLAGS})
  endif()
  if(ZUREVAVE_PLATFORM_FLAGS)
    target_compile_options(${target} PRIVATE "${ZUREVAVE_PLATFORM_COMPILE_OPTIONS}")
    target_link_options(${target} PRIVATE ${ZUREVAVE_PLATFORM_LINK_OPTIONS})
  endif()
endfunction()
