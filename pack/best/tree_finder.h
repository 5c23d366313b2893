// SPDX-License-Identifier: MIT
// The match finder of the optimal-parse mode: every useful match at a
// position, shortest first, from a binary tree of the earlier positions.
#pragma once

#include "levels.h"

#include "bytes.h"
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
  std::uint32_t reach;      // farthest offset: the tree's, or the caller's cap when nearer
  std::uint32_t depth;      // nodes a search visits at most
  std::uint32_t nice;       // compares stop at this length
};

// Slots of the finder's tree for an input of length bytes: the input's
// length, or fewer when the reach is shorter (slots then are reused).
std::uint32_t tree_reach_slots(std::uint32_t length, const Level& level);

// Bytes of memory the finder's tables take for an input of length bytes;
// spare asks for the tree's spare slots, which let tree_enter run on many
// threads at once.
std::uint64_t tree_finder_bytes(std::uint32_t length, const Level& level, bool spare);

// Lays the tables out in memory (8-byte aligned, tree_finder_bytes long),
// clears the heads and enters position 0.
void tree_finder_init(TreeFinder& f, void* memory, const std::uint8_t* source, std::uint32_t length,
                      const Level& level, bool spare);

// Every position from 1 on is entered in turn into each of the three
// tables below; each call gives the matches its table knows, none longer
// than nice nor reaching past the input. A search that reaches nice bytes
// stops there: the parse extends the match. Each table is a set of lists,
// one per key: positions of one key go into their list in order, those of
// different keys in any order, or at once, on different threads.

// The pair's and the triple's matches are compared up to these lengths
// only (one word beyond the bytes the key tells): one that reaches it is
// compared further by the parse, which asks only at the positions it
// weighs. In long repeats most positions lie inside a match the parse has
// taken.
inline constexpr std::uint32_t pair_cap = 10;
inline constexpr std::uint32_t triple_cap = 8;

inline constexpr std::uint32_t triple_bits = 16;
inline constexpr std::uint32_t triple_count = 1u << triple_bits;
inline constexpr std::uint32_t triple_shift = 32 - triple_bits;

KORVOX_INLINE std::uint32_t near_limit(const TreeFinder& f, std::uint32_t pos, std::uint32_t cap) {
  const std::uint32_t avail = f.length - pos;
  return avail < cap ? avail : cap;
}

// Makes pos the newest position of its key in table (newest position + 1,
// 0 for none) and gives the one it replaces, where it lies within reach,
// with the length it gives: counted on from known bytes that the key
// already shows equal, up to cap.
KORVOX_INLINE Candidate near_enter(TreeFinder& f, std::uint32_t* table, std::uint32_t pos, std::uint32_t key,
                                   std::uint32_t known, std::uint32_t cap) {
  const std::uint32_t near = table[key];
  table[key] = pos + 1;
  if (near == 0 || pos - (near - 1) > f.reach) return {0, 0};
  const std::uint32_t offset = pos - (near - 1);
  const std::uint8_t* p = f.source + pos;
  return {match_length(p, p - offset, known, near_limit(f, pos, cap)), offset};
}

// The key of the two bytes at pos (at least two before the input's end),
// and the nearest earlier position with the same two; length 0 if none.
KORVOX_INLINE std::uint32_t pair_key(const TreeFinder& f, std::uint32_t pos) {
  return std::uint32_t{f.source[pos]} | std::uint32_t{f.source[pos + 1]} << 8;
}

KORVOX_INLINE Candidate pair_enter(TreeFinder& f, std::uint32_t pos, std::uint32_t key) {
  return near_enter(f, f.pairs, pos, key, 2, pair_cap);
}

// The hash of the three bytes at pos (at least three before the end), and
// the nearest earlier position with the same hash, with the length it gives
// (which may be 0 or 1 on a collision).
KORVOX_INLINE std::uint32_t triple_key(const TreeFinder& f, std::uint32_t pos) {
  const std::uint8_t* p = f.source + pos;
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  return (v * 2654435761u) >> triple_shift;
}

KORVOX_INLINE Candidate triple_enter(TreeFinder& f, std::uint32_t pos, std::uint32_t key) {
  return near_enter(f, f.triples, pos, key, 0, triple_cap);
}

// The hash of four bytes at pos (at least four before the end) that picks
// its tree.
KORVOX_INLINE std::uint32_t tree_hash(const TreeFinder& f, std::uint32_t pos) {
  std::uint32_t v;
  std::memcpy(&v, f.source + pos, 4);
  return (v * 2654435761u) >> f.hash_shift;
}

KORVOX_INLINE void pair_prefetch(const TreeFinder& f, std::uint32_t key) { __builtin_prefetch(f.pairs + key); }
KORVOX_INLINE void triple_prefetch(const TreeFinder& f, std::uint32_t key) { __builtin_prefetch(f.triples + key); }

// Asks for the root of the tree of hash h, and for the root's node and
// bytes once it is known: a walk soon to come finds them in the cache.
KORVOX_INLINE void tree_prefetch_head(const TreeFinder& f, std::uint32_t h) { __builtin_prefetch(f.heads + h); }
KORVOX_INLINE void tree_prefetch_root(const TreeFinder& f, std::uint32_t h) {
  const std::uint32_t node = f.heads[h];
  if (node == 0) return;
  __builtin_prefetch(f.tree + 2 * std::size_t{(node - 1) & f.slot_mask});
  __builtin_prefetch(f.source + (node - 1));
}

// The longest match the last search found: at pos, length bytes at offset.
// The position after it shares at least length - 1 bytes with the same
// offset, which its search then need not compare again: in a run of one
// byte, or of a short period, every search meets that node first and
// compares nice bytes with it. Each caller that enters positions in order
// keeps its own.
struct TreeHint {
  std::uint32_t pos = 0;
  std::uint32_t offset = 0;  // 0: none
  std::uint32_t length = 0;
};

// Enters pos into the tree of hash h and finds the matches on the way down,
// each longer (from 2 bytes) and no nearer than the one before.
// Returns how many it found; the i-th goes to ring[i & ring_mask], so the
// ring keeps the longest ring_mask + 1 of them. hint is the caller's, from
// its search before, and gets this one's.
std::uint32_t tree_enter(TreeFinder& f, std::uint32_t pos, std::uint32_t h, Candidate* ring, std::uint32_t ring_mask,
                         TreeHint& hint);

}  // namespace korvox::best
