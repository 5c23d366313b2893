// SPDX-License-Identifier: MIT
// The levels of the optimal-parse mode, in one table: what each spends on
// searching and on keeping alternatives, and how far back it looks. Level 1
// is the fastest, level 9 makes the smallest streams.
#pragma once

#include <cstdint>

namespace korvox::best {

struct Level {
  // Reach of the match finder as a power of two. The finder's tree costs 8
  // bytes per position of reach, so the reach bounds the work memory
  // whatever the input's length: 2^27 positions, 1 GiB, at the top.
  std::uint32_t reach_log;
  // Tree nodes a search visits at most: beyond them, older matches are
  // given up. A run of one byte leaves a chain of one node a position in
  // its tree, which a search after it walks: the top level goes deep
  // enough to pass runs of a few hundred bytes (at 128 it lost to the
  // exact packer on most inputs made of such runs, at 255 on few).
  std::uint32_t depth;
  // A match this long is taken at once, without weighing what else could
  // start inside it; the tree compares no further than this either, and
  // keeps only the nearest of the positions that match this far, so a
  // short one gives up longer matches farther back: at 24 the fastest
  // level packed text with long repeated lines (400 KB of XML) 9% larger
  // than the exact packer, at 64 3% smaller, for about 5% of its time.
  std::uint32_t nice;
  // Arrivals kept per position, each with another last offset (at most 4).
  // Past three they buy little: on the golden inputs, eight at the top
  // level packed 0.06% smaller than three, for 17% more time, and four at
  // level 5 0.03% smaller for 10% more.
  std::uint32_t arrivals;
  // Positions the parse weighs before it settles the cheapest path.
  std::uint32_t block;
  // An arrival that costs more than this many bits above the cheapest one
  // at its position is dropped: few last offsets save that much later. At
  // the top level 6 in place of 12 packed the golden inputs 0.015% larger
  // for 7% less time in the parse and the finder (4 lost 0.03%, 2 0.08%).
  std::uint32_t margin;
  // Positions of a chunk as a power of two: chunks are parsed apart, each
  // from a state with no last offset, which is what lets them be parsed on
  // many threads. Each costs a little: a chunk's first match may miss a
  // repeat match, and no match crosses into the next chunk.
  std::uint32_t chunk_log;
  // The caller's cap on offsets, 0 for none: the finder's reach is the
  // smaller of the two, so a small cap also shrinks its tree.
  std::uint32_t window = 0;
};

inline constexpr std::uint32_t level_min = 1;
inline constexpr std::uint32_t level_max = 9;
inline constexpr std::uint32_t arrivals_max = 4;

// The farthest any level reaches: beyond it, on a large input made of
// system headers and documents (272 MB), a reach of 2^26 packed 9% larger
// than the whole input's at level 6, and 2^27 0.01% larger.
inline constexpr std::uint32_t reach_log_max = 27;

inline constexpr Level levels[level_max] = {
    // reach_log depth nice arrivals block margin chunk_log
    {20, 8, 64, 1, 4096, 8, 15},
    {21, 12, 64, 1, 8192, 8, 15},
    {22, 24, 64, 2, 8192, 8, 15},
    {23, 32, 96, 2, 16384, 12, 15},
    {24, 48, 128, 3, 16384, 6, 15},
    {27, 64, 192, 3, 16384, 6, 15},
    {27, 96, 256, 3, 16384, 6, 15},
    {27, 128, 256, 3, 16384, 6, 15},
    {27, 255, 256, 3, 16384, 6, 15},
};

constexpr bool reaches_fit() {
  for (const Level& l : levels)
    if (l.reach_log == 0 || l.reach_log > reach_log_max) return false;
  return true;
}
static_assert(reaches_fit(), "a level whose tree grows without bound");

inline constexpr const Level& level_of(std::uint32_t level) { return levels[level - level_min]; }

// The smallest cap on offsets the mode takes: below it, too few matches
// are left for the parse's tables to pay.
inline constexpr std::uint32_t window_min = 256;

// The level with the caller's cap; a cap of 0, or one the input's length
// cannot reach past, leaves the level as it is.
inline constexpr Level capped(const Level& level, std::uint32_t window, std::uint32_t length) {
  Level l = level;
  l.window = window != 0 && window < length ? window : 0;
  return l;
}

}  // namespace korvox::best
