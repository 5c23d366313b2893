// SPDX-License-Identifier: MIT
// The sorted walk's word tests that every build has: SSE2 where the target
// has it, one word at a time elsewhere (and in the scalar build that keeps
// that fallback tested on every machine).
#pragma once

#include "inline.h"

#include <cstdint>

#if defined(__SSE2__) && !defined(KORVOX_SCALAR_WALK)
#define KORVOX_SSE2_WALK 1
#include <emmintrin.h>
#endif

namespace korvox::finder {

// The word tests of the walk, 16 or 32 words at a time: bit k of
// hits() stands for the word at words + k, set when it agrees with want
// under mask.
#if defined(KORVOX_SSE2_WALK)
struct Sse2Words {
  static constexpr std::uint32_t width = 16;
  static inline std::uint32_t hits(const std::uint32_t* words, std::uint32_t want, std::uint32_t mask) {
    const __m128i want4 = _mm_set1_epi32(static_cast<int>(want & mask));
    const __m128i mask4 = _mm_set1_epi32(static_cast<int>(mask));
    std::uint32_t found = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * part));
      const __m128i h = _mm_cmpeq_epi32(_mm_and_si128(v, mask4), want4);
      found |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(h))) << (4 * part);
    }
    return found;
  }
};
#endif

#if defined(KORVOX_SSE2_WALK)
using BaseWords = Sse2Words;
#else
struct BaseWords {
  static constexpr std::uint32_t width = 1;
  static KORVOX_INLINE std::uint32_t hits(const std::uint32_t* words, std::uint32_t want, std::uint32_t mask) {
    return ((words[0] ^ want) & mask) == 0 ? 1u : 0u;
  }
};
#endif

}  // namespace korvox::finder
