# Installs the library as a CMake package (zurevave::zurevave) and a pkg-config module.
include(CMakePackageConfigHelpers)

set(ZUREVAVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zurevave)

install(TARGETS zurevave EXPORT zurevaveTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zurevaveTargets NAMESPACE zurevave:: DESTINATION ${ZUREVAVE_CMAKE_DIR})

configure_package_config_file(cmake/zurevaveConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake INSTALL_DESTINATION ${ZUREVAVE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zurevaveConfigVersion.cmake
        DESTINATION ${ZUREVAVE_CMAKE_DIR})

configure_file(cmake/zurevave.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zurevave.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zurevave.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
