# SPDX-License-Identifier: Apache-2.0
# jsoncpp for the tools' JSON check, as zurevave::jsoncpp: the installed one where it links with
# this build, else built here from ZUREVAVE_JSONCPP_SOURCE_DIR. Debian's libjsoncpp is compiled
# against libstdc++: a build on libc++ finds out at configure time that it does not link, and
# takes the upstream sources that scripts/jsoncpp-source unpacks from the distribution's source
# archive, into the build tree, unless ZUREVAVE_JSONCPP_SOURCE_DIR names them. Built here, it is
# compiled as the platform compiles its module: with this build's compiler and flags, and without
# exceptions (JSON_USE_EXCEPTION=0), so that it also builds where -fno-exceptions is in the flags.
include(prebuilt)
set(ZUREVAVE_JSONCPP_SOURCE_DIR "" CACHE PATH
    "Build jsoncpp from these sources instead of using the installed one")

if(TARGET zurevave::jsoncpp)
  return()
endif()
if(NOT ZUREVAVE_JSONCPP_SOURCE_DIR)
  # The link check builds a project that needs the package found (a cross build's sysroot may
  # have none).
  find_package(jsoncpp QUIET CONFIG)
  set(zurevave_jsoncpp_fits OFF)
  if(jsoncpp_FOUND)
    zurevave_prebuilt_fits(zurevave_jsoncpp_fits PACKAGE jsoncpp SOURCE jsoncpp.cpp
                           TARGETS JsonCpp::JsonCpp)
  endif()
  if(NOT zurevave_jsoncpp_fits)
    set(fetched ${PROJECT_BINARY_DIR}/jsoncpp-source)
    message(STATUS "The installed jsoncpp is missing or does not link with this build's compiler "
                   "and flags (Debian's is built on libstdc++): its sources, in ${fetched}")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/jsoncpp-source ${fetched}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "scripts/jsoncpp-source could not fetch jsoncpp's sources: set "
                          "ZUREVAVE_JSONCPP_SOURCE_DIR to them, or ZUREVAVE_EMU=OFF and "
                          "ZUREVAVE_TOOLS=OFF")
    endif()
    # In the cache, so that the consumer tests of this build take the same sources.
    set(ZUREVAVE_JSONCPP_SOURCE_DIR ${fetched}/src CACHE PATH
        "Build jsoncpp from these sources instead of using the installed one" FORCE)
  endif()
endif()
if(ZUREVAVE_JSONCPP_SOURCE_DIR)
  set(lib_json ${ZUREVAVE_JSONCPP_SOURCE_DIR}/src/lib_json)
  if(NOT EXISTS ${lib_json}/json_reader.cpp)
    message(FATAL_ERROR "ZUREVAVE_JSONCPP_SOURCE_DIR: no jsoncpp sources in "
                        "${ZUREVAVE_JSONCPP_SOURCE_DIR} (scripts/jsoncpp-source DIR puts them in "
                        "DIR/src)")
  endif()
  add_library(zurevave_jsoncpp STATIC ${lib_json}/json_reader.cpp ${lib_json}/json_value.cpp
                                      ${lib_json}/json_writer.cpp)
  target_include_directories(zurevave_jsoncpp SYSTEM PUBLIC ${ZUREVAVE_JSONCPP_SOURCE_DIR}/include)
  target_compile_definitions(zurevave_jsoncpp PUBLIC JSON_USE_EXCEPTION=0)
  # A third party's code: a new compiler's warnings in it are not our build's errors.
  target_compile_options(zurevave_jsoncpp PRIVATE -w)
  set_target_properties(zurevave_jsoncpp PROPERTIES COMPILE_WARNING_AS_ERROR OFF
                                                    POSITION_INDEPENDENT_CODE ON)
  add_library(zurevave::jsoncpp ALIAS zurevave_jsoncpp)
  return()
endif()
add_library(zurevave::jsoncpp ALIAS JsonCpp::JsonCpp)
