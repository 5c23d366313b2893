// SPDX-License-Identifier: MIT
// The exact sizes of cost.h (gamma_bits, byte_bits) cut the way the optimal
// parse asks for them: a match's size split into what depends on the token
// before and what depends on the length, and the lengths a long match's
// offset class cannot code told apart, since the parse tries every length.
#pragma once

#include "cost.h"
#include "format.h"
#include "inline.h"

#include <cstdint>

namespace korvox::best {

// A short match: 1 1 0 and its byte.
inline constexpr std::uint32_t short_match_bits = 11;

// A long match in two parts: the control bits, the high part and the low
// byte, which depend on the token before; and the length, which does not.
KORVOX_INLINE std::uint32_t long_offset_bits(std::uint32_t offset, std::uint32_t after_match) {
  const std::uint32_t high_bias = after_match != 0 ? format::high_bias_after_match : format::high_bias_after_byte;
  return 10 + gamma_bits((offset >> 8) + high_bias);
}

KORVOX_INLINE bool is_short(std::uint32_t offset, std::uint32_t length) {
  return offset < format::short_offset_limit && length < 4;
}

// A short or long match as put_match codes it when the offset is not the
// repeat offset (or the token before was a match); 0 where the format has
// no such token (a long match shorter than its offset class allows).
KORVOX_INLINE std::uint32_t offset_match_bits(std::uint32_t offset, std::uint32_t length, std::uint32_t after_match) {
  if (is_short(offset, length)) return short_match_bits;
  const std::uint32_t bias = format::long_length_bias(offset);
  if (length < bias + 2) return 0;
  return long_offset_bits(offset, after_match) + gamma_bits(length - bias);
}

// A repeat match: 1 0, the gamma code of 2, the gamma code of the length.
KORVOX_INLINE std::uint32_t repeat_bits(std::uint32_t length) { return 4 + gamma_bits(length); }

// The first byte and the end marker.
inline constexpr std::uint32_t first_byte_bits = 8;
inline constexpr std::uint32_t end_marker_bits = 11;

}  // namespace korvox::best
