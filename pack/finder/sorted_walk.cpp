// SPDX-License-Identifier: MIT
// The sorted walk with the word tests every build has, and the choice
// between it and the AVX2 one.
#include "sorted_walk.h"

#include "word_tests.h"
#include "avx2_walk.h"

namespace korvox::finder {

namespace {

// The walk's parts want to share one frame and registers.
__attribute__((flatten, noinline)) Match sorted_walk_base(Finder& s, Walk& w, std::uint32_t max_offset) {
  return sorted_walk_using<BaseWords>(s, w, max_offset);
}

}  // namespace

void choose_word_tests(Finder& s) {
#if defined(KORVOX_AVX2_WALK)
  s.word_tests = avx2_usable() ? WordTests::avx2 : WordTests::base;
#else
  s.word_tests = WordTests::base;
#endif
}

Match sorted_walk(Finder& s, Walk& w, std::uint32_t max_offset) {
#if defined(KORVOX_AVX2_WALK)
  if (s.word_tests == WordTests::avx2) return sorted_walk_avx2(s, w, max_offset);
#endif
  return sorted_walk_base(s, w, max_offset);
}

}  // namespace korvox::finder
