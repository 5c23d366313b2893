// SPDX-License-Identifier: MIT
// Where the finder's tables lie in the caller's work memory.
//
// The memory holds one of two layouts at a time, each rebuilt from the
// input when the finder moves to it (see finder/policy.cpp): the chain
// layout (a ring of links per position, the newest position of each pair,
// and a bit per pair for sampling the data ahead) or the sorted layout (a
// table of where each pair's run starts, then the positions sorted by pair).
// The caller's pointer may have any alignment: it is rounded up to a 4-byte
// boundary, and both layouts leave room for that.
#pragma once

#include "bytes.h"
#include "query.h"

#include <cstdint>

namespace korvox::work {

// What pack_work_size reports, for every input length.
inline constexpr std::uint32_t size = 655360;
// Bytes an unaligned work pointer loses to the rounding.
inline constexpr std::uint32_t alignment_slack = 3;
inline constexpr std::uint32_t usable = size - alignment_slack;

// The chain layout.
inline constexpr std::uint32_t ring_offset = 0;
inline constexpr std::uint32_t ring_bytes = (window_slots + 1) * sizeof(std::uint32_t);  // slot 0 stays 0
// The heads table starts on a fresh 64-byte line of its own.
inline constexpr std::uint32_t heads_offset = (ring_offset + ring_bytes + 63) / 64 * 64;
inline constexpr std::uint32_t heads_bytes = pair_count * sizeof(std::uint32_t);
inline constexpr std::uint32_t seen_offset = heads_offset + heads_bytes;
inline constexpr std::uint32_t seen_bytes = pair_count / 8;
static_assert(seen_offset + seen_bytes <= usable, "the chain layout must fit the work memory");

// The sorted layout: run starts of 16 bits per pair, then 32-bit words, as
// many as a word's 17-bit position field can number.
inline constexpr std::uint32_t starts_offset = 0;
inline constexpr std::uint32_t starts_bytes = pair_count * sizeof(std::uint16_t);
inline constexpr std::uint32_t sorted_offset = starts_offset + starts_bytes;
inline constexpr std::uint32_t sorted_capacity = (1u << 17) - 1;
inline constexpr std::uint32_t sorted_bytes = sorted_capacity * sizeof(std::uint32_t);
static_assert(sorted_offset + sorted_bytes <= usable, "the sorted layout must fit the work memory");
static_assert(sorted_offset % sizeof(std::uint32_t) == 0 && heads_offset % sizeof(std::uint32_t) == 0,
              "every table must start on a boundary of its words");

}  // namespace korvox::work
