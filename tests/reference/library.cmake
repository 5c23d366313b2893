# SPDX-License-Identifier: MIT
# The plain packer as a library, for the differential test, the walk tests
# and the benchmark: the plain finder under the packer's own driver.
include_guard(GLOBAL)
set(korvox_reference_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(korvox_reference STATIC
  ${korvox_reference_dir}/plain_finder.cpp
  ${korvox_reference_dir}/plain_pack.cpp)
target_include_directories(korvox_reference PUBLIC ${korvox_reference_dir})
# The driver, the encoders and korvox/pack.h come from the packer's own
# sources: only the finder is the reference's.
target_include_directories(korvox_reference PUBLIC ${PROJECT_SOURCE_DIR}/pack ${PROJECT_SOURCE_DIR}/pack/include)
target_link_libraries(korvox_reference PUBLIC korvox_format PRIVATE korvox_warnings)
