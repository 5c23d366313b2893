// SPDX-License-Identifier: MIT
// Bit-cost estimates that the match finder and the parse driver weigh tokens
// by. Two simplifications against the real encoders: every match at
// last_offset is priced as a repeat match, and every long match with its high
// part plus 3, whatever the previous token was.
#pragma once

#include "plain_state.h"

#include <cstdint>

namespace korvox::reference {

// Bits of the gamma code of value; 100 for values below 2, which have no
// code, and at most 32 (short of the true size above 65,535).
KORVOX_INLINE std::int32_t gamma_cost(std::int32_t value) {
  if (value < 2) return 100;
  std::int32_t bits = 0;
  for (std::int32_t v = value; v > 1 && bits < 32; v >>= 1) bits += 2;
  return bits;
}

KORVOX_INLINE std::int32_t match_cost(const PackerState& s, std::uint32_t offset, std::uint32_t length) {
  if (offset == s.last_offset) return gamma_cost(static_cast<std::int32_t>(length)) + 4;
  if (offset < format::short_offset_limit && length < 4) {
    if (offset == 0) return 5;  // the empty match
    return 11;
  }
  const std::uint32_t adjusted = length - format::long_length_bias(offset);
  return 10 + gamma_cost(static_cast<std::int32_t>((offset >> 8) + format::high_bias_after_byte)) +
         gamma_cost(static_cast<std::int32_t>(adjusted));
}

KORVOX_INLINE std::int32_t match_cost(const PackerState& s, Match m) {
  return match_cost(s, m.offset, m.length);
}

// Bits of coding count bytes from p one by one. The near-byte window keeps
// the width taken from the first byte's lookback for the whole run.
inline std::int32_t run_cost(const std::uint8_t* p, std::uint32_t lookback, std::uint32_t count) {
  const std::uint32_t reach = lookback < format::near_distance_max ? lookback : format::near_distance_max;
  std::int32_t bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t byte = p[i];
    std::int32_t cost = 9;
    if (byte == 0) {
      cost = 7;
    } else {
      for (std::uint32_t d = 1; d <= reach; ++d) {
        if (p[static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(d)] == byte) {
          cost = 7;
          break;
        }
      }
    }
    bits += cost;
  }
  return bits;
}

}  // namespace korvox::reference
