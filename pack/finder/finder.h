// SPDX-License-Identifier: MIT
// The match finder's record and its calls: the finder the packer ships.
//
// It answers the driver's two questions (see driver.h): the best match at a
// position, and how many bytes from a position find none. It keeps its
// tables in the caller's work memory (work_memory.h) and writes nothing
// else; it never sees the output.
//
// Its parts (pack/README.md places them among the packer's):
//   front.cpp             the calls below: entering positions up to a query,
//                         the walk for it, the loop over unmatched bytes
//   walk.h                the acceptance rules every walk applies
//   chain.h, chain.cpp    the chain layout: ring words, entering, the walk
//   sorted_layout.h       the sorted layout: words, run starts, lookups
//   sorted_build.cpp      sorting a stretch in place, or moving it a block on
//   sorted_walk.h/.cpp    the walk over a pair's sorted run
//   word_tests.h          its word tests with SSE2, or one word at a time
//   sorted_walk_avx2.cpp  the same walk with AVX2, and the processor check
//   avx2_walk.h           whether this build has the AVX2 walk
//   policy.h, policy.cpp  when to move between the layouts
//
// Where positions have been entered from matters to one detail only (a
// walk ends at a candidate that has left the window), so a finder started
// with finder_init_at far into the input answers every query whose reach
// lies above the start as one that entered everything from the first byte.
#pragma once

#include "query.h"

#include <cstdint>

namespace korvox {

// The chain layout links each position to the previous one with its pair;
// the sorted layout holds a stretch of positions sorted by pair (see
// chain.h and sorted_layout.h).
enum class Layout : std::uint8_t { chain, sorted };

enum class WordTests : std::uint8_t { unknown, base, avx2 };

struct Finder {
  std::uint32_t* chain;            // ring of links to earlier positions with the same pair
  std::uint32_t* heads;            // latest position of every pair, indexed first byte low
  std::uint32_t insert_number;     // position number of insert_ptr
  const std::uint8_t* insert_ptr;  // next byte to enter into heads and chain
  std::uint32_t window_base;       // position at which the ring was last re-based
  const std::uint8_t* pos_origin;  // input start minus one: position n is pos_origin + n
  const std::uint8_t* end;         // input end
  Layout layout;                   // which of the two layouts the work memory holds
  std::uint32_t valid_from;        // lowest position the tables describe
  std::uint32_t sorted_lo;         // positions in the sorted layout: [sorted_lo, sorted_hi)
  std::uint32_t sorted_hi;
  std::uint32_t high_from;         // first pair whose run starts at index 65,536 or above
  std::uint32_t share_scale;       // (2^32 - 1) / (sorted_hi - sorted_lo), for shares of the sorted positions
  std::uint32_t period_start;      // position where the current measuring period began
  std::uint32_t period_end;        // position at which the chain mode weighs its work again
  std::uint32_t examined;          // candidates examined in this period
  std::uint32_t sample_from;       // first position at which the chain mode samples the data ahead again
  WordTests word_tests;            // the sorted walk's word tests, chosen at the first sort
};

// Points the finder at the input [source, end), its tables in work (at
// least work_size bytes, 4-byte aligned).
void finder_init(Finder& f, void* work, const std::uint8_t* source, const std::uint8_t* end);

// The same with the tables describing the positions from position from on
// (position n is the byte at source + n - 1): the first query enters them
// from there, as a parse that starts far into the input wants. Queries that
// reach below from are answered by reading the input backwards.
void finder_init_at(Finder& f, void* work, const std::uint8_t* source, const std::uint8_t* end,
                    std::uint32_t from);

// Best match for the bytes at p within the limits; (0, 0) when none is
// worth coding. last_offset is the offset a repeat match would reuse.
Match find_match(Finder& f, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset);

// The bytes from p (index bytes into the input of length bytes) whose
// queries, with the driver's limits, find no match, up to index stop; the
// match found at the byte after them.
UnmatchedRun unmatched_run(Finder& f, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset);

}  // namespace korvox
