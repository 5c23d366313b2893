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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define KORVOX_INLINE inline __attribute__((always_inline))
#else
#define KORVOX_INLINE inline
#endif

namespace korvox {

// Ring of the match finder: slots 1 to window_slots, slot 0 always 0.
inline constexpr std::uint32_t window_slots = 92160;

struct Match {
  std::uint32_t offset;
  std::uint32_t length;
};

// The match finder's own bookkeeping beside the tables (see match.cpp).
struct FinderState {
  const std::uint8_t* end;      // input end; null keeps the finder on its chain
  std::uint32_t sorted;         // 1 while the candidates lie sorted by pair
  std::uint32_t valid_from;     // lowest position the tables describe (0: all)
  std::uint32_t sorted_lo;      // positions in the sorted layout: [sorted_lo, sorted_hi)
  std::uint32_t sorted_hi;
  std::uint32_t high_from;      // first pair whose run starts at index 65,536 or above
  std::uint32_t share_scale;    // (2^32 - 1) / (sorted_hi - sorted_lo), for shares of the sorted positions
  std::uint32_t period_start;   // position where the current measuring period began
  std::uint32_t period_end;     // position at which the chain mode weighs its work again
  std::uint32_t examined;       // candidates examined in this period
  std::uint32_t sample_from;    // first position at which the chain mode samples the data ahead again
  std::uint32_t wide;           // 1: the sorted walk scans with AVX2; 2: it does not; 0: not yet asked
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
  FinderState finder;
};

// The writer takes any record with out_pos, tag_ptr and bits_left: the
// packer's own, or a copy that a loop coding many bytes keeps in registers
// (a store through out_pos may alias every field of the packer's record,
// which would then be read again after each byte).
template <class Out>
KORVOX_INLINE void put_bit(Out& s, std::uint32_t bit) {
  if (--s.bits_left == 0) {
    s.tag_ptr = s.out_pos++;
    s.bits_left = 8;
  }
  *s.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*s.tag_ptr} << 1) | (bit != 0 ? 1u : 0u));
}

// The count (1 to 8) low bits of bits, the highest first: the same as as
// many put_bit calls. A tag byte reserved on the way gets only its new bits,
// as whatever it held would be shifted out anyway.
template <class Out>
KORVOX_INLINE void put_bits(Out& s, std::uint32_t bits, std::uint32_t count) {
  const std::uint32_t room = s.bits_left - 1;  // bits the tag byte still takes
  if (count <= room) {
    *s.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*s.tag_ptr} << count) | bits);
    s.bits_left -= count;
    return;
  }
  const std::uint32_t rest = count - room;
  if (room != 0) *s.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*s.tag_ptr} << room) | bits >> rest);
  s.tag_ptr = s.out_pos++;
  *s.tag_ptr = static_cast<std::uint8_t>(bits & ((1u << rest) - 1));
  s.bits_left = 9 - rest;
}

template <class Out>
KORVOX_INLINE void put_bit0(Out& s) { put_bit(s, 0); }
template <class Out>
KORVOX_INLINE void put_bit1(Out& s) { put_bit(s, 1); }

template <class Out>
KORVOX_INLINE void put_data_byte(Out& s, std::uint32_t byte) {
  *s.out_pos++ = static_cast<std::uint8_t>(byte);
}

// Gamma code of value >= 2: the bits after the leading 1, most significant
// first, each followed by a continuation bit.
template <class Out>
KORVOX_INLINE void put_gamma(Out& s, std::uint32_t value) {
  const auto top = static_cast<std::uint32_t>(31 - __builtin_clz(value));  // index of the leading 1
  for (std::uint32_t i = top; i-- > 0;) put_bits(s, ((value >> i) & 1u) << 1 | (i != 0 ? 1u : 0u), 2);
}

// Distance of the farthest byte equal to *p among the reach bytes before it,
// or 0 when none is: the near byte that codes it.
KORVOX_INLINE std::uint32_t near_distance(const std::uint8_t* p, std::uint32_t reach) {
  const std::uint8_t byte = *p;
  for (std::uint32_t d = reach; d >= 1; --d)
    if (p[-static_cast<std::ptrdiff_t>(d)] == byte) return d;
  return 0;
}

// The same with the full reach of 15 bytes, which must all lie in the
// input: the sixteen bytes ending at p are compared with *p at once. Bit i
// of the mask stands for the byte 15 - i back, so the lowest set bit below
// bit 15 (p itself) is the farthest equal byte.
KORVOX_INLINE std::uint32_t near_distance(const std::uint8_t* p) {
#if !defined(__SSE2__)
  return near_distance(p, format::near_distance_max);
#else
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 15));
  const __m128i equal = _mm_cmpeq_epi8(window, _mm_set1_epi8(static_cast<char>(*p)));
  const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(equal)) & 0x7FFFu;
  return mask == 0 ? 0 : 15 - static_cast<std::uint32_t>(__builtin_ctz(mask));
#endif
}

// Codes the byte at p as a near byte or a literal, looking at most lookback
// bytes back. Of equal bytes within reach the farthest is coded; which one
// wins does not change the size. Leaves last_was_match to the caller.
template <class Out>
KORVOX_INLINE void put_byte(Out& s, const std::uint8_t* p, std::uint32_t lookback) {
  const std::uint8_t byte = *p;
  if (byte == 0) {
    put_bits(s, 0x70, 7);  // 1 1 1, then near distance 0
    return;
  }
  const std::uint32_t d = lookback >= format::near_distance_max ? near_distance(p) : near_distance(p, lookback);
  if (d != 0) {
    put_bits(s, 0x70 | d, 7);
    return;
  }
  put_bit0(s);
  put_data_byte(s, byte);
}

KORVOX_INLINE void encode_byte(PackerState& s, const std::uint8_t* p, std::uint32_t lookback) {
  s.last_was_match = 0;
  put_byte(s, p, lookback);
}

KORVOX_INLINE void encode_short(PackerState& s, std::uint32_t offset, std::uint32_t length) {
  put_bits(s, 6, 3);  // 1 1 0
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
      put_bits(s, 2, 2);  // 1 0
      encode_long(s, offset, length, format::high_bias_after_match);
    }
    return;
  }
  s.last_was_match = 1;
  if (small && offset != s.last_offset) {
    encode_short(s, offset, length);
    return;
  }
  if (offset == s.last_offset) {
    put_bits(s, 8, 4);  // 1 0, then the gamma code of 2
    put_gamma(s, length);
    return;
  }
  put_bits(s, 2, 2);  // 1 0
  encode_long(s, offset, length, format::high_bias_after_byte);
}

}  // namespace korvox
