# SPDX-License-Identifier: Apache-2.0
# Installs BUILD_DIR under PREFIX, anew, and fails unless exactly the files EXPECTED
# (comma-separated, relative to PREFIX) were installed.
# Usage: cmake -DBUILD_DIR=dir -DPREFIX=dir -DEXPECTED=file,... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "Installed: ${installed}\nExpected: ${expected}")
endif()
message(STATUS "Installed ${installed}")
