// SPDX-License-Identifier: MIT
// The match finder of the optimal-parse mode: every useful match at a
// position, shortest first, from a binary tree of the earlier positions.
#pragma once

#include "levels.h"

#include "inline.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvox::best {

struct Candidate {
  std::uint32_t length;
  std::uint32_t offset;
};

struct TreeFinder {
  const std::uint8_t* source;
  std::uint32_t length;     // input length
  std::uint32_t* heads;     // tree roots: newest position + 1 per hash of four bytes; 0: none
  std::uint32_t* pairs;     // newest position + 1 per two bytes, first byte low; 0: none
  std::uint32_t* triples;   // newest position + 1 per hash of three bytes; 0: none
  std::uint32_t* tree;      // per slot: the smaller and the larger subtree, as position + 1
  std::uint32_t hash_shift; // 32 less the bits of a head's index
  std::uint32_t slot_mask;  // a position's slot is position & slot_mask
  std::uint32_t reach;      // farthest offset
  std::uint32_t depth;      // nodes a search visits at most
  std::uint32_t nice;       // compares stop at this length
};

// Bytes from `from` on that a and b share, up to limit: eight at a time
// while eight are left.
KORVOX_INLINE std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                         std::uint32_t limit) {
  std::uint32_t n = from;
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Bytes of memory the finder's tables take for an input of length bytes.
std::uint64_t tree_finder_bytes(std::uint32_t length, const Level& level);

// Lays the tables out in memory (8-byte aligned, tree_finder_bytes long) and
// clears the heads.
void tree_finder_init(TreeFinder& f, void* memory, const std::uint8_t* source, std::uint32_t length,
                      const Level& level);

// Candidates a search can give at most, for the out array of tree_find.
inline std::uint32_t tree_candidates_max(const Level& level) { return level.depth + 3; }

// Enters position pos (every position in turn, from 1 on: init enters 0) and writes to out
// the matches of the bytes at pos, each longer and no nearer than the one
// before; the last one may pass nice, and is then as long as the bytes
// allow. Returns how many were written.
std::uint32_t tree_find(TreeFinder& f, std::uint32_t pos, Candidate* out);

// Enters position pos without a search, for the positions inside a match
// the parse has taken.
void tree_skip(TreeFinder& f, std::uint32_t pos);

}  // namespace korvox::best
