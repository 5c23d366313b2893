# SPDX-License-Identifier: MIT
# The golden folder that the tests and the benchmark read: a copy of
# tests/golden in the build folder, with the inputs that the tree does not
# store but its MANIFEST says a golden stream unpacks to made by the
# depacker (tests/golden/make_folder.cpp). KORVOX_GOLDEN_BUILT names it;
# the target korvox_golden makes it.
set(KORVOX_GOLDEN_BUILT ${PROJECT_BINARY_DIR}/golden)
if(NOT TARGET korvox_golden)
  set(source ${PROJECT_SOURCE_DIR}/tests/golden)
  add_executable(korvox_golden_folder ${source}/make_folder.cpp)
  target_link_libraries(korvox_golden_folder PRIVATE korvox_depack korvox_warnings)
  file(GLOB golden_files CONFIGURE_DEPENDS ${source}/inputs/* ${source}/packed/*)
  add_custom_command(OUTPUT ${KORVOX_GOLDEN_BUILT}/MANIFEST
    COMMAND korvox_golden_folder ${source} ${KORVOX_GOLDEN_BUILT}
    DEPENDS korvox_golden_folder ${golden_files} ${source}/MANIFEST
    COMMENT "Making the golden folder" VERBATIM)
  add_custom_target(korvox_golden ALL DEPENDS ${KORVOX_GOLDEN_BUILT}/MANIFEST)
endif()
