// SPDX-License-Identifier: MIT
// The layout policy: when the finder moves between its two layouts.
#pragma once

#include "finder.h"

#include <cstdint>

namespace korvox::finder {

// The first period ends this far in: on some structured data the long
// walks start at once, and the first weighing moves them to the sorted
// layout.
inline constexpr std::uint32_t first_period = 1024;

// Weighs the candidates examined since the last call against the positions
// passed, and moves to the layout that pays; called at the start of a query
// at here once here reaches period_end.
void weigh_layout(Finder& s, std::uint32_t here);

}  // namespace korvox::finder
