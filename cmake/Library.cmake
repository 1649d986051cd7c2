# One shared library of the project: its public headers (everything under include/<HEADERS>)
# as the header file set that is installed with it, the namespaced alias that consumers of the
# installed package also see, and the install/export set they all share.
#
# Symbols are hidden unless the headers mark them with the library's export macro (PELKO_API,
# TAVRO_API, QUERY_MATCHER_API), so that the library exports exactly what its headers promise.
function(tq_add_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;HEADERS" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(TavroQuery::${name} ALIAS ${name})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/include/${ARG_HEADERS}/*.h)
  target_sources(${name} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/include FILES ${headers})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  target_compile_features(${name} PUBLIC cxx_std_17)
  # Calls inside a library need not go through the PLT: nobody interposes our symbols.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  endif()
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${name} EXPORT TavroQueryTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
