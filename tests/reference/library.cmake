# SPDX-License-Identifier: MIT
# The plain packer as a library, for the differential test and the benchmark.
# Included from tests/reference and from bench/, whichever comes first.
if(NOT TARGET korvox_reference)
  set(korvox_reference_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(korvox_reference STATIC
    ${korvox_reference_dir}/plain_match.cpp
    ${korvox_reference_dir}/plain_parse.cpp
    ${korvox_reference_dir}/plain_pack.cpp)
  target_include_directories(korvox_reference PUBLIC ${korvox_reference_dir})
  # korvox/pack.h, for ProgressFn and PACK_MAX_LENGTH.
  target_include_directories(korvox_reference PUBLIC ${PROJECT_SOURCE_DIR}/pack/include)
  target_link_libraries(korvox_reference PUBLIC korvox_format PRIVATE korvox_warnings)
endif()
