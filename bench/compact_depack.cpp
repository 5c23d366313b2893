// SPDX-License-Identifier: MIT
// The compact decoder, the drop-in korvox_depack.c, for the benchmark to
// time beside the library's decoder (the fast one in a default build): its
// text in a namespace of its own, so that its calls do not collide with the
// library's, and built at -Os, as the library builds it.
#include "korvox/depack.h"

#include <cstddef>
#include <cstdint>

namespace korvox::bench_compact {
#include "korvox_depack.c"
}  // namespace korvox::bench_compact

std::uint32_t compact_depack_buffer(const std::uint8_t* source, std::uint32_t source_length,
                                    std::uint8_t* destination, std::uint32_t capacity) {
  return korvox::bench_compact::depack_buffer(source, source_length, destination, capacity);
}
