// SPDX-License-Identifier: MIT
// Unaligned loads of input bytes as little-endian words (the first byte
// lowest): a pair is read as one 16-bit word, a pair with its tail as one
// 32-bit word. pair_at alone puts the first byte highest.
#pragma once

#include "inline.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvox::finder {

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

KORVOX_INLINE std::uint32_t pair_at(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

KORVOX_INLINE std::uint32_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pairs and tails are read as little-endian words (the first byte lowest).
static_assert(std::endian::native == std::endian::little,
              "the match finder reads pairs and tails as little-endian words");

}  // namespace korvox::finder
