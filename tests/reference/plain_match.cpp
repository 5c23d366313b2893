// SPDX-License-Identifier: MIT
// The match finder.
//
// Every position is linked to the previous position that starts with the
// same two bytes: heads[b0][b1] holds the most recent one, and the ring
// `chain` holds, in the slot of each position, the one before it. Positions
// are entered lazily, when a query reaches past them, in increasing order.
// The ring has window_slots slots counted from window_base; when it is full,
// window_base moves on and the oldest links are overwritten, so a link from a
// position that has left the window is never followed (chain_slot gives 0).
//
// A query walks the chain from the most recent candidate backwards, at most
// probe_budget of them, and keeps the best by two rules: a longer match must
// be longer by more than a share of its extra cost, and a match at the repeat
// offset may replace a longer one when it is cheap enough.
#include "plain_match.h"

#include "plain_cost.h"

#include <cstring>

namespace korvox::reference {
namespace {

// Byte offsets of the tables in the work memory.
constexpr std::uint32_t heads_offset = 368664;

KORVOX_INLINE std::uint32_t chain_slot(const PackerState& s, std::uint32_t q) {
  if (q + window_slots <= s.insert_number) return 0;
  if (q > s.window_base) return q - s.window_base;
  return q - s.window_base + window_slots;
}

KORVOX_INLINE void enter_position(PackerState& s) {
  const std::uint32_t slot = s.insert_number - s.window_base;
  std::uint32_t& head = s.heads[s.insert_ptr[0]][s.insert_ptr[1]];
  s.chain[slot] = head;
  head = s.insert_number;
  ++s.insert_number;
  ++s.insert_ptr;
  if (s.insert_number - s.window_base > window_slots) s.window_base = s.insert_number - 1;
}

}  // namespace

void match_init(PackerState& s, void* work, const std::uint8_t* source) {
  auto* base = static_cast<std::uint8_t*>(work);
  s.chain = reinterpret_cast<std::uint32_t*>(base);
  for (std::uint32_t r = 0; r < 256; ++r) {
    s.heads[r] = reinterpret_cast<std::uint32_t*>(base + heads_offset + 1024 * r);
    std::memset(s.heads[r], 0, 256 * sizeof(std::uint32_t));
  }
  s.insert_ptr = source;
  s.insert_number = 1;
  s.window_base = 0;
  s.chain[0] = 0;
}

Match find_match(PackerState& s, const std::uint8_t* p, std::uint32_t max_offset,
                 std::uint32_t max_length) {
  while (s.insert_ptr < p) enter_position(s);

  if (max_length > match_limit) {
    max_length = match_limit;
  } else if (max_length <= 1) {
    return {0, 0};
  }
  const auto here = static_cast<std::uint32_t>(p - s.pos_origin);
  std::uint32_t q = s.heads[p[0]][p[1]];
  if (q == 0) return {0, 0};
  // Look-ahead queries may have entered positions at or after p.
  while (q != 0 && q >= here) q = s.chain[chain_slot(s, q)];
  if (max_offset > match_limit) max_offset = match_limit;
  if (q == 0) return {0, 0};

  Match best{0, 0};
  std::int32_t best_cost = 5;  // match_cost of the empty match
  std::uint32_t budget = probe_budget;
  for (;;) {
    const std::uint32_t offset = here - q;
    if (offset > max_offset) break;
    const std::uint8_t* cand = s.pos_origin + q;
    if (cand[best.length] == p[best.length] || offset == s.last_offset) {
      std::uint32_t length = 2;
      while (length < max_length && cand[length] == p[length]) ++length;
      if (length == max_length) {
        best = {offset, length};
        break;
      }
      bool taken = false;
      if (length > best.length) {
        const std::int32_t cost = match_cost(s, offset, length);
        const std::int32_t t = (2 * (cost - best_cost)) / 13;
        if (length > best.length + static_cast<std::uint32_t>(t)) {
          best = {offset, length};
          best_cost = cost;
          taken = true;
        }
      }
      if (!taken && offset == s.last_offset) {
        const std::int32_t cost = match_cost(s, offset, length);
        const std::int32_t u = (best_cost - cost) / 6;
        if (length + static_cast<std::uint32_t>(u) >= best.length) {
          best = {offset, length};
          best_cost = cost;
        }
      }
    }
    q = s.chain[chain_slot(s, q)];
    if (--budget == 0 || q == 0) break;
  }
  return best;
}

}  // namespace korvox::reference
