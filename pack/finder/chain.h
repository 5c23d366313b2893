// SPDX-License-Identifier: MIT
// The chain layout: a ring of links from each position to the one before it
// with the same pair, the newest position of every pair, and the walk along
// those links.
//
// A ring slot holds two things about its position q. The low link_bits say
// how far back the previous position with q's pair lies, 0 when there is
// none that near (a candidate that far back lies beyond every offset a query
// may take, so losing it ends no walk early). Above them lie the byte after
// q's pair and the low seven bits of the byte after that: the tail that the
// walk tests a candidate by without touching the input. On binary data a
// pair recurs mostly by chance, its candidates agree in the pair alone, and
// the tail tells their exact length, 2 or 3, from the ring word that the
// walk reads for the link anyway. Positions too near the input's end for a
// tail get none; no query that weighs tails can reach them as candidates.
// The heads table is indexed by the pair as it lies in memory (first byte
// low), so that one load gives pair and tail.
//
// The helpers here are force-inlined: the front end's query and its loop
// over unmatched bytes both walk the chain with every bound in a register,
// which a call between them would spill.
#pragma once

#include "bytes.h"
#include "finder.h"
#include "format.h"
#include "inline.h"
#include "query.h"
#include "walk.h"

#include <cstddef>
#include <cstdint>

