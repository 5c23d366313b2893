# SPDX-License-Identifier: MIT
# The fuzz targets' bodies built with any compiler, each with a main that
# runs it over the small corpus saved in fuzz/corpus, and registered with
# CTest: what a fuzz run once found stays checked on every test run. No
# sanitizers or coverage are added here beyond what the build has.
include_guard(GLOBAL)
set(korvox_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
include(${PROJECT_SOURCE_DIR}/tests/reference/library.cmake)

# korvox_add_replay(target corpus sources... LIBS libs...)
function(korvox_add_replay name corpus)
  cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
  set(sources)
  foreach(source ${arg_UNPARSED_ARGUMENTS})
    list(APPEND sources ${korvox_fuzz_dir}/${source})
  endforeach()
  add_executable(${name}_replay ${korvox_fuzz_dir}/replay_main.cpp ${sources})
  target_link_libraries(${name}_replay PRIVATE ${arg_LIBS} korvox_warnings)
  target_include_directories(${name}_replay PRIVATE ${korvox_fuzz_dir} ${PROJECT_SOURCE_DIR}/tests
                                                    ${PROJECT_SOURCE_DIR}/pack)
  add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${korvox_fuzz_dir}/corpus/${corpus})
endfunction()

korvox_add_replay(fuzz_depack depack fuzz_depack.cpp LIBS korvox_depack)
if(TARGET korvox_depack_other)
  korvox_add_replay(fuzz_depack_other depack fuzz_depack.cpp LIBS korvox_depack_other)
endif()
if(TARGET korvox_depack_plain)
  korvox_add_replay(fuzz_depack_plain depack fuzz_depack.cpp LIBS korvox_depack_plain)
endif()
korvox_add_replay(fuzz_roundtrip pack fuzz_roundtrip.cpp LIBS korvox_pack korvox_depack)
korvox_add_replay(fuzz_roundtrip_best pack fuzz_roundtrip_best.cpp LIBS korvox_pack korvox_depack korvox_format)
korvox_add_replay(fuzz_parallel pack fuzz_parallel.cpp LIBS korvox_pack)
korvox_add_replay(fuzz_differential pack fuzz_differential.cpp LIBS korvox_pack korvox_reference)

# The program that writes seed corpora (fuzz/run.sh uses the fuzz build's).
if(NOT TARGET korvox_fuzz_corpus)
  add_executable(korvox_fuzz_corpus ${korvox_fuzz_dir}/make_corpus.cpp)
  target_link_libraries(korvox_fuzz_corpus PRIVATE korvox_pack korvox_warnings)
  target_include_directories(korvox_fuzz_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
