// SPDX-License-Identifier: MIT
// The plain match finder, kept as first written: one linked list per pair,
// walked candidate by candidate. It answers every query exactly as the
// shipped finder must, and the differential test runs both under the same
// driver, so any difference in the streams is a difference in the finders.
#pragma once

#include "query.h"

#include <cstdint>

namespace korvox::reference {

struct PlainFinder {
  std::uint32_t* chain;            // ring: in the slot of each position, the one before it with its pair
  std::uint32_t* heads;            // the most recent position of each pair, first byte high
  std::uint32_t insert_number;     // position number of insert_ptr
  const std::uint8_t* insert_ptr;  // next byte to enter
  std::uint32_t window_base;       // position at which the ring was last re-based
  const std::uint8_t* pos_origin;  // input start minus one: position n is pos_origin + n
};

// Work memory the plain finder needs: the ring and the heads.
inline constexpr std::uint32_t plain_work_size = (window_slots + 1) * 4 + 65536 * 4;

void finder_init(PlainFinder& f, void* work, const std::uint8_t* source);

Match find_match(PlainFinder& f, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset);

UnmatchedRun unmatched_run(PlainFinder& f, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset);

}  // namespace korvox::reference
