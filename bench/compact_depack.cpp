// SPDX-License-Identifier: MIT
// The compact decoder, the drop-in korvox_depack.c, for the benchmark to
// time beside the library's decoder (the fast one in a default build): its
// text in a namespace of its own, so that its calls do not collide with the
// library's, and built at -Os, as the library builds it.
#include "korvox/depack.h"

#include <cstddef>
#include <cstdint>

// The calls get names of their own as well: with the same names, the calls
// within the file would also find the library's (their DepackResult is the
// global one, found by argument-dependent lookup) and be ambiguous.
#define depack_buffer compact_depack_buffer_in
#define depack_run_to compact_depack_run_to
#define depack_measure_to compact_depack_measure_to
#define depack_in_place_to compact_depack_in_place_to
#define depack_run compact_depack_run
#define depack_measure compact_depack_measure
#define depack_in_place compact_depack_in_place
#define korvox_version compact_korvox_version
namespace korvox::bench_compact {
#include "korvox_depack.c"
}  // namespace korvox::bench_compact
#undef depack_buffer

std::uint32_t compact_depack_buffer(const std::uint8_t* source, std::uint32_t source_length,
                                    std::uint8_t* destination, std::uint32_t capacity) {
  return korvox::bench_compact::compact_depack_buffer_in(source, source_length, destination, capacity);
}
