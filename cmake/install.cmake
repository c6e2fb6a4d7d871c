# SPDX-License-Identifier: Apache-2.0
# Installs the library as a CMake package (zurevave::zurevave) and a pkg-config module, in three
# components: runtime (the shared library), development (header, link name, package files) and
# tools (the programs, installed by their own directories). With ZUREVAVE_INSTALL off (the
# default when the tree is taken in by another project) only the run paths are set, for the
# consumer's own install rules.
include(CMakePackageConfigHelpers)

# The installed library finds liblog and libcutils, which Debian keeps in a directory of their
# own that the loader does not search, by that directory's absolute path: it stays where it is
# whatever prefix the library is installed under, also one given only at install time (`cmake
# --install --prefix`), which a path relative to $ORIGIN chosen at configure time could not
# follow. A directory the loader searches anyway is not named, and a sysroot's directory is named
# as the target sees it. Nothing of the build tree is kept.
get_filename_component(zurevave_android_dir "${AndroidPlatform_LOG_LIBRARY}" DIRECTORY)
if(CMAKE_SYSROOT)
  cmake_path(IS_PREFIX CMAKE_SYSROOT "${zurevave_android_dir}" NORMALIZE zurevave_in_sysroot)
  if(zurevave_in_sysroot)
    file(RELATIVE_PATH zurevave_android_dir ${CMAKE_SYSROOT} ${zurevave_android_dir})
    set(zurevave_android_dir /${zurevave_android_dir})
  endif()
endif()
set(zurevave_android_rpath "${zurevave_android_dir}")
foreach(dir IN LISTS CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  cmake_path(COMPARE "${dir}" EQUAL "${zurevave_android_dir}" zurevave_is_default)
  if(zurevave_is_default)
    set(zurevave_android_rpath "")
  endif()
endforeach()
# The build tree's library is linked with that run path too: it is all the library needs there,
# and a library whose run path the install rewrites is linked with room for the new one, an empty
# entry that makes the loader search the current directory.
set_target_properties(zurevave PROPERTIES INSTALL_RPATH "${zurevave_android_rpath}"
                                          BUILD_WITH_INSTALL_RPATH ON)

# The installed programs find the library relative to themselves, $ORIGIN/../<libdir>, and the
# platform libraries as the library does, for those that link them too.
file(RELATIVE_PATH zurevave_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(ZUREVAVE_TOOL_RPATH "$ORIGIN/${zurevave_bin_to_lib}" ${zurevave_android_rpath})

if(NOT ZUREVAVE_INSTALL)
  return()
endif()

set(ZUREVAVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zurevave)
install(TARGETS zurevave EXPORT zurevaveTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development)
# Not as the target's PUBLIC_HEADER, so that a consumer's install(TARGETS zurevave) ships the
# library alone.
install(FILES ${ZUREVAVE_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(EXPORT zurevaveTargets NAMESPACE zurevave:: DESTINATION ${ZUREVAVE_CMAKE_DIR}
        COMPONENT development)

# The CMake package finds its prefix relative to itself, so the installed tree can move.
configure_package_config_file(cmake/zurevaveConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake INSTALL_DESTINATION ${ZUREVAVE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
        DESTINATION ${ZUREVAVE_CMAKE_DIR} COMPONENT development)

# zurevave.pc names its prefix as a distribution's .pc files do (prefix=/usr,
# libdir=${prefix}/lib/<triplet>), so that pkg-config recognises the system directories and
# drops them. The prefix is the one the install runs with, written in at install time: that of
# `cmake --install --prefix` as well as CMAKE_INSTALL_PREFIX (DESTDIR, a staging directory, is
# not part of it). Absolute directories stay absolute.
set(ZUREVAVE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZUREVAVE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZUREVAVE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(ZUREVAVE_PC_PREFIX "@ZUREVAVE_PC_PREFIX@")  # kept for the install step
set(zurevave_pc ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/zurevave.pc)
configure_file(cmake/zurevave.pc.in ${zurevave_pc}.in @ONLY)
install(CODE "set(ZUREVAVE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
              configure_file(\"${zurevave_pc}.in\" \"${zurevave_pc}\" @ONLY)"
        COMPONENT development)
install(FILES ${zurevave_pc} DESTINATION ${ZUREVAVE_PC_DIR} COMPONENT development)
