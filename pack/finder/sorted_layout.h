// SPDX-License-Identifier: MIT
// The sorted layout: the positions of a stretch of input sorted by pair, then
// by position, each in a word that also keeps bytes after its pair.
//
// Why a second layout. The chain layout (chain.h) keeps a ring in which the
// slot of each position links to the previous position with its pair, and a
// table of the latest position of every pair. Walking that list is a
// chain of dependent loads through 368 KB, one cache miss after another, and
// on text a query walks hundreds of candidates. So the finder has a second
// layout of the same work memory: every position of a stretch of input
// (the window behind a block of positions, and the block) sorted by pair,
// then by position, with the table holding where each pair's run ends. The
// candidates of a query are then a run of consecutive words, read as a
// stream, and each word carries beside the position the two bytes after the
// pair. Once the best match is two or more bytes long, a candidate can only
// change the result when it agrees with the query in those bytes (else it is
// no longer than the best) or sits at the repeat offset, so most candidates
// are passed over on that word alone, without touching the input.
//
// The table of run starts takes 16 bits a pair (the 17th bit of a start
// follows from the pair, as starts rise with it), which leaves room for
// 131,071 sorted positions: the window and a block of some 38,000
// positions. When queries pass the block's end, the layout moves on by a
// block: the positions that left the window are dropped and the new block's
// are merged in, the others keeping their words and their order.
#pragma once

#include "bytes.h"
#include "finder.h"
#include "inline.h"
#include "work_memory.h"

#include <cstdint>

namespace korvox::finder {

// The sorted layout (work_memory.h): run starts of the pairs, 16 bits
// each (two a word), then the sorted positions.
constexpr std::uint32_t start_words = work::sorted_offset / sizeof(std::uint32_t);
// A sorted word: the position less sorted_lo in the low bits, above them the
// byte after the pair and seven bits hashed from the bytes after that.
constexpr std::uint32_t rel_bits = 17;
constexpr std::uint32_t rel_mask = (1u << rel_bits) - 1;
constexpr std::uint32_t sorted_capacity = rel_mask;  // 131,071 positions
static_assert(sorted_capacity == work::sorted_capacity, "a sorted word must number every sorted position");
// Run starts are 17-bit numbers kept in 16 bits: they rise with the pair,
// so the 17th bit is set exactly from one pair on (Finder::high_from).
constexpr std::uint32_t high_bit = 0x10000;
// How far behind the block a query may still be answered from the sorted
// layout: the look-ahead and the search again at held bytes look back.
constexpr std::uint32_t sorted_margin = 1024;

// A pair's run is looked up by pair_word (bytes.h): its two bytes as they
// lie in memory, first byte low.
KORVOX_INLINE std::uint16_t* starts(Finder& s) { return reinterpret_cast<std::uint16_t*>(s.chain); }
KORVOX_INLINE std::uint32_t* sorted_words(Finder& s) { return s.chain + start_words; }

// Where the run of a pair starts, and so where the run before it ends.
KORVOX_INLINE std::uint32_t run_start(Finder& s, std::uint32_t pair) {
  return starts(s)[pair] | (pair >= s.high_from ? high_bit : 0u);
}

// What a sorted word keeps of the bytes after a position's pair: the byte
// right after it, and seven bits drawn from the hashed_tail bytes after
// that. A candidate that agrees with the query up to the best length
// agrees with it in the first; in the seven bits too once the best length
// covers the hashed bytes. Bytes past the input's end count as 0: no query
// that uses them can have a candidate that reaches them.
constexpr std::uint32_t hashed_tail = 2;  // measured best of 1 to 4 on text and markup
// A candidate longer than the best agrees with p up to and including the
// byte at the best length, so all bits count from this best length on.
constexpr std::uint32_t tail_covered = 2 + hashed_tail;

KORVOX_INLINE std::uint32_t tail_hash(std::uint32_t bytes) {
  return (bytes * 0x9E3779B1u) >> 25;
}

KORVOX_INLINE std::uint32_t tail_bytes(const std::uint8_t* q, const std::uint8_t* end) {
  const std::uint32_t b2 = q + 2 < end ? q[2] : 0u;
  std::uint32_t rest = 0;
  for (std::uint32_t k = 0; k < hashed_tail; ++k) rest |= (q + 3 + k < end ? std::uint32_t{q[3 + k]} : 0u) << 8 * k;
  return b2 | tail_hash(rest) << 8;
}

// First index in [from, to) whose position is at least rel; positions rise
// along a run.
KORVOX_INLINE std::uint32_t lower_index(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                        std::uint32_t rel) {
  // The answer lies in [from, from + size]; each step halves the size
  // without a branch to mispredict.
  std::uint32_t size = to - from;
  if (size == 0) return from;
  while (size > 1) {
    const std::uint32_t half = size / 2;
    from = (run[from + half] & rel_mask) < rel ? from + half : from;
    size -= half;
  }
  return from + ((run[from] & rel_mask) < rel ? 1u : 0u);
}

// The same for a position that most likely lies near the top: steps down
// from there by doubling strides, then halves the last one.
KORVOX_INLINE std::uint32_t lower_index_near_top(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                                 std::uint32_t rel) {
  std::uint32_t stride = 1;
  while (to - from > stride && (run[to - stride] & rel_mask) >= rel) {
    to -= stride;
    stride *= 2;
  }
  return lower_index(run, to - from > stride ? to - stride : from, to, rel);
}

// The same from a guess in [from, to): strides out from it, doubling, to
// the side where the position lies, then halves the last stride. Close to
// the guess the lookups stay in few cache lines.
KORVOX_INLINE std::uint32_t lower_index_from(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                             std::uint32_t rel, std::uint32_t guess) {
  if ((run[guess] & rel_mask) >= rel) return lower_index_near_top(run, from, guess + 1, rel);
  std::uint32_t low = guess + 1;  // every index below low holds a lower position
  std::uint32_t stride = 1;
  while (to - low > stride && (run[low + stride - 1] & rel_mask) < rel) {
    low += stride;
    stride *= 2;
  }
  return lower_index(run, low, to - low > stride ? low + stride : to, rel);
}

// Sorts the positions [lo, hi) into the layout, keeping what the layout
// before holds of them (see sorted_build.cpp).
void build_sorted(Finder& s, std::uint32_t lo, std::uint32_t hi);

}  // namespace korvox::finder
