// SPDX-License-Identifier: MIT
// The thresholds of the parse rules and of the finder's acceptance rules.
// They were tuned together on text, markup, records and binaries, and every
// stream the packer makes depends on each of them: changing one changes the
// output. (The thresholds of the finder's layout policy, which change only
// its speed, are named beside their rules in finder/policy.cpp.)
#pragma once

#include "inline.h"

#include <cstdint>

namespace korvox::tuning {

// A share of a cost difference in bits, truncated toward zero.
struct Share {
  std::int32_t numerator;
  std::int32_t denominator;
};

KORVOX_INLINE std::int32_t share_of(std::int32_t bits, Share s) { return (s.numerator * bits) / s.denominator; }

// The finder: a longer candidate replaces the best only when it is longer by
// more than this share of the bits it costs beyond the best.
inline constexpr Share longer_pays{2, 13};
// The finder: a candidate at the repeat offset replaces a longer best when it
// falls short by no more than this share of the bits it saves.
inline constexpr Share repeat_pays{1, 6};

// The driver defers the current match when the match one byte on is longer
// by more than a share of what the current one saves: this share when the
// one ahead lies nearer, the next when it lies no nearer.
inline constexpr Share next_nearer{1, 4};
inline constexpr Share next_not_nearer{2, 9};
// The same weighing against a match two or three bytes on.
inline constexpr Share later_nearer{2, 11};
inline constexpr Share later_not_nearer{1, 4};

}  // namespace korvox::tuning
