// SPDX-License-Identifier: MIT
// Whether this build has the AVX2 sorted walk: x86 with the GNU intrinsics,
// unless the build asks for the walk every machine has.
#pragma once

#include "finder.h"
#include "walk.h"

#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(KORVOX_NO_AVX2_WALK) && !defined(KORVOX_SCALAR_WALK)
#define KORVOX_AVX2_WALK 1

namespace korvox::finder {

Match sorted_walk_avx2(Finder& s, Walk& w, std::uint32_t max_offset);

// Whether the processor has AVX2 and the system saves its registers.
bool avx2_usable();

}  // namespace korvox::finder
#endif
