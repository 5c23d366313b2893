// SPDX-License-Identifier: MIT
// Input bytes as the match finders read them: unaligned loads as
// little-endian words (the first byte lowest), a pair of bytes as one
// 16-bit word, and the length two places in the input agree for.
#pragma once

#include "inline.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvox {

KORVOX_INLINE std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KORVOX_INLINE std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KORVOX_INLINE std::uint32_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pairs of bytes: every table indexed by a pair has this many entries.
inline constexpr std::uint32_t pair_count = 65536;

// The pair at p as a table index, the first byte low.
KORVOX_INLINE std::uint32_t pair_word(const std::uint8_t* p) { return load16(p); }

// Bytes from `from` on that a and b share, up to limit (from at most
// limit). Eight at a time while eight are left; the first differing byte is
// the lowest set byte of their difference.
KORVOX_INLINE std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                         std::uint32_t limit) {
  std::uint32_t n = from;
  while (n + 8 <= limit) {
    const std::uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff != 0) return n + static_cast<std::uint32_t>(__builtin_ctzll(diff)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Pairs and tails are read as little-endian words (the first byte lowest).
static_assert(std::endian::native == std::endian::little,
              "the match finders read pairs and tails as little-endian words");

}  // namespace korvox
