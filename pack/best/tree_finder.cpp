// SPDX-License-Identifier: MIT
// How the finder works.
//
// The parse wants, at every position, the choice of matches an exact cost
// model can weigh: for each length the nearest offset that gives it, since
// within a length the nearer offset never costs more bits. A chain of
// earlier positions with the same leading bytes answers that only by
// walking every one of them, and on large inputs with a long reach the
// chains grow without bound. The finder therefore keeps, per hash of the
// first four bytes, a binary search tree of the earlier positions ordered
// by the bytes that follow them (the suffix of the input from there). A
// search descends from the newest position and, at each node, already knows
// how many leading bytes the node shares with the bytes sought: at least as
// many as the closer of the two bounds it has passed on its way down, one
// smaller and one larger. Each node thus costs only the comparison of the
// bytes beyond that, and the search ends at a leaf or after `depth` nodes.
//
// The same descent enters the position: the nodes it passes are split into
// the new node's smaller and larger subtrees, so the newest position is the
// root again and the tree stays ordered. Newer positions sit nearer the
// root, so the first node that gives a length is also about the nearest.
// When a node matches `nice` bytes, the new position takes over its
// subtrees and the old one leaves the tree: the two are alike as far as any
// search compares, and the nearer one is the better offset. A long run of
// one byte thus keeps a tree of one node, and entering a position in it
// costs one comparison of nice bytes.
//
// The tree has a slot per position of reach; with a reach shorter than the
// input, slots are reused in turn, and a search stops at the first node too
// far back (all below it are farther still). A match found at nice bytes is
// extended by the parse, by plain comparison as far as the bytes go: the
// format's gamma codes take lengths up to 2^32 - 1.
//
// Each tree holds only positions of one hash, so trees of different hashes
// can be entered at once, on different threads, as long as each tree gets
// its positions in order.
//
// Two or three bytes are too few for a useful tree (a tree per three bytes
// of text grows deep, and a search that stops at `depth` misses the long
// matches below), yet a two-byte match a few hundred bytes back, or a
// three-byte one a few thousand, is worth coding. Two tables of the newest
// position of every pair and of every hash of three bytes give those
// candidates, about the nearest there are, before the tree is searched.
#include "tree_finder.h"

#include <cstring>

namespace korvox::best {
namespace {

inline constexpr std::uint32_t hash_bits_min = 10;
inline constexpr std::uint32_t hash_bits_max = 22;

std::uint32_t floor_log2(std::uint32_t v) { return 31 - static_cast<std::uint32_t>(__builtin_clz(v | 1)); }

// Slots of the tree: one per position, or the reach when it is shorter:
// the level's power of two, or the smallest one above the caller's cap.
std::uint32_t slots_for(std::uint32_t length, const Level& level) {
  std::uint64_t slots = std::uint64_t{1} << level.reach_log;
  if (level.window != 0) {
    const std::uint64_t above = std::uint64_t{1} << (64 - __builtin_clzll(level.window));
    if (above < slots) slots = above;
  }
  return slots >= length ? length : static_cast<std::uint32_t>(slots);
}

std::uint32_t hash_bits_for(std::uint32_t slots) {
  const std::uint32_t bits = floor_log2(slots);
  return bits < hash_bits_min ? hash_bits_min : bits > hash_bits_max ? hash_bits_max : bits;
}

// The node of position node - 1 (0: none), and its bytes, asked for by
// address alone: a prefetch of a node that is not there reads nothing.
KORVOX_INLINE void prefetch_node(const TreeFinder& f, std::uint32_t node) {
  const std::uint32_t slot = (node - 1) & f.slot_mask;
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(f.tree) + 8 * std::uintptr_t{slot}));
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(f.source) + (node - 1)));
}

}  // namespace

