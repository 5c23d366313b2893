// SPDX-License-Identifier: MIT
// The bit writer: control bits and data bytes in the order the depacker
// fetches them.
//
// Control bits go into tag bytes that are reserved in the output at the
// moment their first bit is written, so each tag byte stands before every
// data byte written after that bit. A tag byte is shifted left once per bit
// (and once more by the final alignment), eight shifts in all, so whatever
// the buffer held is pushed out.
//
// The writer is a record of three fields that a loop coding many bytes copies
// into a local: a store through out_pos may alias anything in memory, so a
// writer reached through a pointer would be read again after every byte.
#pragma once

#include "format.h"
#include "inline.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvox {

struct BitWriter {
  std::uint8_t* out_pos;    // next free output byte
  std::uint8_t* tag_ptr;    // tag byte receiving control bits
  std::uint32_t bits_left;  // free bit positions in the tag byte, plus one
};

// A writer whose first control bit reserves a fresh tag byte at out.
KORVOX_INLINE BitWriter bit_writer_at(std::uint8_t* out) { return {out, nullptr, 1}; }

KORVOX_INLINE void put_bit(BitWriter& w, std::uint32_t bit) {
  if (--w.bits_left == 0) {
    w.tag_ptr = w.out_pos++;
    w.bits_left = 8;
  }
  *w.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*w.tag_ptr} << 1) | (bit != 0 ? 1u : 0u));
}

// The count (1 to 8) low bits of bits, the highest first: the same as as
// many put_bit calls. A tag byte reserved on the way gets only its new bits,
// as whatever it held would be shifted out anyway.
KORVOX_INLINE void put_bits(BitWriter& w, std::uint32_t bits, std::uint32_t count) {
  const std::uint32_t room = w.bits_left - 1;  // bits the tag byte still takes
  if (count <= room) {
    *w.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*w.tag_ptr} << count) | bits);
    w.bits_left -= count;
    return;
  }
  const std::uint32_t rest = count - room;
  if (room != 0) *w.tag_ptr = static_cast<std::uint8_t>((std::uint32_t{*w.tag_ptr} << room) | bits >> rest);
  w.tag_ptr = w.out_pos++;
  *w.tag_ptr = static_cast<std::uint8_t>(bits & ((1u << rest) - 1));
  w.bits_left = 9 - rest;
}

KORVOX_INLINE void put_data_byte(BitWriter& w, std::uint32_t byte) {
  *w.out_pos++ = static_cast<std::uint8_t>(byte);
}

// Gamma code of value >= 2: the bits after the leading 1, most significant
// first, each followed by a continuation bit.
KORVOX_INLINE void put_gamma(BitWriter& w, std::uint32_t value) {
  const auto top = static_cast<std::uint32_t>(31 - __builtin_clz(value));  // index of the leading 1
  for (std::uint32_t i = top; i-- > 0;) put_bits(w, ((value >> i) & 1u) << 1 | (i != 0 ? 1u : 0u), 2);
}

// Pads the last tag byte and returns the stream's length from start.
KORVOX_INLINE std::uint32_t close_stream(BitWriter& w, const std::uint8_t* start) {
  *w.tag_ptr = static_cast<std::uint8_t>(*w.tag_ptr << (w.bits_left - 1));
  return static_cast<std::uint32_t>(w.out_pos - start);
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

}  // namespace korvox
