# SPDX-License-Identifier: Apache-2.0
# Google Benchmark for the benchmarks: the installed one where it links with this build, else
# built here from ZUREVAVE_BENCHMARK_SOURCE_DIR, else none. Debian's libbenchmark is compiled
# against libstdc++: a build on libc++ finds out at configure time that it does not link. With
# ZUREVAVE_BENCHMARK_SOURCE_DIR set (unpacked from the distribution's source archive by
# scripts/benchmark-source), the library is compiled here with this build's compiler and flags,
# and find_package(benchmark) answers with these targets (benchmark::benchmark,
# benchmark::benchmark_main). ZUREVAVE_BENCHMARK_USABLE says whether there is one to use.
include(prebuilt)
set(ZUREVAVE_BENCHMARK_SOURCE_DIR "" CACHE PATH
    "Build Google Benchmark from these sources instead of using the installed one")

function(zurevave_benchmark_from_source source_dir)
  # Locals of this function, so they reach the benchmark's directory and nothing of ours: its
  # library alone, without its own tests (which would want a GoogleTest of their own) or install
  # rules, and a new compiler's warnings in a third party's code are not our build's errors.
  set(BENCHMARK_ENABLE_TESTING OFF)
  set(BENCHMARK_ENABLE_GTEST_TESTS OFF)
  set(BENCHMARK_ENABLE_INSTALL OFF)
  set(BENCHMARK_INSTALL_DOCS OFF)
  set(BENCHMARK_ENABLE_WERROR OFF)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  # Its version comes from `git describe` in its source directory, which lies inside this
  # project's work tree: keep git from finding our repository (and our tags) above it.
  set(ceiling "$ENV{GIT_CEILING_DIRECTORIES}")
  get_filename_component(parent ${source_dir} DIRECTORY ABSOLUTE)
  set(ENV{GIT_CEILING_DIRECTORIES} ${parent})
  include(FetchContent)
  FetchContent_Declare(benchmark SOURCE_DIR ${source_dir} OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(benchmark)
  set(ENV{GIT_CEILING_DIRECTORIES} "${ceiling}")
  target_compile_options(benchmark PRIVATE -Wno-error)
  target_compile_options(benchmark_main PRIVATE -Wno-error)
endfunction()

set(ZUREVAVE_BENCHMARK_USABLE ON)
if(ZUREVAVE_BENCHMARK_SOURCE_DIR)
  if(NOT EXISTS ${ZUREVAVE_BENCHMARK_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "ZUREVAVE_BENCHMARK_SOURCE_DIR: no Google Benchmark sources in "
                        "${ZUREVAVE_BENCHMARK_SOURCE_DIR} (scripts/benchmark-source DIR puts "
                        "them in DIR/src)")
  endif()
  zurevave_benchmark_from_source(${ZUREVAVE_BENCHMARK_SOURCE_DIR})
else()
  zurevave_prebuilt_fits(zurevave_benchmark_fits PACKAGE benchmark SOURCE benchmark.cpp
                         TARGETS benchmark::benchmark)
  if(NOT zurevave_benchmark_fits)
    message(WARNING "The benchmarks are left out: the installed Google Benchmark is missing or "
                    "does not link with this build's compiler and flags (Debian's is built on "
                    "libstdc++). To build them, unpack its sources with "
                    "`scripts/benchmark-source DIR` and set ZUREVAVE_BENCHMARK_SOURCE_DIR=DIR/src; "
                    "to say that they are not wanted, set ZUREVAVE_BENCH=OFF.")
    set(ZUREVAVE_BENCHMARK_USABLE OFF)
  endif()
endif()
