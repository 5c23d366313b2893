// SPDX-License-Identifier: MIT
// The match finder: the best earlier match at a position, weighed by cost.
#pragma once

#include "state.h"

#include <cstdint>

namespace korvox {

// Lengths and offsets are capped 256 below the ring size.
inline constexpr std::uint32_t match_limit = 91904;
inline constexpr std::uint32_t probe_budget = 2048;

// Clears the heads table and ring entry 0 and points the finder at source.
// Knowing where the input ends lets the finder sort candidates ahead of the
// queries; without it the finder keeps to its chain.
void match_init(PackerState& s, void* work, const std::uint8_t* source, const std::uint8_t* source_end = nullptr);

// Best match for the bytes at p, at most max_offset back and max_length
// long; (0, 0) when none is worth coding.
Match find_match(PackerState& s, const std::uint8_t* p, std::uint32_t max_offset,
                 std::uint32_t max_length);

// Codes the bytes from s.in_pos, index bytes into the input of length
// bytes, one by one as literals and near bytes for as long as their queries
// (with the limits of the parse driver) find no match, up to index stop.
// Returns the match found at the byte where it stopped, (0, 0) at stop.
Match code_unmatched_bytes(PackerState& s, std::uint32_t& index, std::uint32_t stop, std::uint32_t length);

}  // namespace korvox
