// SPDX-License-Identifier: MIT
// The plain packer, kept as first written: the yardstick that the fast
// packer in pack/ must match stream for stream, and the speed it is
// measured against. Same contract as pack_buffer in korvox/pack.h.
#pragma once

#include "korvox/pack.h"

#include <cstdint>

namespace korvox::reference {

inline constexpr std::uint32_t work_size = 655360;

int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                void* work, ProgressFn progress, void* argument);

}  // namespace korvox::reference
