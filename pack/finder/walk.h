// SPDX-License-Identifier: MIT
// One query's walk over its candidates: the rules of acceptance.
//
// What it answers. Every position is linked to the earlier positions that
// start with the same two bytes (its pair). A query walks those candidates
// from the most recent backwards, at most probe_budget of them and none
// farther than max_offset, and keeps the best by two rules: a longer match
// must be longer by more than a share of its extra cost, and a match at the
// repeat offset may replace a longer one when it is cheap enough. The
// candidates a query sees are fixed by the input alone (the pair positions
// before it, newest first); only one detail depends on how far positions
// have been entered: a candidate that has left the window of window_slots
// positions behind the newest entered one is still examined, but the walk
// ends there, since its link in the ring may already belong to a newer
// position.
//
// Every layout feeds the candidates to one Walk, which applies the rules of
// acceptance exactly as the plain walk does; the layouts differ only in how
// they skip candidates that provably cannot change the result.
// The rules of acceptance belong to the parse, not to the finder: the
// streams depend on them, and a faster finder keeps them as they are.
#pragma once

#include "bytes.h"
#include "cost.h"
#include "inline.h"
#include "query.h"
#include "tuning.h"

#include <cstdint>

namespace korvox::finder {

// The rules of acceptance, for a candidate offset back whose match with the
// query runs length bytes: one that reaches max_length ends the search (true);
// a longer one must be longer by more than a share of the bits it costs
// beyond the best; one at the repeat offset may replace a longer best when
// it falls short by no more than a share of the bits it saves. Every finder
// applies these to its candidates, most recent first.
KORVOX_INLINE bool accept_candidate(Match& best, std::int32_t& best_cost, std::uint32_t last_offset,
                                    std::uint32_t offset, std::uint32_t length, std::uint32_t max_length) {
  if (length == max_length) {
    best = {offset, length};
    return true;
  }
  if (length > best.length) {
    const std::int32_t cost = match_cost(last_offset, offset, length);
    const std::int32_t t = tuning::share_of(cost - best_cost, tuning::longer_pays);
    if (length > best.length + static_cast<std::uint32_t>(t)) {
      best = {offset, length};
      best_cost = cost;
      return false;
    }
  }
  if (offset == last_offset) {
    const std::int32_t cost = match_cost(last_offset, offset, length);
    const std::int32_t u = tuning::share_of(best_cost - cost, tuning::repeat_pays);
    if (length + static_cast<std::uint32_t>(u) >= best.length) {
      best = {offset, length};
      best_cost = cost;
    }
  }
  return false;
}

// One query's walk: the rules of acceptance applied to candidates fed most
// recent first. examine() returns true when the search is over.
struct Walk {
  const std::uint8_t* p;
  const std::uint8_t* origin;  // position n is origin + n
  std::uint32_t here;          // position of p
  std::uint32_t max_length;
  std::uint32_t last_offset;
  Match best{0, 0};
  std::int32_t best_cost = empty_match_cost;

  // A candidate whose bytes differ from p's somewhere in the last four up to
  // the best length is no longer than the best, and so changes nothing
  // unless it sits at the repeat offset. With a shorter best the one byte
  // at the best length decides, as the plain quick test does.
  KORVOX_INLINE bool may_improve(const std::uint8_t* cand) const {
    const std::uint32_t n = best.length;
    if (n >= 3) return load32(cand + n - 3) == load32(p + n - 3);
    return cand[n] == p[n];
  }

  KORVOX_INLINE bool examine(std::uint32_t q) {
    const std::uint32_t offset = here - q;
    const std::uint8_t* cand = origin + q;
    if (!may_improve(cand) && offset != last_offset) return false;
    return accept_candidate(best, best_cost, last_offset, offset, match_length(cand, p, 2, max_length), max_length);
  }
};

}  // namespace korvox::finder
