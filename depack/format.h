// SPDX-License-Identifier: MIT
// The packed-stream format: its grammar, and the constants that the packer
// and the depacker must agree on.
//
// The stream begins with the first unpacked byte. After it come tokens whose
// kinds are given by control bits, read most significant first from tag
// bytes that sit between the data bytes exactly where their first bit is
// needed:
//
//   0 + byte                  literal
//   1 1 1 + 4 bits d          near byte: 0x00 when d is 0, else the byte d back
//   1 1 0 + byte B            B >= 2: short match, offset B >> 1, length 2 + (B & 1)
//                             B < 2:  end marker
//   1 0 + gamma G             with R = G - 2, or G - 1 after a match:
//     R = 0: + gamma N        repeat match: the last offset, length N
//     R > 0: + byte L         long match: offset (R - 1) * 256 + L, length N
//            + gamma N        plus long_length_bias(offset)
//
// Integers of 2 and more are gamma codes: the bits after the leading 1, each
// followed by a continuation bit (1 = more follow). A match copies forward
// from offset bytes back, so a length above the offset repeats the last
// offset bytes. The last offset is that of the last short or long match
// (no_offset before the first); "after a match" means after a short, long or
// repeat match. The bits of the last tag byte after the end marker, and the
// bytes after the end marker's byte, are not read.
//
// The one bit-at-a-time reader of this grammar is kvx_read_token in
// korvox_depack.c, which keeps its own copies of these constants (it is a
// self-contained C file); depack.cpp checks that they agree.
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
