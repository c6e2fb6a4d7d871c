# SPDX-License-Identifier: Apache-2.0
# Installs the library as a CMake package (zurevave::zurevave) and a pkg-config module, in three
# components: runtime (the shared library), development (header, link name, package files) and
# tools (the programs, installed by their own directories).
include(CMakePackageConfigHelpers)

set(ZUREVAVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zurevave)

# The installed library finds liblog and libcutils, which Debian keeps in a directory of their
# own that the loader does not search: relative to itself where both share the prefix
# (`$ORIGIN/android` in /usr/lib/<triplet>), by their absolute directory otherwise. Nothing of
# the build tree is kept.
get_filename_component(zurevave_android_dir "${AndroidPlatform_LOG_LIBRARY}" DIRECTORY)
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${zurevave_android_dir}" NORMALIZE
           zurevave_android_in_prefix)
if(zurevave_android_in_prefix)
  file(RELATIVE_PATH zurevave_android_rel ${CMAKE_INSTALL_FULL_LIBDIR} ${zurevave_android_dir})
  set_target_properties(zurevave PROPERTIES INSTALL_RPATH "$ORIGIN/${zurevave_android_rel}")
else()
  set_target_properties(zurevave PROPERTIES INSTALL_RPATH "${zurevave_android_dir}")
endif()

install(TARGETS zurevave EXPORT zurevaveTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT zurevaveTargets NAMESPACE zurevave:: DESTINATION ${ZUREVAVE_CMAKE_DIR}
        COMPONENT development)

configure_package_config_file(cmake/zurevaveConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake INSTALL_DESTINATION ${ZUREVAVE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
        DESTINATION ${ZUREVAVE_CMAKE_DIR} COMPONENT development)

# zurevave.pc finds the prefix relative to itself, however deep the libdir (lib64,
# lib/x86_64-linux-gnu), so that the installed tree can move; absolute directories stay absolute.
set(ZUREVAVE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZUREVAVE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH zurevave_pc_up /prefix/${ZUREVAVE_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" zurevave_pc_up "${zurevave_pc_up}")
  set(ZUREVAVE_PC_PREFIX "\${pcfiledir}/${zurevave_pc_up}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZUREVAVE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZUREVAVE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/zurevave.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zurevave.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zurevave.pc DESTINATION ${ZUREVAVE_PC_DIR}
        COMPONENT development)

# The installed programs find the library relative to themselves: $ORIGIN/../<libdir>.
file(RELATIVE_PATH zurevave_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(ZUREVAVE_TOOL_RPATH "$ORIGIN/${zurevave_bin_to_lib}")
