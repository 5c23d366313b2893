// SPDX-License-Identifier: MIT
// Bit costs of tokens. First the estimates that the match finders and the
// parse driver weigh tokens by, with two simplifications against the real
// encoders: every match at last_offset is priced as a repeat match, and
// every long match with its high part plus 3, whatever the previous token
// was. The streams depend on these exact figures. Then the exact sizes the
// encoders write, which the parallel packer counts to place its stretches
// (best/bits.h cuts them further for the optimal parse).
#pragma once

#include "bit_writer.h"
#include "format.h"
#include "inline.h"
#include "query.h"
#include "tokens.h"

#include <cstdint>

namespace korvox {

// What the empty match (offset 0, the end marker's form) would cost: every
// match a finder takes must beat it.
inline constexpr std::int32_t empty_match_cost = 5;

// Bits of the gamma code of value; 100 for values below 2, which have no
// code, and at most 32 (short of the true size above 65,535). Two bits for
// each bit after the leading 1, whose index is 31 less the leading zeros.
KORVOX_INLINE std::int32_t gamma_cost(std::int32_t value) {
  if (value < 2) return 100;
  const std::int32_t top = 31 - __builtin_clz(static_cast<std::uint32_t>(value));
  return top < 16 ? 2 * top : 32;
}

KORVOX_INLINE std::int32_t match_cost(std::uint32_t last_offset, std::uint32_t offset, std::uint32_t length) {
  if (offset == last_offset) return gamma_cost(static_cast<std::int32_t>(length)) + 4;
  if (offset < format::short_offset_limit && length < 4) {
    if (offset == 0) return empty_match_cost;
    return 11;
  }
  const std::uint32_t adjusted = length - format::long_length_bias(offset);
  return 10 + gamma_cost(static_cast<std::int32_t>((offset >> 8) + format::high_bias_after_byte)) +
         gamma_cost(static_cast<std::int32_t>(adjusted));
}

KORVOX_INLINE std::int32_t match_cost(std::uint32_t last_offset, Match m) {
  return match_cost(last_offset, m.offset, m.length);
}

// Bits of coding count bytes from p one by one. The near-byte window keeps
// the width taken from the first byte's lookback for the whole run.
inline std::int32_t run_cost(const std::uint8_t* p, std::uint32_t lookback, std::uint32_t count) {
  const std::uint32_t reach = lookback < format::near_distance_max ? lookback : format::near_distance_max;
  std::int32_t bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* q = p + i;
    bool near = *q == 0;
    if (!near) near = reach == format::near_distance_max ? near_distance(q) != 0 : near_distance(q, reach) != 0;
    bits += near ? 7 : 9;
  }
  return bits;
}

// Exact bits of the gamma code of value (at least 2).
KORVOX_INLINE std::uint32_t gamma_bits(std::uint32_t value) {
  return 2 * static_cast<std::uint32_t>(31 - __builtin_clz(value));
}

// Exact bits put_byte writes for the byte at p.
KORVOX_INLINE std::uint32_t byte_bits(const std::uint8_t* p, std::uint32_t lookback) {
  if (*p == 0) return 7;
  const std::uint32_t d = lookback >= format::near_distance_max ? near_distance(p) : near_distance(p, lookback);
  return d != 0 ? 7 : 9;
}

// Exact bits put_match writes after the tokens that left st.
KORVOX_INLINE std::uint32_t match_bits_after(const ParseState& st, std::uint32_t offset, std::uint32_t length) {
  const bool small = offset < format::short_offset_limit && length < 4;
  if (small && (st.last_was_match != 0 || offset != st.last_offset)) return 3 + 8;
  if (st.last_was_match == 0 && offset == st.last_offset) return 4 + gamma_bits(length);
  const std::uint32_t bias = st.last_was_match != 0 ? format::high_bias_after_match : format::high_bias_after_byte;
  return 2 + gamma_bits((offset >> 8) + bias) + 8 + gamma_bits(length - format::long_length_bias(offset));
}

}  // namespace korvox
