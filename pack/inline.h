// SPDX-License-Identifier: MIT
// Force-inlining for the helpers of the hot loops: the encoders, the costs
// and the finder's table steps are called from loops that only run fast when
// their bounds stay in registers across the call.
#pragma once

#if defined(__GNUC__)
#define KORVOX_INLINE inline __attribute__((always_inline))
#else
#define KORVOX_INLINE inline
#endif
