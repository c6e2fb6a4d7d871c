# SPDX-License-Identifier: Apache-2.0
# zurevave_prebuilt_fits(<var> PACKAGE <package> SOURCE <file> TARGETS <target>...)
#
# Sets <var> to whether the installed <package> is there and links into a program of this build:
# a distribution's prebuilt C++ library is compiled on one C++ standard library (Debian's
# GoogleTest and Google Benchmark on libstdc++), and a program on another one fails to link
# against it (or, worse, links and misbehaves), since the two define std::string differently.
# The check builds SOURCE (in cmake/prebuilt) against the package's TARGETS with this build's
# compiler, flags and toolchain file; the answer is kept in the cache until one of those changes.
function(zurevave_prebuilt_fits var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SOURCE" "TARGETS")
  set(cache_name ZUREVAVE_PREBUILT_${arg_PACKAGE})
  set(key "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_FLAGS}|${CMAKE_EXE_LINKER_FLAGS}|"
          "${CMAKE_TOOLCHAIN_FILE}|${CMAKE_SYSROOT}|${CMAKE_PREFIX_PATH}")
  string(MD5 key "${key}")
  if(NOT "${${cache_name}_KEY}" STREQUAL key)
    list(JOIN arg_TARGETS "," targets)
    set(flags -DPACKAGE=${arg_PACKAGE} -DTARGETS=${targets}
              -DSOURCE=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/prebuilt/${arg_SOURCE})
    foreach(name IN ITEMS CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS
                          CMAKE_TOOLCHAIN_FILE CMAKE_SYSROOT CMAKE_PREFIX_PATH
                          ${arg_PACKAGE}_DIR)
      if(DEFINED ${name})
        string(REPLACE ";" "\\;" value "${${name}}")
        list(APPEND flags "-D${name}=${value}")
      endif()
    endforeach()
    message(CHECK_START "Checking that the installed ${arg_PACKAGE} links with this build")
    try_compile(fits ${CMAKE_BINARY_DIR}/CMakeFiles/zurevave-prebuilt/${arg_PACKAGE}
                ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/prebuilt zurevave_prebuilt_check
                CMAKE_FLAGS ${flags} OUTPUT_VARIABLE output)
    if(fits)
      message(CHECK_PASS "yes")
    else()
      message(CHECK_FAIL "no")
      file(APPEND ${CMAKE_BINARY_DIR}/CMakeFiles/CMakeError.log
           "The installed ${arg_PACKAGE} against this build:\n${output}\n\n")
    endif()
    set(${cache_name} ${fits} CACHE INTERNAL "")
    set(${cache_name}_KEY ${key} CACHE INTERNAL "")
  endif()
  set(${var} ${${cache_name}} PARENT_SCOPE)
endfunction()
