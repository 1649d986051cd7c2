# The installed package: the three libraries with their headers, a CMake package and a
# pkg-config file. The pkg-config file sets no language standard: a user compiles with C++17
# or later, as the CMake package says through the libraries' compile feature.
include(CMakePackageConfigHelpers)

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
