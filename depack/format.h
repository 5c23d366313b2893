// SPDX-License-Identifier: MIT
// The packed-stream format: the constants that the packer and the depacker
// must agree on. Read the depacker (depack.cpp) for the meaning of every bit.
#pragma once

#include <cstdint>

namespace korvox::format {

// The offset value that no back reference can reach: the repeat offset
// before the first short or long match.
inline constexpr std::uint32_t no_offset = 0xFFFFFFFFu;

// Result of a failed call; also the largest length a result can never be.
inline constexpr std::uint32_t failure = 0xFFFFFFFFu;

// A long match's high part (offset >> 8) must stay below this so that the
// offset fits in 32 bits.
inline constexpr std::uint32_t high_part_limit = 1u << 24;

// The gamma value after the control bits 1 0 is the high part plus this much
// after a literal or near byte (2 is the repeat match), and one less after a
// match (where no repeat match can follow).
inline constexpr std::uint32_t high_bias_after_byte = 3;
inline constexpr std::uint32_t high_bias_after_match = 2;

// Short matches reach offsets below this with lengths 2 and 3; near bytes
// reach back up to 15 bytes.
inline constexpr std::uint32_t short_offset_limit = 128;
inline constexpr std::uint32_t near_distance_max = 15;

// Offset classes of a long match's length: the stored gamma value is the
// length minus long_length_bias(offset).
inline constexpr std::uint32_t class_mid = 128;
inline constexpr std::uint32_t class_far = 1280;
inline constexpr std::uint32_t class_very_far = 32000;

constexpr std::uint32_t long_length_bias(std::uint32_t offset) {
  if (offset < class_mid) return 2;
  if (offset < class_far) return 0;
  if (offset < class_very_far) return 1;
  return 2;
}

}  // namespace korvox::format
