// SPDX-License-Identifier: MIT
// The plain match finder.
//
// Every position is linked to the previous position that starts with the
// same two bytes: heads holds the most recent one of each pair, and the ring
// `chain` holds, in the slot of each position, the one before it. Positions
// are entered lazily, when a query reaches past them, in increasing order.
// The ring has window_slots slots counted from window_base; when it is full,
// window_base moves on and the oldest links are overwritten, so a link from a
// position that has left the window is never followed (chain_slot gives 0).
//
// A query walks the chain from the most recent candidate backwards, at most
// probe_budget of them, testing each byte by byte, and keeps the best by the
// rules of acceptance that every finder shares (finder/walk.h). What this
// finder holds the shipped one to is which candidates a query sees, in
// which order, and how long each match runs; the rules themselves are held
// to the golden streams.
#include "plain_finder.h"

#include "cost.h"
#include "driver.h"
#include "finder/walk.h"

#include <cstring>

namespace korvox::reference {
namespace {

KORVOX_INLINE std::uint32_t& head_of(const PlainFinder& s, const std::uint8_t* p) {
  return s.heads[std::uint32_t{p[0]} * 256 + p[1]];
}

KORVOX_INLINE std::uint32_t chain_slot(const PlainFinder& s, std::uint32_t q) {
  if (q + window_slots <= s.insert_number) return 0;
  if (q > s.window_base) return q - s.window_base;
  return q - s.window_base + window_slots;
}

KORVOX_INLINE void enter_position(PlainFinder& s) {
  const std::uint32_t slot = s.insert_number - s.window_base;
  std::uint32_t& head = head_of(s, s.insert_ptr);
  s.chain[slot] = head;
  head = s.insert_number;
  ++s.insert_number;
  ++s.insert_ptr;
  if (s.insert_number - s.window_base > window_slots) s.window_base = s.insert_number - 1;
}

}  // namespace

void finder_init(PlainFinder& s, void* work, const std::uint8_t* source) {
  auto* base = static_cast<std::uint8_t*>(work);
  s.chain = reinterpret_cast<std::uint32_t*>(base);
  s.heads = reinterpret_cast<std::uint32_t*>(base + (window_slots + 1) * 4);
  std::memset(s.heads, 0, 65536 * sizeof(std::uint32_t));
  s.insert_ptr = source;
  s.insert_number = 1;
  s.window_base = 0;
  s.chain[0] = 0;
  s.pos_origin = source - 1;
}

Match find_match(PlainFinder& s, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset) {
  while (s.insert_ptr < p) enter_position(s);

  const std::uint32_t max_length = limits.max_length;
  if (max_length <= 1) return {0, 0};
  const auto here = static_cast<std::uint32_t>(p - s.pos_origin);
  std::uint32_t q = head_of(s, p);
  // Look-ahead queries may have entered positions at or after p.
  while (q != 0 && q >= here) q = s.chain[chain_slot(s, q)];
  if (q == 0) return {0, 0};

  Match best{0, 0};
  std::int32_t best_cost = empty_match_cost;
  std::uint32_t budget = probe_budget;
  for (;;) {
    const std::uint32_t offset = here - q;
    if (offset > limits.max_offset) break;
    const std::uint8_t* cand = s.pos_origin + q;
    if (cand[best.length] == p[best.length] || offset == last_offset) {
      std::uint32_t length = 2;
      while (length < max_length && cand[length] == p[length]) ++length;
      if (finder::accept_candidate(best, best_cost, last_offset, offset, length, max_length)) break;
    }
    q = s.chain[chain_slot(s, q)];
    if (--budget == 0 || q == 0) break;
  }
  return best;
}

UnmatchedRun unmatched_run(PlainFinder& s, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset) {
  return unmatched_by_queries(s, p, index, stop, length, last_offset);
}

}  // namespace korvox::reference