std::uint32_t tree_enter(TreeFinder& f, std::uint32_t pos, std::uint32_t h, Candidate* ring, std::uint32_t ring_mask,
                         TreeHint& hint) {
  const std::uint8_t* p = f.source + pos;
  if (f.length - pos < 4) return 0;
  const std::uint32_t avail = f.length - pos;
  const std::uint32_t limit = avail < f.nice ? avail : f.nice;
  std::uint32_t count = 0;
  std::uint32_t best = 1;
  std::uint32_t node = f.heads[h];
  f.heads[h] = pos + 1;
  std::uint32_t* const links = f.tree + 2 * std::size_t{pos & f.slot_mask};
  std::uint32_t* smaller = links;
  std::uint32_t* larger = links + 1;
  std::uint32_t smaller_length = 0, larger_length = 0;
  for (std::uint32_t left = f.depth;; --left) {
    const std::uint32_t offset = pos - (node - 1);
    if (node == 0 || offset > f.reach || left == 0) {
      *smaller = 0;
      *larger = 0;
      break;
    }
    std::uint32_t* const children = f.tree + 2 * std::size_t{(node - 1) & f.slot_mask};
    std::uint32_t known = smaller_length < larger_length ? smaller_length : larger_length;
    if (offset == hint.offset && pos == hint.pos + 1 && hint.length > known + 1) {
      known = hint.length - 1;
    } else {
      // The next node is one of the two children: both are fetched while
      // this node's bytes are compared (unless the hint tells that they
      // match far, and the search most likely ends here).
      prefetch_node(f, children[0]);
      prefetch_node(f, children[1]);
    }
    const std::uint32_t n = match_length(p, p - offset, known, limit);
    if (n > best) {
      best = n;
      ring[count++ & ring_mask] = {n, offset};
    }
    if (n == limit) {
      *smaller = children[0];
      *larger = children[1];
      hint = {pos, offset, n};
      return count;
    }
    if ((p - offset)[n] < p[n]) {
      *smaller = node;
      smaller = children + 1;
      node = children[1];
      smaller_length = n;
    } else {
      *larger = node;
      larger = children;
      node = children[0];
      larger_length = n;
    }
  }
  hint = count != 0 ? TreeHint{pos, ring[(count - 1) & ring_mask].offset, best} : TreeHint{};
  return count;
}


// Slots the tree array holds: with spare ones (twice the reach), a search
// that trails the position entered farthest by less than the reach still
// finds its nodes whole; offsets stay within the reach all the same.
std::uint32_t tree_slots_for(std::uint32_t length, const Level& level, bool spare) {
  const std::uint32_t slots = slots_for(length, level);
  if (!spare || slots == length) return slots;
  return std::uint64_t{slots} * 2 >= length ? length : slots * 2;
}

std::uint32_t tree_reach_slots(std::uint32_t length, const Level& level) { return slots_for(length, level); }

std::uint64_t tree_finder_bytes(std::uint32_t length, const Level& level, bool spare) {
  const std::uint32_t slots = slots_for(length, level);
  return (std::uint64_t{1} << hash_bits_for(slots)) * 4 + std::uint64_t{pair_count + triple_count} * 4 +
         std::uint64_t{tree_slots_for(length, level, spare)} * 8;
}

void tree_finder_init(TreeFinder& f, void* memory, const std::uint8_t* source, std::uint32_t length,
                      const Level& level, bool spare) {
  const std::uint32_t slots = slots_for(length, level);
  const std::uint32_t tree_slots = tree_slots_for(length, level, spare);
  const std::uint32_t bits = hash_bits_for(slots);
  auto* words = static_cast<std::uint32_t*>(memory);
  f.source = source;
  f.length = length;
  f.heads = words;
  f.pairs = f.heads + (std::size_t{1} << bits);
  f.triples = f.pairs + pair_count;
  f.tree = f.triples + triple_count;
  f.hash_shift = 32 - bits;
  f.slot_mask = tree_slots == length ? 0xFFFFFFFFu : tree_slots - 1;
  // A slot is reused by the position `slots` later: offsets stay below.
  f.reach = slots == length ? length : slots - 1;
  if (level.window != 0 && level.window < f.reach) f.reach = level.window;
  f.depth = level.depth;
  f.nice = level.nice;
  std::memset(f.heads, 0, ((std::size_t{1} << bits) + pair_count + triple_count) * sizeof(std::uint32_t));
  Candidate none[1];
  TreeHint hint{};
  if (length >= 2) pair_enter(f, 0, pair_key(f, 0));
  if (length >= 3) triple_enter(f, 0, triple_key(f, 0));
  if (length >= 4) tree_enter(f, 0, tree_hash(f, 0), none, 0, hint);
}

}  // namespace korvox::best
