// SPDX-License-Identifier: MIT
// The optimal parse: the cheapest sequence of tokens for the input, priced
// to the bit, with the tokens' dependence on the last offset and on whether
// the token before was a match followed through the parse.
#pragma once

#include "korvox/pack.h"
#include "levels.h"

#include <cstdint>

namespace korvox::best {

// Bytes of memory the parse's own tables take (beside the finder's).
std::uint64_t parse_bytes(std::uint32_t length, const Level& level);

struct ParseOutcome {
  int result;          // packed length, or -1 when a progress call returned 0
  std::uint64_t bits;  // bits of every token as the parse priced them
};

// Packs length (at least 1) bytes from source into destination, which holds
// pack_max_size(length) bytes. work holds tree_finder_bytes and then
// parse_bytes, 8-byte aligned. progress may be null.
ParseOutcome pack_optimal(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                          const Level& level, void* work, ProgressFn progress, void* argument);

}  // namespace korvox::best
