# The installed package: headers, the three libraries, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TavroQueryTargets NAMESPACE TavroQuery::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroQuery)
configure_package_config_file(cmake/TavroQueryConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TavroQueryConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroQuery)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TavroQueryConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TavroQueryConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TavroQueryConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroQuery)
file(RELATIVE_PATH TQ_PKGCONFIG_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/tavro-query.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavro-query.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavro-query.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
