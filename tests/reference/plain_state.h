// SPDX-License-Identifier: MIT
// The packer's working record, the bit writer and the token encoders.
//
// Control bits go into tag bytes that are reserved in the output at the
// moment their first bit is written, so each tag byte stands before every
// data byte written after that bit: the order in which the depacker fetches
// them. A tag byte is shifted left once per bit (and once more by the final
// alignment), eight shifts in all, so whatever the buffer held is pushed out.
#pragma once

#include "format.h"

#include <cstdint>

#if defined(__GNUC__)
#define KORVOX_INLINE inline __attribute__((always_inline))
#else
#define KORVOX_INLINE inline
#endif

namespace korvox::reference {

// Ring of the match finder: slots 1 to window_slots, slot 0 always 0.
inline constexpr std::uint32_t window_slots = 92160;

struct Match {
  std::uint32_t offset;
  std::uint32_t length;
};

struct PackerState {
  std::uint32_t* chain;         // ring of previous positions with the same pair
  std::uint32_t* heads[256];    // row b0, column b1: latest position of the pair
  std::uint32_t insert_number;  // position number of insert_ptr
  const std::uint8_t* insert_ptr;  // next byte to enter into heads and chain
  std::uint32_t window_base;    // position at which the ring was last re-based
  std::uint8_t* out_pos;        // next free output byte
  const std::uint8_t* in_pos;   // next input byte to code
  std::uint8_t* tag_ptr;        // tag byte receiving control bits
  std::uint32_t bits_left;      // free bit positions in the tag byte, plus one
  const std::uint8_t* pos_origin;  // input start minus one: position n is pos_origin + n
  std::uint32_t last_offset;    // offset a repeat match reuses
  std::uint32_t last_was_match; // 1 after a match token of any kind
};

KORVOX_INLINE void put_bit(PackerState& s, std::uint32_t bit) {
  if (--s.bits_left == 0) {
    s.tag_ptr = s.out_pos++;
    s.bits_left = 8;
  }
  *s.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*s.tag_ptr} << 1) | (bit != 0 ? 1u : 0u));
}

KORVOX_INLINE void put_bit0(PackerState& s) { put_bit(s, 0); }
KORVOX_INLINE void put_bit1(PackerState& s) { put_bit(s, 1); }

KORVOX_INLINE void put_data_byte(PackerState& s, std::uint32_t byte) {
  *s.out_pos++ = static_cast<std::uint8_t>(byte);
}

// Gamma code of value >= 2: the bits after the leading 1, most significant
// first, each followed by a continuation bit.
KORVOX_INLINE void put_gamma(PackerState& s, std::uint32_t value) {
  std::uint32_t top = 0;  // index of the leading 1
  for (std::uint32_t v = value; v > 1; v >>= 1) ++top;
  for (std::uint32_t i = top; i-- > 0;) {
    put_bit(s, (value >> i) & 1u);
    put_bit(s, i != 0 ? 1u : 0u);
  }
}

// Codes the byte at p as a near byte or a literal, looking at most lookback
// bytes back. Of equal bytes within reach the farthest is coded; which one
// wins does not change the size.
KORVOX_INLINE void encode_byte(PackerState& s, const std::uint8_t* p, std::uint32_t lookback) {
  s.last_was_match = 0;
  const std::uint8_t byte = *p;
  if (byte == 0) {
    put_bit1(s); put_bit1(s); put_bit1(s);
    put_bit0(s); put_bit0(s); put_bit0(s); put_bit0(s);
    return;
  }
  const std::uint32_t reach = lookback < format::near_distance_max ? lookback : format::near_distance_max;
  for (std::uint32_t d = reach; d >= 1; --d) {
    if (p[-static_cast<std::ptrdiff_t>(d)] == byte) {
      put_bit1(s); put_bit1(s); put_bit1(s);
      put_bit(s, d & 8u); put_bit(s, d & 4u); put_bit(s, d & 2u); put_bit(s, d & 1u);
      return;
    }
  }
  put_bit0(s);
  put_data_byte(s, byte);
}

KORVOX_INLINE void encode_short(PackerState& s, std::uint32_t offset, std::uint32_t length) {
  put_bit1(s); put_bit1(s); put_bit0(s);
  put_data_byte(s, offset * 2 + (length & 1u));
  s.last_offset = offset;
}

KORVOX_INLINE void encode_long(PackerState& s, std::uint32_t offset, std::uint32_t length,
                               std::uint32_t high_bias) {
  put_gamma(s, (offset >> 8) + high_bias);
  put_data_byte(s, offset & 0xFFu);
  s.last_offset = offset;
  put_gamma(s, length - format::long_length_bias(offset));
}

// Codes a match as a short, long or repeat match. Right after a match there
// is no repeat match, so an offset equal to last_offset is coded like any
// other; after a byte it is always a repeat match, the cheapest form.
KORVOX_INLINE void encode_match(PackerState& s, std::uint32_t offset, std::uint32_t length) {
  const bool small = offset < format::short_offset_limit && length < 4;
  if (s.last_was_match != 0) {
    if (small) {
      encode_short(s, offset, length);
    } else {
      put_bit1(s); put_bit0(s);
      encode_long(s, offset, length, format::high_bias_after_match);
    }
    return;
  }
  s.last_was_match = 1;
  if (small && offset != s.last_offset) {
    encode_short(s, offset, length);
    return;
  }
  put_bit1(s); put_bit0(s);
  if (offset == s.last_offset) {
    put_bit0(s); put_bit0(s);  // gamma code of 2
    put_gamma(s, length);
  } else {
    encode_long(s, offset, length, format::high_bias_after_byte);
  }
}

}  // namespace korvox::reference
