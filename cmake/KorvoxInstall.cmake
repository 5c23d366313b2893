# SPDX-License-Identifier: MIT
# Install rules, in two components that the packages follow:
#   korvox_runtime      the korvox program, its man page and the licence
#   korvox_development  the C headers, the static and shared libraries, a
#                       CMake package (find_package(korvox CONFIG)) and a
#                       pkg-config file korvox.pc, the drop-in and assembly
#                       depackers under share/korvox, and the licence
#
# Included from the top-level CMakeLists.txt after every library target
# exists; the targets declare their own build and install interfaces. In a
# depack-only build only the depacker is there.
include(CMakePackageConfigHelpers)

set(korvox_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/korvox)

# What was built: the components, the kinds, the targets that make them.
set(korvox_components depack)
if(TARGET korvox_pack)
  list(APPEND korvox_components pack)
endif()
set(korvox_kinds static)
if(KORVOX_BUILD_SHARED)
  list(APPEND korvox_kinds shared)
endif()
set(korvox_targets korvox_library)
foreach(component IN LISTS korvox_components)
  list(APPEND korvox_targets korvox_${component} korvox_${component}_default)
  if(KORVOX_BUILD_SHARED)
    list(APPEND korvox_targets korvox_${component}_shared)
  endif()
endforeach()

install(TARGETS ${korvox_targets}
  EXPORT korvoxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvox_development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT korvox_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvox_development)

install(FILES ${PROJECT_SOURCE_DIR}/depack/include/korvox/depack.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvox COMPONENT korvox_development)
if(TARGET korvox_pack)
  install(FILES ${PROJECT_SOURCE_DIR}/pack/include/korvox/pack.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvox COMPONENT korvox_development)
endif()

# What a loader's author copies into a project of their own: the drop-in C
# depackers and the assembly depackers for small CPUs, as they are.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/depack/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/korvox
  COMPONENT korvox_development
  FILES_MATCHING
    PATTERN "korvox_*.c" PATTERN "korvox_*.h"
    PATTERN "*.s" PATTERN "*.S" PATTERN "*.asm" PATTERN "*.inc"
    PATTERN "README.md"
    PATTERN "include" EXCLUDE)

# The CMake package.
install(EXPORT korvoxTargets
  NAMESPACE korvox::
  DESTINATION ${korvox_package_dir}
  COMPONENT korvox_development)

set(KORVOX_PACKAGE_COMPONENTS ${korvox_components} ${korvox_kinds})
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

# The pkg-config file. Its prefix is found from where it lies, so that one
# file serves cmake --install --prefix, the Debian packages and an archive
# unpacked anywhere. The libraries are written in C++ but need nothing of the
# C++ runtime, so a C program links them with its own compiler; where both
# kinds are installed the linker takes the shared ones, and the static ones
# in a link with -static.
set(KORVOX_PC_LIBS "")
set(pc_components ${korvox_components})
list(REVERSE pc_components)
foreach(component IN LISTS pc_components)
  string(APPEND KORVOX_PC_LIBS " -lkorvox_${component}")
endforeach()
if(TARGET korvox_pack)
  set(KORVOX_PC_DESCRIPTION "Small LZ77-family packer and bounds-checked depacker")
else()
  set(KORVOX_PC_DESCRIPTION "Bounds-checked depacker of korvox packed streams")
endif()
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${pc_dir}")
  set(KORVOX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /root/${pc_dir} /root)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(KORVOX_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KORVOX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KORVOX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvox.pc.in ${PROJECT_BINARY_DIR}/korvox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvox.pc
  DESTINATION ${pc_dir}
  COMPONENT korvox_development)

# The licence goes with each component, in the documentation folder of the
# package that holds it, so that the two packages share no file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvox-dev
  COMPONENT korvox_development)

# The program and its man page. It links the static libraries, so it runs
# without the development files.
if(TARGET korvox)
  install(TARGETS korvox
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvox_runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/korvox.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvox_runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvox
    COMPONENT korvox_runtime)
endif()
