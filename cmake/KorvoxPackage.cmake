# SPDX-License-Identifier: MIT
# Packages made by cpack from a build (cmake/KorvoxInstall.cmake's
# components, one package each):
#   cd build/release && cpack -G DEB    korvox_<version>_<arch>.deb and
#                                       korvox-dev_<version>_<arch>.deb
#   cd build/release && cpack -G TGZ    korvox-<version>-<system>.tar.gz and
#                                       korvox-dev-<version>-<system>.tar.gz
# korvox holds the program, its man page and the licence; korvox-dev the
# headers, the static and shared libraries, the CMake and pkg-config files
# and the licence. A depack-only build makes korvox-dev alone.
set(CPACK_PACKAGE_NAME korvox)
set(CPACK_PACKAGE_VENDOR "the korvox authors")
set(CPACK_PACKAGE_CONTACT "the korvox authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small LZ77-family file packer with a tiny, bounds-checked depacker")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
# The Debian packages install under /usr; the archives hold the tree below
# the prefix, to unpack anywhere (the CMake and pkg-config files find the
# rest relative to themselves).
set(CPACK_DEBIAN_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_COMPONENTS_ALL korvox_development)
if(TARGET korvox)
  list(PREPEND CPACK_COMPONENTS_ALL korvox_runtime)
endif()
set(CPACK_COMPONENT_KORVOX_RUNTIME_DISPLAY_NAME "korvox program")
set(CPACK_COMPONENT_KORVOX_DEVELOPMENT_DISPLAY_NAME "korvox libraries and headers")

# Debian packages.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the korvox authors")
set(CPACK_DEBIAN_KORVOX_RUNTIME_PACKAGE_NAME korvox)
set(CPACK_DEBIAN_KORVOX_RUNTIME_PACKAGE_SECTION utils)
# cpack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before each description, as
# its first line.
set(CPACK_DEBIAN_KORVOX_RUNTIME_DESCRIPTION
  "The program: korvox c packs one file into a smaller packed file, korvox d unpacks it back to the exact bytes.")
set(CPACK_DEBIAN_KORVOX_DEVELOPMENT_PACKAGE_NAME korvox-dev)
set(CPACK_DEBIAN_KORVOX_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_KORVOX_DEVELOPMENT_DESCRIPTION
  "The libraries for C and C++: the headers korvox/pack.h and korvox/depack.h, static and shared libraries, a CMake package and a pkg-config file.")
# The dependencies on the C library come from dpkg-shlibdeps where it is
# installed (Debian: dpkg-dev).
find_program(KORVOX_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(KORVOX_DPKG_SHLIBDEPS)
if(KORVOX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Archives, named like the Debian packages.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_KORVOX_RUNTIME_FILE_NAME korvox-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_ARCHIVE_KORVOX_DEVELOPMENT_FILE_NAME korvox-dev-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})

include(CPack)
