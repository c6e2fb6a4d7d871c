# SPDX-License-Identifier: Apache-2.0
# Consumers of the library, each a CMake project configured, built and tested by
# `ctest --build-and-test` in a folder of this build:
#   installed_package            this build installed under a prefix of its own, used through
#                                find_package and pkg-config (tests/package);
#   installed_package_multiarch  the same for a library-only build of these sources with
#                                Debian's multiarch libdir, configured for the prefix /usr;
#   fetchcontent_consumer        a project that takes the tree in and gets the library alone
#                                (tests/subproject).
# They are compiled and linked as the library was (a sanitized library needs a sanitized
# program, a library on libc++ a program on libc++, a cross build its target's toolchain): the
# compilers, the flags, the toolchain file and the options that change how the library itself
# is compiled go to them in an initial cache, with the jsoncpp sources of a build that cannot
# link the installed one. Every other option keeps its default there.
set(consumer_cache_names CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_FLAGS CMAKE_CXX_FLAGS
    CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS CMAKE_TOOLCHAIN_FILE
    ZUREVAVE_PLATFORM_FLAGS ZUREVAVE_CXX_STANDARD ZUREVAVE_JSONCPP_SOURCE_DIR)
set(consumer_cache ${CMAKE_CURRENT_BINARY_DIR}/consumer-cache.cmake)
set(content "# The compilation of ${PROJECT_BINARY_DIR}, for the consumer tests.\n")
foreach(name IN LISTS consumer_cache_names)
  if(DEFINED CACHE{${name}})
    # The value in force here: the flags with what ZUREVAVE_SANITIZE added to them.
    string(APPEND content "set(${name} [==[${${name}}]==] CACHE STRING \"\")\n")
  endif()
endforeach()
file(WRITE ${consumer_cache} "${content}")

# The build step of --build-and-test runs make as one job (it takes no -j and drops MAKEFLAGS);
# ninja builds in parallel by itself, so it builds the consumers where it is installed.
find_program(ZUREVAVE_NINJA NAMES ninja ninja-build)
set(consumer_generator ${CMAKE_GENERATOR})
if(ZUREVAVE_NINJA)
  set(consumer_generator Ninja)
endif()
function(zurevave_consumer_test name project_dir)
  add_test(NAME ${name}
           COMMAND ${CMAKE_CTEST_COMMAND}
                   --build-and-test ${project_dir} ${CMAKE_CURRENT_BINARY_DIR}/consumers/${name}
                   --build-generator ${consumer_generator}
                   --build-options --fresh -C ${consumer_cache} ${ARGN}
                   --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure --no-tests=error)
endfunction()

set(package_dir ${CMAKE_CURRENT_LIST_DIR})
zurevave_consumer_test(installed_package ${package_dir}
                       -DZUREVAVE_BUILD_DIR=${PROJECT_BINARY_DIR})
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(multiarch_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(multiarch_libdir lib/multiarch-layout)
endif()
zurevave_consumer_test(installed_package_multiarch ${package_dir}
                       -DZUREVAVE_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                       -DZUREVAVE_LIBDIR=${multiarch_libdir}
                       -DZUREVAVE_INITIAL_CACHE=${consumer_cache})
zurevave_consumer_test(fetchcontent_consumer ${package_dir}/../subproject
                       -DZUREVAVE_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release)
