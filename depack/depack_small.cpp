// SPDX-License-Identifier: MIT
// The compact depacker, for builds where code size matters more than speed
// (KORVOX_DEPACK_SMALL): the same results as depack.cpp from a plain loop
// that reads one control bit at a time. One pass over a packed stream, every
// read checked against the end of the source, every write against the
// capacity and every back reference against the bytes written so far.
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
//            + gamma N        plus the bias of the offset's class (format.h)
//
// Integers of 2 and more are gamma codes: the bits after the leading 1, each
// followed by a continuation bit (1 = more follow).
//
// The tag byte lives in a byte-wide value with a marker bit below the unread
// bits: each control bit is the top bit shifted out, and when a shift leaves
// 0 only the marker was left and the next source byte is the new tag byte.
#include "depack_run.h"

#include "format.h"
#include "korvox/depack.h"

#include <cstddef>

namespace korvox {
namespace {

// Plain inline: at -Os the compiler keeps the small helpers out of line,
// which is what makes this decoder small.
#define KORVOX_INLINE inline

// Working state of one call. When Write is false nothing is written and only
// the count of output bytes moves; every check is the same.
struct Decoder {
  const std::uint8_t* src;
  std::uint32_t src_left;
  std::uint8_t* out_start;
  std::uint8_t* out;
  std::uint32_t room;     // capacity left
  std::uint32_t written;  // bytes written so far
  std::uint32_t tag;      // tag byte with marker, 8 bits used
};

// Takes the next source byte; false when the source is used up.
KORVOX_INLINE bool take_byte(Decoder& d, std::uint32_t& byte) {
  if (d.src_left == 0) return false;
  --d.src_left;
  byte = *d.src++;
  return true;
}

KORVOX_INLINE bool take_bit(Decoder& d, std::uint32_t& bit) {
  const std::uint32_t next = (d.tag << 1) & 0xFFu;
  if (next != 0) {
    bit = d.tag >> 7;
    d.tag = next;
    return true;
  }
  std::uint32_t byte;
  if (!take_byte(d, byte)) return false;
  bit = byte >> 7;
  d.tag = ((byte << 1) | 1u) & 0xFFu;
  return true;
}

// Reads a gamma code; false when truncated or when the value would pass
// 32 bits.
KORVOX_INLINE bool take_gamma(Decoder& d, std::uint32_t& value) {
  std::uint32_t v = 1;
  for (;;) {
    std::uint32_t bit, more;
    if (!take_bit(d, bit)) return false;
    if (v >= 0x80000000u) return false;
    v = 2 * v + bit;
    if (!take_bit(d, more)) return false;
    if (more == 0) break;
  }
  value = v;
  return true;
}

template <bool Write>
KORVOX_INLINE void put_byte(Decoder& d, std::uint32_t byte) {
  if constexpr (Write) *d.out++ = static_cast<std::uint8_t>(byte);
  --d.room;
  ++d.written;
}

// Forward copy, one byte at a time: with an offset below the length the
// copy reads what it has just written, so the last offset bytes repeat.
template <bool Write>
KORVOX_INLINE void copy_match(Decoder& d, std::uint32_t offset, std::uint32_t length) {
  if constexpr (Write) {
    std::uint8_t* o = d.out;
    const std::uint8_t* from = o - offset;
    for (std::uint32_t n = length; n != 0; --n) *o++ = *from++;
    d.out = o;
  }
  d.room -= length;
  d.written += length;
}

template <bool Write>
DepackResult decode(const std::uint8_t* source, std::uint32_t source_length,
                    std::uint8_t* destination, std::uint32_t capacity) {
  constexpr DepackResult damaged{DepackStatus::damaged, 0};
  constexpr DepackResult no_room{DepackStatus::no_room, 0};

  Decoder d{source, source_length, destination, destination, capacity, 0, 0};
  std::uint32_t last_offset = format::no_offset;
  bool last_was_match = false;

  std::uint32_t byte;
  if (!take_byte(d, byte)) return damaged;
  if (d.room == 0) return no_room;
  put_byte<Write>(d, byte);

  // A match must reach no further back than the output's start and must fit
  // whole; a zero offset would copy whatever the caller's buffer held.
  const auto check_match = [&](std::uint32_t offset, std::uint32_t length) {
    if (offset == 0 || offset > d.written) return damaged;
    if (length > d.room) return no_room;
    return DepackResult{DepackStatus::ok, 0};
  };

  for (;;) {
    std::uint32_t bit;
    if (!take_bit(d, bit)) return damaged;
    if (bit == 0) {  // literal
      if (!take_byte(d, byte)) return damaged;
      if (d.room == 0) return no_room;
      put_byte<Write>(d, byte);
      last_was_match = false;
      continue;
    }
    if (!take_bit(d, bit)) return damaged;
    if (bit != 0) {
      if (!take_bit(d, bit)) return damaged;
      if (bit == 0) {  // short match or end marker
        if (!take_byte(d, byte)) return damaged;
        const std::uint32_t offset = byte >> 1;
        if (offset == 0) return DepackResult{DepackStatus::ok, d.written};
        const std::uint32_t length = 2 + (byte & 1u);
        last_offset = offset;
        const DepackResult check = check_match(offset, length);
        if (check.status != DepackStatus::ok) return check;
        copy_match<Write>(d, offset, length);
        last_was_match = true;
        continue;
      }
      // near byte
      std::uint32_t distance = 0;
      for (int i = 0; i < 4; ++i) {
        if (!take_bit(d, bit)) return damaged;
        distance = 2 * distance + bit;
      }
      if (distance > d.written) return damaged;
      if (d.room == 0) return no_room;
      std::uint32_t value = 0;
      if constexpr (Write) {
        if (distance != 0) value = d.out[-static_cast<std::ptrdiff_t>(distance)];
      }
      put_byte<Write>(d, value);
      last_was_match = false;
      continue;
    }

    // Long or repeat match: after a match the high part is coded one lower,
    // since no repeat match can follow a match.
    std::uint32_t g;
    if (!take_gamma(d, g)) return damaged;
    const std::uint32_t r = last_was_match ? g - 1 : g - 2;
    last_was_match = true;
    std::uint32_t offset, length;
    if (r == 0) {
      if (!take_gamma(d, length)) return damaged;
      offset = last_offset;
    } else {
      const std::uint32_t high = r - 1;
      if (high >= format::high_part_limit) return damaged;
      if (!take_byte(d, byte)) return damaged;
      offset = high * 256 + byte;
      last_offset = offset;
      std::uint32_t n;
      if (!take_gamma(d, n)) return damaged;
      length = n + format::long_length_bias(offset);
      if (length < 2) return damaged;  // the sum wrapped past 2^32
    }
    const DepackResult check = check_match(offset, length);
    if (check.status != DepackStatus::ok) return check;
    copy_match<Write>(d, offset, length);
  }
}

}  // namespace

DepackResult depack_run(const std::uint8_t* source, std::uint32_t source_length,
                        std::uint8_t* destination, std::uint32_t capacity) {
  if (source == nullptr || destination == nullptr) return {DepackStatus::damaged, 0};
  return decode<true>(source, source_length, destination, capacity);
}

DepackResult depack_measure(const std::uint8_t* source, std::uint32_t source_length,
                            std::uint32_t capacity) {
  if (source == nullptr) return {DepackStatus::damaged, 0};
  return decode<false>(source, source_length, nullptr, capacity);
}

}  // namespace korvox

extern "C" std::uint32_t depack_buffer(const std::uint8_t* source, std::uint32_t source_length,
                                       std::uint8_t* destination, std::uint32_t capacity) {
  const korvox::DepackResult result =
      korvox::depack_run(source, source_length, destination, capacity);
  return result.status == korvox::DepackStatus::ok ? result.length : korvox::format::failure;
}
