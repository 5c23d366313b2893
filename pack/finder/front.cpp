// SPDX-License-Identifier: MIT
// The finder's front end: entering positions up to a query, choosing the
// layout's walk for it, and the loop over bytes that find no match.
//
// On binary and compressed data most positions find no match, and the
// driver would spend a pass, a query and its setup on each. So the finder
// answers for a whole run at once: unmatched_run runs the chain
// layout's query for position after position in one loop (lean_run), its
// bounds in registers, entering each position as it goes, and stops at the
// first that finds a match, at the driver's stop, or where the loop's
// assumptions end (a weighing of the layout is due, the input's end is
// near, the layout is sorted); then it goes on query by query. It returns
// only a count and the match that ended the run: the driver codes the
// bytes itself.
#include "finder.h"

#include "bytes.h"
#include "chain.h"
#include "policy.h"
#include "sorted_layout.h"
#include "sorted_walk.h"
#include "walk.h"
#include "work_memory.h"

namespace korvox {

using namespace finder;

namespace {

// Moves the entered positions on to p: in the chain layout they go into the
// tables, in the sorted layout (which holds them already) only the count.
KORVOX_INLINE void enter_up_to(Finder& s, const std::uint8_t* p) {
  if (s.insert_ptr >= p) return;
  if (s.layout == Layout::chain) {
    // A single position with its tail, short of the ring's end, as the
    // driver's look-ahead queries mostly ask for: entered as
    // enter_positions would, without its setup.
    const std::uint8_t* at = s.insert_ptr;
    const std::uint32_t x = s.insert_number;
    const std::uint32_t base = s.window_base;
    if (p - at == 1 && room_at(s, at) > 3 && x - base < window_slots) {
      const std::uint32_t four = load32(at);
      std::uint32_t& head = s.heads[four & 0xFFFFu];
      s.chain[x - base] = ring_word(x - head, four);
      head = x;
      s.insert_number = x + 1;
      s.insert_ptr = p;
      return;
    }
    enter_positions(s, p);
    return;
  }
  s.insert_number += static_cast<std::uint32_t>(p - s.insert_ptr);
  s.insert_ptr = p;
  s.window_base = window_slots * ((s.insert_number - 1) / window_slots);
}

// The pair's candidates found by reading the input backwards from p: for
// queries below what the tables describe (a finder started far in, bytes
// held far behind when the layout was rebuilt) or past the sorted block at
// the input's end, where the layout is not moved on any more. Slower, but
// the same candidates in the same order.
Match scan_walk(Finder& s, Walk& w, std::uint32_t max_offset) {
  const std::uint32_t pair = pair_word(w.p);
  const std::uint32_t lowest = w.here > max_offset ? w.here - max_offset : 1;
  const std::uint32_t cut = s.insert_number > window_slots ? s.insert_number - window_slots : 0;
  std::uint32_t budget = probe_budget;
  for (std::uint32_t q = w.here - 1; q >= lowest; --q) {
    if (pair_word(w.origin + q) != pair) continue;
    if (w.examine(q) || q <= cut || --budget == 0) break;
  }
  return w.best;
}

}  // namespace

void finder_init(Finder& s, void* work, const std::uint8_t* source, const std::uint8_t* end) {
  auto* base = static_cast<std::uint8_t*>(work);
  s = Finder{};
  s.chain = reinterpret_cast<std::uint32_t*>(base + work::ring_offset);
  s.heads = reinterpret_cast<std::uint32_t*>(base + work::heads_offset);
  clear_heads(s);
  s.insert_ptr = source;
  s.insert_number = 1;
  s.window_base = 0;
  s.chain[0] = 0;
  s.pos_origin = source - 1;
  s.end = end;
  s.period_end = first_period;
}

void finder_init_at(Finder& s, void* work, const std::uint8_t* source, const std::uint8_t* end,
                    std::uint32_t from) {
  finder_init(s, work, source, end);
  if (from <= 1) return;
  s.insert_number = from;
  s.insert_ptr = s.pos_origin + from;
  s.window_base = window_slots * ((from - 1) / window_slots);
  s.valid_from = from;
  s.period_start = from;
  s.period_end = from + first_period;
}

Match find_match(Finder& s, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset) {
  const auto here = static_cast<std::uint32_t>(p - s.pos_origin);
  if (here >= s.period_end) {
    enter_up_to(s, p);
    weigh_layout(s, here);
  }
  enter_up_to(s, p);

  const std::uint32_t max_offset = limits.max_offset;
  const std::uint32_t max_length = limits.max_length;
  if (max_length <= 1) return {0, 0};

  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  if (s.layout == Layout::chain && lowest >= s.valid_from) {
    prefetch_ahead(s, p);
    return chain_walk(s, p, here, max_offset, max_length, last_offset);
  }
  Walk w{p, s.pos_origin, here, max_length, last_offset};
  if (lowest < s.valid_from) return scan_walk(s, w, max_offset);
  if (here >= s.sorted_hi) return scan_walk(s, w, max_offset);
  return sorted_walk(s, w, max_offset);
}

namespace {

// The last index from index on (exclusive) up to which the lean loop below
// may run: the chain layout, positions entered up to p exactly, no weighing
// due, tails in for every candidate and room ahead for the prefetch.
KORVOX_INLINE std::uint32_t lean_stop(Finder& s, const std::uint8_t* p, std::uint32_t index,
                                      std::uint32_t stop, std::uint32_t length) {
  const Finder& f = s;
  if (f.layout == Layout::sorted) return index;
  enter_up_to(s, p);  // as the query would
  if (s.insert_ptr != p) return index;
  const std::uint32_t lowest = index > match_limit ? index + 1 - match_limit : 1;
  if (lowest < f.valid_from) return index;
  std::uint32_t last = stop;
  if (f.period_end - 1 < last) last = f.period_end - 1;  // the query at index is due to weigh at period_end - 1
  if (length < far_ahead + 2) return index;
  if (length - far_ahead - 2 < last) last = length - far_ahead - 2;
  return last > index ? last : index;
}

// Queries the bytes at index up to last while nothing can be found. A query
// in the chain layout right behind the positions entered, with the empty
// match as its best, only needs the candidates that the empty match does
// not outweigh: length 2 below class_far, length 3 below
// class_very_far, the repeat offset and any that may be longer. Their tails
// tell them apart, and the walk, the window and the entering of the position
// are done here with every bound in a register; a query that meets such a
// candidate is answered by chain_walk. Its heads entry is the one that
// entering the position updates. Candidates never leave the window here:
// entered positions end right before the query, and the window reaches
// window_slots - match_limit beyond the farthest offset. True when a match
// was found at index (in m).
KORVOX_INLINE bool lean_run(Finder& s, const std::uint8_t*& at, const std::uint8_t* last, std::uint32_t length,
                            std::uint32_t last_offset, Match& m) {
  std::uint32_t* const ring = s.chain;
  std::uint32_t* const heads = s.heads;
  const std::uint8_t* const origin = s.pos_origin;
  std::uint32_t base = s.window_base;
  const std::uint8_t* p = at;
  bool found = false;
  for (; p < last; ++p) {
    __builtin_prefetch(heads + load16(p + far_ahead));
    const auto x = static_cast<std::uint32_t>(p - origin);  // p's position: the first not entered
    const std::uint32_t four = load32(p);
    std::uint32_t& head = heads[four & 0xFFFFu];
    const std::uint32_t newest = head;
    const std::uint32_t lowest = x > match_limit + 1 ? x - match_limit : 1;
    if (newest >= lowest) {
      const std::uint32_t key = tail_of(four);
      std::uint32_t q = newest;
      std::uint32_t count = 0;
      bool weigh = false;
      do {
        ++count;
        const std::uint32_t word = ring[ring_slot(q, base)];
        const std::uint32_t offset = x - q;
        if (offset < taken_below((word >> link_bits) ^ key) || offset == last_offset) {
          weigh = true;
          break;
        }
        const std::uint32_t back = word & link_mask;
        if (back == 0) break;
        q -= back;
      } while (count < probe_budget && q >= lowest);
      if (weigh) {
        s.insert_number = x;
        s.window_base = base;
        s.insert_ptr = p;
        const std::uint32_t index = x - 1;
        const QueryLimits limits = query_limits(index, length - index);
        m = chain_walk(s, p, x, limits.max_offset, limits.max_length, last_offset);
        if (m.length >= 2) {
          found = true;
          break;
        }
      } else {
        s.examined += count;
      }
    }
    ring[x - base] = ring_word(x - newest, four);
    head = x;
    if (x + 1 - base > window_slots) base = x;
  }
  s.insert_number = static_cast<std::uint32_t>(p - origin);
  s.window_base = base;
  s.insert_ptr = p;
  at = p;
  return found;
}

}  // namespace

UnmatchedRun unmatched_run(Finder& s, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset) {
  const std::uint32_t from = index;
  while (index < stop) {
    const std::uint32_t last = lean_stop(s, p, index, stop, length);
    if (last > index) {
      const std::uint8_t* const run_from = p;
      Match m{0, 0};
      const bool found = lean_run(s, p, p + (last - index), length, last_offset, m);
      index += static_cast<std::uint32_t>(p - run_from);
      if (found) return {index - from, m};
      continue;
    }
    const Match m = find_match(s, p, query_limits(index, length - index), last_offset);
    if (m.length >= 2) return {index - from, m};
    ++index;
    ++p;
  }
  return {index - from, {0, 0}};
}

}  // namespace korvox
