# SPDX-License-Identifier: Apache-2.0
# The library's ABI against the committed description of it, written by abidw from a GCC build
# with debug information (scripts/abi-baseline BUILD_DIR, or make abi-baseline, rewrites it).
# Only a GCC build with libstdc++ is compared: clang describes the same types under other names
# (`long` for `long int`), which abidiff reports as changes.
set(ZUREVAVE_ABI_BASELINE ${CMAKE_CURRENT_LIST_DIR}/libzurevave-${CMAKE_SYSTEM_PROCESSOR}.abi)
if(NOT EXISTS ${ZUREVAVE_ABI_BASELINE})
  message(STATUS "zurevave: no ABI baseline for ${CMAKE_SYSTEM_PROCESSOR}: "
                 "abi_compatibility is left out")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "zurevave: the ABI baseline is GCC's: abi_compatibility is left out")
else()
  find_program(ABIDIFF abidiff)
  add_test(NAME abi_compatibility
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_abi "${ABIDIFF}" "${CMAKE_READELF}"
                   ${ZUREVAVE_ABI_BASELINE} $<TARGET_FILE:zurevave>)
  # Copies of the sources with one more member in ZurEvave, and with a parameter more on an
  # exported function, must each fail that check.
  add_test(NAME abi_check_sees_layouts
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_abi_sees_layouts ${PROJECT_SOURCE_DIR}
                   "${ABIDIFF}" "${CMAKE_READELF}" ${ZUREVAVE_ABI_BASELINE} ${CMAKE_CXX_COMPILER}
                   "${CMAKE_TOOLCHAIN_FILE}")
  set_tests_properties(abi_compatibility abi_check_sees_layouts PROPERTIES SKIP_RETURN_CODE 77)
  set_tests_properties(abi_check_sees_layouts PROPERTIES
                       ENVIRONMENT "CXXFLAGS=${CMAKE_CXX_FLAGS};CC=${CMAKE_C_COMPILER}")
endif()
