// SPDX-License-Identifier: MIT
// The matches the finder gave for one chunk of the input, kept until the
// chunk is parsed. The finder runs ahead of the parse, so that chunks can be
// parsed on other threads while it goes on; each position has fixed room,
// so that the finder's tables for different hashes can fill it at once.
#pragma once

#include "levels.h"
#include "tree_finder.h"

#include <cstddef>
#include <cstdint>

namespace korvox::best {

// Tree matches kept per position: the longest this many. More are rare
// (a few in ten thousand positions of text at the top level) and are
// matches of short lengths that nearer ones cover at a few bits more.
inline constexpr std::uint32_t found_ring = 16;
static_assert((found_ring & (found_ring - 1)) == 0);

constexpr bool depths_fit() {
  for (const Level& l : levels)
    if (l.depth > 255) return false;
  return true;
}
static_assert(depths_fit(), "a tree search finds more matches than a count byte holds");

struct FoundChunk {
  std::uint32_t begin;    // first position of the chunk
  std::uint32_t end;      // one past its last position
  std::uint8_t* counts;   // per position: tree matches found (the ring kept the last found_ring)
  Candidate* near;        // per position: the pair's match, then the triple's (length 0: none)
  Candidate* tree;        // per position: found_ring slots of tree matches
};

inline std::uint64_t found_bytes(std::uint32_t positions) {
  return (std::uint64_t{positions} + 7) / 8 * 8 + std::uint64_t{positions} * (2 + found_ring) * sizeof(Candidate);
}

// A chunk's room at memory (8-byte aligned, found_bytes(positions) long).
inline FoundChunk found_at(void* memory, std::uint32_t positions) {
  auto* bytes = static_cast<std::uint8_t*>(memory);
  FoundChunk c{};
  c.counts = bytes;
  bytes += (std::size_t{positions} + 7) / 8 * 8;
  c.near = reinterpret_cast<Candidate*>(bytes);
  bytes += std::size_t{positions} * 2 * sizeof(Candidate);
  c.tree = reinterpret_cast<Candidate*>(bytes);
  return c;
}

}  // namespace korvox::best
