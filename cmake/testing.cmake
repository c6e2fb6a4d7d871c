# SPDX-License-Identifier: Apache-2.0
# zurevave_add_test(NAME name [NEEDS need...] COMMAND command...)
#
# Adds a test that runs only where what it needs is there: root's mount and network namespaces
# (`mount-namespace`, `network-namespace`) and the FUSE device (`fuse`). Elsewhere, as in a
# distribution's unprivileged build, CTest shows it as skipped with the reason, and every other
# test still runs.
#
# zurevave_add_skipped_test(NAME name REASON text)
#
# Registers a test whose tool is not installed as skipped with the reason, so that the suite
# shows it rather than losing it without a word.
set(ZUREVAVE_SKIP_RETURN_CODE 77)
# The tests' own compilation: line tables only (-g1) where the build type asks for debug
# information beside optimisation. A failing test's backtrace (a sanitizer's report, valgrind,
# gdb's bt) still names file and line, and GoogleTest's templates no longer spend a third of
# every test source's compile time on debug information (13.6 s against 9.1 s for the emulator's
# device test, GCC -O2). A Debug build keeps full -g, for stepping through a test. The library
# and the tools keep the build type's own.
set(ZUREVAVE_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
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
function(zurevave_add_skipped_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;REASON" "")
  add_test(NAME ${arg_NAME}
           COMMAND sh -c "echo \"skipped: \$1\"; exit ${ZUREVAVE_SKIP_RETURN_CODE}" sh
                   "${arg_REASON}")
  set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE ${ZUREVAVE_SKIP_RETURN_CODE})
endfunction()
