// SPDX-License-Identifier: MIT
// The reach of a query, shared by the parse driver and every match finder:
// both sides must ask the same question at a position, or a run of
// unmatched bytes that the finder passed over alone would differ from the
// passes the driver makes.
#pragma once

#include "inline.h"

#include <cstdint>

namespace korvox {

// Positions the chain ring keeps: slots 1 to window_slots, slot 0 always 0.
inline constexpr std::uint32_t window_slots = 92160;

// Positions entered beyond the query (the look-ahead enters up to three on)
// and the second search at held bytes behind the driver's position both look
// back from points other than the newest entered position. Keeping offsets
// this far inside the ring means nearly every candidate a query reaches is
// still in the window, so the walk rarely ends at one that has left it.
inline constexpr std::uint32_t window_margin = 256;

// Longest match and farthest offset a query takes.
inline constexpr std::uint32_t match_limit = window_slots - window_margin;  // 91,904
inline constexpr std::uint32_t probe_budget = 2048;  // candidates a query examines at most

struct Match {
  std::uint32_t offset;
  std::uint32_t length;
  bool operator==(const Match&) const = default;
};

struct QueryLimits {
  std::uint32_t max_offset;
  std::uint32_t max_length;
};

// The limits of a query with `before` bytes behind it that it may refer to
// and `after` bytes from it on that a match may cover.
KORVOX_INLINE QueryLimits query_limits(std::uint32_t before, std::uint32_t after) {
  return {before < match_limit ? before : match_limit, after < match_limit ? after : match_limit};
}

// What a finder returns for the bytes that need no match: how many from the
// asked position find none, and the match found at the byte after them
// ({0, 0} when the run reached its stop instead).
struct UnmatchedRun {
  std::uint32_t count;
  Match match;
};

}  // namespace korvox
