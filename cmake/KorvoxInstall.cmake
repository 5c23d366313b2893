# SPDX-License-Identifier: MIT
# Install rules: the korvox program and its man page, the codec libraries
# and their C headers, a CMake package (find_package(korvox CONFIG) gives
# korvox::korvox) and a pkg-config file korvox.pc.
#
# Included from the top-level CMakeLists.txt after every library target
# exists. In a depack-only build korvox::korvox is the depacker alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(korvox_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/korvox)

# The libraries that are built: the depacker always, the packer unless the
# build is depack-only.
set(korvox_libraries korvox_depack)
set(korvox_components depack)
if(TARGET korvox_pack)
  list(APPEND korvox_libraries korvox_pack)
  list(APPEND korvox_components pack)
endif()

foreach(lib IN LISTS korvox_libraries)
  string(REPLACE "korvox_" "" component ${lib})
  set_target_properties(${lib} PROPERTIES
    EXPORT_NAME ${component}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # A shared build exports every symbol: the C interface, and the internal
    # functions that the program and the tests call as well.
    WINDOWS_EXPORT_ALL_SYMBOLS ON)

  # The headers are installed under CMAKE_INSTALL_INCLUDEDIR.
  get_target_property(includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    string(REPLACE "$<INSTALL_INTERFACE:include>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>" includes "${includes}")
    set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${includes}")
  endif()

  # korvox_format (the format definitions) and korvox_warnings are build-time
  # helpers with nothing to link. A static library still lists its private
  # dependencies for its users; keep them out of the exported interface.
  get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
  if(interface)
    set(rewritten "")
    foreach(item IN LISTS interface)
      if(item MATCHES "korvox_format|korvox::format|korvox_warnings"
         AND NOT item MATCHES "^\\$<BUILD_INTERFACE:")
        set(item "$<BUILD_INTERFACE:${item}>")
      endif()
      list(APPEND rewritten "${item}")
    endforeach()
    set_property(TARGET ${lib} PROPERTY INTERFACE_LINK_LIBRARIES "${rewritten}")
  endif()
endforeach()

# korvox_library, the umbrella target, is made by the top-level CMakeLists.txt
# so that projects using korvox as a subdirectory have korvox::korvox too.
set_target_properties(korvox_library PROPERTIES EXPORT_NAME korvox)

install(TARGETS ${korvox_libraries} korvox_library
  EXPORT korvoxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvox_development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvox_runtime
          NAMELINK_COMPONENT korvox_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvox_runtime)

install(FILES ${PROJECT_SOURCE_DIR}/depack/include/korvox/depack.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvox COMPONENT korvox_development)
if(TARGET korvox_pack)
  install(FILES ${PROJECT_SOURCE_DIR}/pack/include/korvox/pack.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvox COMPONENT korvox_development)
endif()

# The CMake package.
install(EXPORT korvoxTargets
  NAMESPACE korvox::
  DESTINATION ${korvox_package_dir}
  COMPONENT korvox_development)

set(KORVOX_PACKAGE_COMPONENTS ${korvox_components})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/korvoxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvoxConfig.cmake
  INSTALL_DESTINATION ${korvox_package_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/korvoxConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/korvoxConfig.cmake
  ${PROJECT_BINARY_DIR}/korvoxConfigVersion.cmake
  DESTINATION ${korvox_package_dir}
  COMPONENT korvox_development)

# The pkg-config file. Its prefix is the one given at install time
# (cmake --install --prefix), so it is written by the install step itself.
# The libraries are written in C++ but need nothing of the C++ runtime, so a
# C program links them with its own compiler.
set(KORVOX_PC_LIBS "")
set(pc_libraries ${korvox_libraries})
list(REVERSE pc_libraries)
foreach(lib IN LISTS pc_libraries)
  string(APPEND KORVOX_PC_LIBS " -l${lib}")
endforeach()
if(TARGET korvox_pack)
  set(KORVOX_PC_DESCRIPTION "Small LZ77-family packer and bounds-checked depacker")
else()
  set(KORVOX_PC_DESCRIPTION "Bounds-checked depacker of korvox packed streams")
endif()
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KORVOX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KORVOX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(KORVOX_PC_PREFIX "@KORVOX_PC_PREFIX@")  # left for the install step
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvox.pc.in
  ${PROJECT_BINARY_DIR}/korvox.pc.in @ONLY)
install(CODE "
  set(KORVOX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/korvox.pc.in\"
    \"${PROJECT_BINARY_DIR}/install/korvox.pc\" @ONLY)"
  COMPONENT korvox_development)
install(FILES ${PROJECT_BINARY_DIR}/install/korvox.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT korvox_development)

# The program and its man page.
if(TARGET korvox)
  # In a shared build the installed program finds the libraries by a path
  # relative to itself.
  if(BUILD_SHARED_LIBS AND UNIX)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(rpath "${CMAKE_INSTALL_LIBDIR}")
    else()
      file(RELATIVE_PATH rpath /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
      if(APPLE)
        set(rpath "@loader_path/${rpath}")
      else()
        set(rpath "$ORIGIN/${rpath}")
      endif()
    endif()
    set_property(TARGET korvox PROPERTY INSTALL_RPATH "${rpath}")
  endif()
  install(TARGETS korvox
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvox_runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/korvox.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvox_runtime)
endif()
