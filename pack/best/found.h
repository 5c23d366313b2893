// SPDX-License-Identifier: MIT
// The matches the finder gave for one chunk of the input, kept until the
// chunk is parsed. The finder runs ahead of the parse, so that chunks can be
// parsed on other threads while it goes on; each position has fixed room
// for its count, its index and the pair's and triple's matches, and each
// share of the finder its own blocks of the pool for the tree's, so that
// the finder's tables for different hashes can fill them at once.
#pragma once

#include "levels.h"
#include "tree_finder.h"

#include "inline.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
  std::uint8_t* counts;   // per position: tree matches found (the last found_ring of them kept)
  Candidate* near;        // per position: the pair's match, then the triple's (length 0: none)
  std::uint32_t* first;   // per position: where in pool its kept tree matches begin, in the order found
  Candidate* pool;        // the kept tree matches, in blocks that each share of the finder takes
};

// Tree matches a share takes room for at a time. The matches are kept
// packed, not in room for found_ring per position: most positions have
// far fewer, and a chunk's room then touched three times the memory, whose
// first use costs the system a page fault each 4 KiB; on many threads at
// once the faults wait for each other (on a 340 KB input, 60% of the time
// of 11 threads went to the system's lock).
inline constexpr std::uint32_t found_block = 1024;

// Matches the pool holds: every position's found_ring, the part of each
// block a share may leave empty (less than found_ring), and one block
// left part empty by each share, of 16 at most.
inline std::uint64_t found_pool(std::uint32_t positions) {
  const std::uint64_t kept = std::uint64_t{positions} * found_ring;
  return (kept / (found_block - found_ring) + 1 + 16) * found_block;
}

inline std::uint64_t found_bytes(std::uint32_t positions) {
  return (std::uint64_t{positions} + 7) / 8 * 8 + (std::uint64_t{positions} + 1) / 2 * 8 +
         std::uint64_t{positions} * 2 * sizeof(Candidate) + found_pool(positions) * sizeof(Candidate);
}

// A chunk's room at memory (8-byte aligned, found_bytes(positions) long).
inline FoundChunk found_at(void* memory, std::uint32_t positions) {
  auto* bytes = static_cast<std::uint8_t*>(memory);
  FoundChunk c{};
  c.counts = bytes;
  bytes += (std::size_t{positions} + 7) / 8 * 8;
  c.first = reinterpret_cast<std::uint32_t*>(bytes);
  bytes += (std::size_t{positions} + 1) / 2 * 8;
  c.near = reinterpret_cast<Candidate*>(bytes);
  bytes += std::size_t{positions} * 2 * sizeof(Candidate);
  c.pool = reinterpret_cast<Candidate*>(bytes);
  return c;
}

// Where a share of the finder puts the tree matches of its positions: the
// next free one of its block, and the block's end.
struct PoolCursor {
  std::uint32_t next = 0;
  std::uint32_t end = 0;
};

// Room for found_ring matches at the cursor; used counts what the chunk's
// shares have taken of its pool, and is shared by them.
KORVOX_INLINE Candidate* found_room(const FoundChunk& f, PoolCursor& cursor, std::uint32_t* used) {
  if (cursor.end - cursor.next < found_ring) {
    cursor.next = std::atomic_ref<std::uint32_t>(*used).fetch_add(found_block, std::memory_order_relaxed);
    cursor.end = cursor.next + found_block;
  }
  return f.pool + cursor.next;
}

// Keeps the count matches tree_enter put in the ring at the cursor, the
// last found_ring of them in the order found, for position i.
KORVOX_INLINE void found_keep(const FoundChunk& f, PoolCursor& cursor, std::size_t i, std::uint32_t count) {
  Candidate* ring = f.pool + cursor.next;
  f.counts[i] = static_cast<std::uint8_t>(count);
  f.first[i] = cursor.next;
  if (count > found_ring) {
    Candidate in_order[found_ring];
    for (std::uint32_t j = 0; j < found_ring; ++j) in_order[j] = ring[(count - found_ring + j) & (found_ring - 1)];
    std::memcpy(ring, in_order, sizeof in_order);
    count = found_ring;
  }
  cursor.next += count;
}

}  // namespace korvox::best
