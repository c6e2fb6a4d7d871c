# SPDX-License-Identifier: Apache-2.0
# GoogleTest built from its sources, when the prebuilt one does not fit: Debian's libgtest is
# compiled against libstdc++, and a test program must not mix that with a library built on
# another C++ standard library (the two define std::string differently). With
# ZUREVAVE_GTEST_SOURCE_DIR set (Debian ships the sources in /usr/src/googletest), GoogleTest is
# compiled here with this build's compiler and flags, and every find_package(GTest) of the
# project answers with these targets (GTest::gtest, GTest::gtest_main, GTest::gmock).
set(ZUREVAVE_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from these sources instead of using the installed one")

function(zurevave_googletest_from_source source_dir)
  # Locals of this function, so they reach GoogleTest's directory and nothing of ours.
  set(INSTALL_GTEST OFF)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  include(FetchContent)
  FetchContent_Declare(GTest SOURCE_DIR ${source_dir} OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
endfunction()

if(BUILD_TESTING AND ZUREVAVE_GTEST_SOURCE_DIR)
  if(NOT EXISTS ${ZUREVAVE_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "ZUREVAVE_GTEST_SOURCE_DIR: no GoogleTest sources in "
                        "${ZUREVAVE_GTEST_SOURCE_DIR}")
  endif()
  zurevave_googletest_from_source(${ZUREVAVE_GTEST_SOURCE_DIR})
endif()