namespace korvox::finder {

constexpr std::uint32_t link_bits = 17;
constexpr std::uint32_t link_mask = (1u << link_bits) - 1;
static_assert(match_limit < link_mask, "every link a walk can follow must fit its field");

// How far ahead of a query the heads entry of a later one is prefetched, in
// positions (8 and 16 measured alike, 32 a little slower).
constexpr std::uint32_t far_ahead = 8;

// A tail as the ring keeps it, from the four bytes at a position.
KORVOX_INLINE std::uint32_t tail_of(std::uint32_t four_bytes) { return four_bytes >> 16 & 0x7FFFu; }

// The ring slot of a position q still in the window, counted from the
// position base at which the ring was last re-based.
KORVOX_INLINE std::uint32_t ring_slot(std::uint32_t q, std::uint32_t base) {
  return q > base ? q - base : q - base + window_slots;
}

// The position before q with its pair, from q's ring word; 0 when none.
KORVOX_INLINE std::uint32_t next_candidate(std::uint32_t q, std::uint32_t word) {
  const std::uint32_t back = word & link_mask;
  return back != 0 ? q - back : 0;
}

// The ring word of a position whose previous one with its pair lies back
// positions before it, from the four bytes at the position (as loaded: the
// tail's bits 16 to 30 move up by one to lie above the link).
KORVOX_INLINE std::uint32_t ring_word(std::uint32_t back, std::uint32_t four_bytes) {
  return (back <= link_mask ? back : 0) | (four_bytes << 1 & ~link_mask);
}

KORVOX_INLINE std::ptrdiff_t room_at(const Finder& s, const std::uint8_t* at) {
  return s.end - at;
}

// How many positions from at on, before end, have four bytes that all equal
// the byte at at, given that at's four do: 1 or more. Reads up to end + 2.
KORVOX_INLINE std::uint32_t run_positions(const std::uint8_t* at, const std::uint8_t* end) {
  const std::uint8_t byte = *at;
  const std::uint64_t bytes = 0x0101010101010101ull * byte;
  const std::uint8_t* q = at + 4;  // the byte that ends the next position's four
  const std::uint8_t* const q_end = end + 3;
  while (q_end - q >= 8 && load64(q) == bytes) q += 8;
  while (q < q_end && *q == byte) ++q;
  return static_cast<std::uint32_t>(q - (at + 3));
}

// Enters the positions from insert_ptr up to p. Those with four bytes left
// in the input go in with their tails, a stretch up to the ring's end at a
// time, all bounds in registers; the last three without.
void enter_positions(Finder& s, const std::uint8_t* p);

// Clears the heads table: no pair has a position yet.
void clear_heads(Finder& s);

// How far back the first rule of Walk::examine takes, over the empty match,
// a candidate whose tail differs from the query's by diff (bits of the tail
// field; the candidate at the repeat offset aside, and the length short of
// max_length): one of length 2 below class_far, where a long match of that
// length loses its code, one of length 3 below class_very_far likewise. When
// the tails agree the candidate may be longer, and any offset may count.
KORVOX_INLINE std::uint32_t taken_below(std::uint32_t diff) {
  if ((diff & 0xFFu) != 0) return format::class_far;
  if ((diff & 0x7F00u) != 0) return format::class_very_far;
  return ~0u;
}

// What the walk past differing candidates needs: the ring, the positions
// whose words have left the window (up to cut), the lowest position in
// reach and the one at the repeat offset.
struct SkipBounds {
  const std::uint32_t* ring;
  std::uint32_t base;
  std::uint32_t cut;
  std::uint32_t lowest;
  std::uint32_t repeat_q;
};

// From q on, the first candidate that agrees with p at the best length (the
// four bytes up to it, or the one byte at it: at holds origin plus that
// byte's index, want p's bytes there) or sits at the repeat offset: the only
// ones Walk::examine does not pass over. Each candidate passed costs one of
// the budget; 0 when the budget or the reach runs out first. A loop of its
// own with the bounds in locals: inside the walk's loop, beside the state of
// Walk::examine, they were read from the stack on every step.
template <bool Wide, bool AllIn>
KORVOX_INLINE std::uint32_t skip_differing(const SkipBounds& b, const std::uint8_t* at, std::uint32_t want,
                                           std::uint32_t q, std::uint32_t& budget) {
  const std::uint32_t* const ring = b.ring;
  const std::uint32_t base = b.base;
  const std::uint32_t cut = b.cut;
  const std::uint32_t lowest = b.lowest;
  const std::uint32_t repeat_q = b.repeat_q;
  std::uint32_t left = budget;
  for (;;) {
    const bool agree = Wide ? load32(at + q) == want : at[q] == want;
    if (agree || q == repeat_q) break;
    q = next_candidate(q, ring[AllIn || q > cut ? ring_slot(q, base) : 0]);
    if (--left == 0 || q < lowest) {
      q = 0;
      break;
    }
  }
  budget = left;
  return q;
}

// Where no candidate in reach can have left the window (the query lies less
// than window_slots - max_offset behind the newest entered position, as
// nearly all do), the ring words need no test for it.
template <bool Wide>
KORVOX_INLINE std::uint32_t skip_differing(const SkipBounds& b, const std::uint8_t* at, std::uint32_t want,
                                           std::uint32_t q, std::uint32_t& budget) {
  return b.lowest > b.cut ? skip_differing<Wide, true>(b, at, want, q, budget)
                          : skip_differing<Wide, false>(b, at, want, q, budget);
}

// Walks the pair's list through the ring. The tables' bounds are read once:
// the walk stores nothing, yet the compiler could not know that.
KORVOX_INLINE Match chain_walk(Finder& s, const std::uint8_t* p, std::uint32_t here, std::uint32_t max_offset,
                               std::uint32_t max_length, std::uint32_t last_offset) {
  const std::uint32_t* ring = s.chain;
  const std::uint32_t base = s.window_base;
  const std::uint32_t newest = s.insert_number;
  // The ring word of q, 0 once q has left the window (slot 0 holds 0).
  const auto word_of = [&](std::uint32_t q) {
    return ring[q + window_slots > newest ? ring_slot(q, base) : 0];
  };
  std::uint32_t q = s.heads[load16(p)];
  // Look-ahead queries may have entered positions at or after p.
  while (q >= here) q = next_candidate(q, word_of(q));
  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  if (q < lowest) return {0, 0};

  // As in skip_differing: the common case needs no window test.
  const bool all_in = lowest + window_slots > newest;
  const auto word_in_reach = [&](std::uint32_t q_in_reach) {
    return all_in ? ring[ring_slot(q_in_reach, base)] : word_of(q_in_reach);
  };

  Walk w{p, s.pos_origin, here, max_length, last_offset};
  std::uint32_t budget = probe_budget;
  // While the best is the empty match, the tails tell which candidates it
  // outweighs, where the match can run past them. Once a match is taken,
  // Walk::examine passes over the rest about as fast from the input, which
  // on data with such matches tends to be in the cache.
  if (max_length >= 4) {
    const std::uint32_t key = tail_of(load32(p));
    for (;;) {
      const std::uint32_t word = word_in_reach(q);
      const std::uint32_t offset = here - q;
      // A word of 0 is one that left the window (or a tail of two zeros).
      const bool any = word == 0 || offset == w.last_offset;
      if (any || offset < taken_below((word >> link_bits) ^ key)) {
        if (w.examine(q)) {
          s.examined += probe_budget - budget + 1;
          return w.best;
        }
        if (w.best.length != 0) {
          q = next_candidate(q, word);
          if (--budget == 0 || q < lowest) {
            s.examined += probe_budget - budget;
            return w.best;
          }
          break;
        }
      }
      q = next_candidate(q, word);
      if (--budget == 0 || q < lowest) {
        s.examined += probe_budget - budget;
        return w.best;
      }
    }
  }
  // A candidate that differs from p in the four bytes up to the best length
  // (in the byte at it, for a shorter best) is no longer than the best, and
  // only the repeat rule may take it: the same test as Walk::examine's first,
  // with p's side read once per best.
  const SkipBounds bounds{ring, base, newest > window_slots ? newest - window_slots : 0, lowest,
                          here - last_offset};
  for (;;) {
    const std::uint32_t n = w.best.length;
    q = n >= 3 ? skip_differing<true>(bounds, s.pos_origin + (n - 3), load32(p + n - 3), q, budget)
               : skip_differing<false>(bounds, s.pos_origin + n, p[n], q, budget);
    if (q == 0) break;
    if (w.examine(q)) {
      --budget;
      break;
    }
    q = next_candidate(q, word_of(q));
    if (--budget == 0 || q < lowest) break;
  }
  s.examined += probe_budget - budget;
  return w.best;
}

// Brings in the heads entry that the query far_ahead positions on reads
// first. (Prefetching the newest candidate's ring word as well, from the
// heads entry of a nearer position, measured slower.)
KORVOX_INLINE void prefetch_ahead(const Finder& s, const std::uint8_t* p) {
  if (room_at(s, p) <= static_cast<std::ptrdiff_t>(far_ahead + 1)) return;
  __builtin_prefetch(s.heads + load16(p + far_ahead));
}

}  // namespace korvox::finder
