// SPDX-License-Identifier: MIT
// The match finder's record and its calls: the finder the packer ships.
//
// It answers the driver's two questions (see driver.h): the best match at a
// position, and how many bytes from a position find none. It keeps its
// tables in the caller's work memory (work_memory.h) and writes nothing
// else; it never sees the output.
#pragma once

#include "query.h"

#include <cstdint>

namespace korvox {

struct Finder {
  std::uint32_t* chain;            // ring of links to earlier positions with the same pair
  std::uint32_t* heads;            // latest position of every pair, indexed first byte low
  std::uint32_t insert_number;     // position number of insert_ptr
  const std::uint8_t* insert_ptr;  // next byte to enter into heads and chain
  std::uint32_t window_base;       // position at which the ring was last re-based
  const std::uint8_t* pos_origin;  // input start minus one: position n is pos_origin + n
  const std::uint8_t* end;         // input end
  std::uint32_t sorted;            // 1 while the candidates lie sorted by pair
  std::uint32_t valid_from;        // lowest position the tables describe
  std::uint32_t sorted_lo;         // positions in the sorted layout: [sorted_lo, sorted_hi)
  std::uint32_t sorted_hi;
  std::uint32_t high_from;         // first pair whose run starts at index 65,536 or above
  std::uint32_t share_scale;       // (2^32 - 1) / (sorted_hi - sorted_lo), for shares of the sorted positions
  std::uint32_t period_start;      // position where the current measuring period began
  std::uint32_t period_end;        // position at which the chain mode weighs its work again
  std::uint32_t examined;          // candidates examined in this period
  std::uint32_t sample_from;       // first position at which the chain mode samples the data ahead again
  std::uint32_t wide;              // 1: the sorted walk scans with AVX2; 2: it does not; 0: not yet asked
};

// Points the finder at the input [source, end), its tables in work (at
// least work_size bytes, 4-byte aligned).
void finder_init(Finder& f, void* work, const std::uint8_t* source, const std::uint8_t* end);

// Best match for the bytes at p within the limits; (0, 0) when none is
// worth coding. last_offset is the offset a repeat match would reuse.
Match find_match(Finder& f, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset);

// The bytes from p (index bytes into the input of length bytes) whose
// queries, with the driver's limits, find no match, up to index stop; the
// match found at the byte after them.
Stretch unmatched_stretch(Finder& f, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset);

}  // namespace korvox
