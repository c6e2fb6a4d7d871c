# SPDX-License-Identifier: Apache-2.0
# zurevave_add_test(NAME name [NEEDS need...] COMMAND command...)
#
# Adds a test that runs only where what it needs is there: root's mount and network namespaces
# (`mount-namespace`, `network-namespace`) and the FUSE device (`fuse`). Elsewhere, as in a
# distribution's unprivileged build, CTest shows it as skipped with the reason, and every other
# test still runs.
set(ZUREVAVE_SKIP_RETURN_CODE 77)
# What every test run inside userlog-emu needs: the emulator makes a mount namespace, mounts a
# FUSE file and gives the command a network namespace of its own.
set(ZUREVAVE_EMU_NEEDS mount-namespace fuse network-namespace)
function(zurevave_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "NEEDS;COMMAND")
  if(arg_NEEDS)
    add_test(NAME ${arg_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/run_if_able ${arg_NEEDS} -- ${arg_COMMAND})
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE ${ZUREVAVE_SKIP_RETURN_CODE})
  else()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  endif()
endfunction()
