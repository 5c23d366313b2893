// SPDX-License-Identifier: MIT
// The sorted walk with AVX2 word tests, and whether the processor runs them.
// Only x86 builds with the GNU intrinsics have it; elsewhere this file
// compiles to nothing.
#include "avx2_walk.h"

#if defined(KORVOX_AVX2_WALK)
#include "sorted_walk.h"

#include <cpuid.h>
#include <immintrin.h>

namespace korvox::finder {

struct Avx2Words {
  static constexpr std::uint32_t width = 32;
  __attribute__((target("avx2"))) static inline std::uint32_t hits(const std::uint32_t* words, std::uint32_t want,
                                                                  std::uint32_t mask) {
    const __m256i want8 = _mm256_set1_epi32(static_cast<int>(want & mask));
    const __m256i mask8 = _mm256_set1_epi32(static_cast<int>(mask));
    std::uint32_t found = 0;
    for (int part = 0; part < 4; ++part) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * part));
      const __m256i h = _mm256_cmpeq_epi32(_mm256_and_si256(v, mask8), want8);
      found |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(h))) << (8 * part);
    }
    return found;
  }
};

__attribute__((flatten, target("avx2"))) Match sorted_walk_avx2(Finder& s, Walk& w, std::uint32_t max_offset) {
  return sorted_walk_using<Avx2Words>(s, w, max_offset);
}

// Whether the processor has AVX2 and the system saves its registers.
bool avx2_usable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6u) != 6u) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}

}  // namespace korvox::finder
#endif
