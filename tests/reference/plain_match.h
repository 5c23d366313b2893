// SPDX-License-Identifier: MIT
// The match finder: the best earlier match at a position, weighed by cost.
#pragma once

#include "plain_state.h"

#include <cstdint>

namespace korvox::reference {

// Lengths and offsets are capped 256 below the ring size.
inline constexpr std::uint32_t match_limit = 91904;
inline constexpr std::uint32_t probe_budget = 2048;

// Clears the heads table and ring entry 0 and points the finder at source.
void match_init(PackerState& s, void* work, const std::uint8_t* source);

// Best match for the bytes at p, at most max_offset back and max_length
// long; (0, 0) when none is worth coding.
Match find_match(PackerState& s, const std::uint8_t* p, std::uint32_t max_offset,
                 std::uint32_t max_length);

}  // namespace korvox::reference
