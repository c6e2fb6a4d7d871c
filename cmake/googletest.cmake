# SPDX-License-Identifier: Apache-2.0
# GoogleTest for the tests: the installed one where it links with this build, else built here
# from its sources. Debian's libgtest is compiled against libstdc++, and a test program must not
# mix that with a library built on another C++ standard library (the two define std::string
# differently): a build on libc++ finds out at configure time that it does not link and takes
# the sources Debian ships with it in /usr/src/googletest (the googletest package), or those of
# ZUREVAVE_GTEST_SOURCE_DIR, which always win. Built from its sources, GoogleTest is compiled
# with this build's compiler and flags, and every find_package(GTest) of the project answers
# with these targets (GTest::gtest, GTest::gtest_main).
include(prebuilt)
set(ZUREVAVE_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from these sources instead of using the installed one")
set(zurevave_gtest_distribution_sources /usr/src/googletest)

function(zurevave_googletest_from_source source_dir)
  # Locals of this function, so they reach GoogleTest's directory and nothing of ours.
  set(INSTALL_GTEST OFF)
  # GoogleTest alone: no test here uses GoogleMock.
  set(BUILD_GMOCK OFF)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  # Compiled as the tests are (ZUREVAVE_TEST_COMPILE_OPTIONS): line tables only.
  string(APPEND CMAKE_CXX_FLAGS_RELWITHDEBINFO " -g1")
  include(FetchContent)
  FetchContent_Declare(GTest SOURCE_DIR ${source_dir} OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
endfunction()

if(BUILD_TESTING)
  set(zurevave_gtest_sources "${ZUREVAVE_GTEST_SOURCE_DIR}")
  if(NOT zurevave_gtest_sources)
    zurevave_prebuilt_fits(zurevave_gtest_fits PACKAGE GTest SOURCE gtest.cpp
                           TARGETS GTest::gtest_main)
    if(NOT zurevave_gtest_fits)
      string(CONCAT what "The installed GoogleTest is missing or does not link with this "
             "build's compiler and flags (Debian's is built on libstdc++)")
      if(NOT EXISTS ${zurevave_gtest_distribution_sources}/CMakeLists.txt)
        message(FATAL_ERROR "${what}: set ZUREVAVE_GTEST_SOURCE_DIR to GoogleTest's sources "
                            "(Debian: the googletest package puts them in "
                            "${zurevave_gtest_distribution_sources}), or BUILD_TESTING=OFF")
      endif()
      message(STATUS "${what}: building it from ${zurevave_gtest_distribution_sources}")
      set(zurevave_gtest_sources ${zurevave_gtest_distribution_sources})
    endif()
  endif()
  if(zurevave_gtest_sources)
    if(NOT EXISTS ${zurevave_gtest_sources}/CMakeLists.txt)
      message(FATAL_ERROR "ZUREVAVE_GTEST_SOURCE_DIR: no GoogleTest sources in "
                          "${zurevave_gtest_sources}")
    endif()
    zurevave_googletest_from_source(${zurevave_gtest_sources})
  endif()
endif()
