// The depacker: one pass over a packed stream, every read checked against the
// end of the source, every write against the capacity and every back
// reference against the bytes written so far.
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
//   1 0 + gamma G ...         long match or repeat match (see decode_far)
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

#include <cstring>

namespace korvox {
namespace {

#if defined(__GNUC__)
#define KORVOX_INLINE inline __attribute__((always_inline))
#else
#define KORVOX_INLINE inline
#endif

// Working state of one call. When Write is false nothing is written and only
// the count of output bytes moves; every check is the same.
struct Decoder {
  const std::uint8_t* src;
  const std::uint8_t* src_end;
  std::uint8_t* out_start;
  std::uint8_t* out;
  std::uint32_t capacity;
  std::uint32_t written;  // bytes written so far
  std::uint32_t tag;      // tag byte with marker, 8 bits used
};

KORVOX_INLINE std::uint32_t room_left(const Decoder& d) { return d.capacity - d.written; }

// Takes the next source byte; false when the source is used up.
KORVOX_INLINE bool take_byte(Decoder& d, std::uint32_t& byte) {
  if (d.src == d.src_end) return false;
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
  ++d.written;
}

// Forward copy: with an offset below the length the copy reads what it has
// just written, so the last offset bytes repeat. A wide copy is only valid
// where source and destination cannot overlap within one step: with an
// offset of 8 or more at once; with a shorter one after its first eight
// bytes are written one by one, since the bytes then repeat with a period
// of the smallest multiple of the offset that is 8 or more, too. Nothing
// is written past the match's end, even within the capacity: the last
// word of a copy ends at the match's end and overlaps the word before it,
// which rewrites bytes of this match with the values they already have.
template <bool Write>
KORVOX_INLINE void copy_match(Decoder& d, std::uint32_t offset, std::uint32_t length) {
  if constexpr (Write) {
    std::uint8_t* o = d.out;
    const std::uint8_t* from = o - offset;
    std::uint32_t n = length;
    if (n <= 3) {
      o[0] = from[0];
      o[1] = from[1];
      o[n - 1] = from[n - 1];
    } else if (offset >= 8 && n <= 16) {
      // Four words of four bytes at 0, min(4, n - 4), max(n - 8, 0) and
      // n - 4 cover any length from 4 to 16 without a branch on it. Each
      // word reads at least four bytes before where it writes, and the
      // words before it have written all of those already.
      const std::uint32_t second = n < 8 ? n - 4 : 4;
      const std::uint32_t third = n < 8 ? 0 : n - 8;
      std::memcpy(o, from, 4);
      std::memcpy(o + second, from + second, 4);
      std::memcpy(o + third, from + third, 4);
      std::memcpy(o + n - 4, from + n - 4, 4);
    } else if (offset >= 8) {
      while (n > 8) {
        std::memcpy(o, from, 8);
        o += 8;
        from += 8;
        n -= 8;
      }
      std::memcpy(o + n - 8, from + n - 8, 8);
    } else {
      if (n >= 16) {
        for (int i = 0; i < 8; ++i) *o++ = *from++;
        n -= 8;
        from = o - (offset * ((8 + offset - 1) / offset));
        while (n >= 8) {
          std::memcpy(o, from, 8);
          o += 8;
          from += 8;
          n -= 8;
        }
      }
      while (n != 0) {
        *o++ = *from++;
        --n;
      }
    }
    d.out += length;
  }
  d.written += length;
}

// A copy of 2 or 3 bytes, at any offset: the bytes at 0, 1 and
// length - 1, in this order, which is forward for both lengths.
template <bool Write>
KORVOX_INLINE void copy_short(Decoder& d, std::uint32_t offset, std::uint32_t length) {
  if constexpr (Write) {
    std::uint8_t* o = d.out;
    const std::uint8_t* from = o - offset;
    o[0] = from[0];
    o[1] = from[1];
    o[length - 1] = from[length - 1];
    d.out += length;
  }
  d.written += length;
}

// The long match's length adjustment for the offset's class, without the
// branches, whose outcome is as good as random from match to match.
KORVOX_INLINE std::uint32_t length_bias(std::uint32_t offset) {
  return 2u * static_cast<std::uint32_t>(offset < format::class_mid) +
         static_cast<std::uint32_t>(offset >= format::class_far) +
         static_cast<std::uint32_t>(offset >= format::class_very_far);
}

// Copies k literal bytes (1 to 8) that follow one another in the source,
// writing exactly k bytes.
template <bool Write>
KORVOX_INLINE void put_literals(Decoder& d, const std::uint8_t* from, std::uint32_t k) {
  if constexpr (Write) {
    if (k >= 4) {
      std::memcpy(d.out, from, 4);
      std::memcpy(d.out + k - 4, from + k - 4, 4);
    } else {
      d.out[0] = from[0];
      if (k > 1) d.out[1] = from[1];
      if (k > 2) d.out[2] = from[2];
    }
    d.out += k;
  }
  d.written += k;
}

// The fast loop reads control bits through a window: a 64-bit word whose top
// bits are the unread bits of the tag byte held, followed by the source
// bytes that come next. Within one run of control bits no data byte is
// taken, so every source byte that such a run reaches into is a tag byte,
// taken just as the bit-at-a-time reader would take it, and the window is
// exact for the run. A token header, a near byte's distance and a whole
// gamma code of up to 31 bits after its leading 1 all fit in one window; a
// data byte ends the run, and the next window starts after it.
//
// While this many source bytes are left no token can run past the end of
// the source, window loads included (the longest, a long match, takes at
// most 8 bytes of control bits, its low byte and then reads a window of 8),
// so the fast loop takes bytes without the count check; every other check
// stays where the bit-at-a-time loop has it.
constexpr std::uint32_t fast_source_margin = 32;

KORVOX_INLINE std::uint32_t take_byte_unchecked(Decoder& d) {
  return *d.src++;
}

// Number of unread bits in the tag byte held (0 to 7): those above the marker.
KORVOX_INLINE std::uint32_t tag_bits_left(const Decoder& d) {
  return 7u - static_cast<std::uint32_t>(__builtin_ctz(d.tag));
}

KORVOX_INLINE std::uint64_t load_window(const Decoder& d, std::uint32_t left) {
  std::uint64_t next;
  std::memcpy(&next, d.src, 8);
  next = __builtin_bswap64(next);
  const std::uint64_t held = static_cast<std::uint64_t>(d.tag & (d.tag - 1u)) << 56;
  return held | (next >> left);
}

// Uses the first c control bits of the window opened with `left` bits held:
// those beyond the held ones come from source bytes taken as tag bytes, and
// the last of them becomes the tag byte held. Whether the bits reach past
// the held ones is as good as random from token to token, so both outcomes
// are computed and one is kept by a mask rather than by a branch; the byte
// read for the other one lies within the window either way.
KORVOX_INLINE void use_window_bits(Decoder& d, std::uint32_t left, std::uint32_t c) {
  const std::uint32_t past = 0u - static_cast<std::uint32_t>(c > left);  // all ones when past
  const std::uint32_t beyond = (c - left - 1u) & past;  // bits past the held ones, less one
  const std::uint32_t whole = beyond >> 3;              // tag bytes used up before the last
  const std::uint32_t fresh = (((static_cast<std::uint32_t>(d.src[whole]) << 1) | 1u) << (beyond & 7u));
  const std::uint32_t held = d.tag << (c & 31u);
  d.tag = ((fresh & past) | (held & ~past)) & 0xFFu;
  d.src += (whole + 1u) & past;
}

// Decodes the gamma code at the top of the window w (bits below the code are
// the stream's own or zeros, never read as part of it). The continuation bits
// sit in every second place after the first bit; the first one that is 0 ends
// the code, and the value bits in between are gathered by halving the gaps
// between them. Gives the number of control bits used, or 0 when the value
// would pass 32 bits (more than 31 bits after the leading 1).
KORVOX_INLINE std::uint32_t window_gamma(std::uint64_t w, std::uint32_t& value) {
  const std::uint64_t stops = ~w & 0x5555555555555555ull;
  if (stops == 0) return 0;
  const auto pairs = (static_cast<std::uint32_t>(__builtin_clzll(stops)) + 1u) / 2u;
  if (pairs > 31) return 0;
  std::uint64_t t = (w >> (65u - 2u * pairs)) & 0x5555555555555555ull;
  t = (t | (t >> 1)) & 0x3333333333333333ull;
  t = (t | (t >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  t = (t | (t >> 4)) & 0x00FF00FF00FF00FFull;
  t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
  t = (t | (t >> 16)) & 0x00000000FFFFFFFFull;
  value = static_cast<std::uint32_t>((1ull << pairs) | t);
  return 2u * pairs;
}

// Reads a gamma code through a fresh window; false when the value would pass
// 32 bits.
KORVOX_INLINE bool take_gamma_window(Decoder& d, std::uint32_t& value) {
  const std::uint32_t left = tag_bits_left(d);
  const std::uint32_t used = window_gamma(load_window(d, left), value);
  if (used == 0) return false;
  use_window_bits(d, left, used);
  return true;
}

template <bool Write>
DepackResult decode(const std::uint8_t* source, std::uint32_t source_length,
                    std::uint8_t* destination, std::uint32_t capacity) {
  constexpr DepackResult damaged{DepackStatus::damaged, 0};
  constexpr DepackResult no_room{DepackStatus::no_room, 0};

  // No tag byte held is the same as one with only its marker left.
  Decoder d{source, source + source_length, destination, destination, capacity, 0, 0x80};
  std::uint32_t last_offset = format::no_offset;
  bool last_was_match = false;

  std::uint32_t byte;
  if (!take_byte(d, byte)) return damaged;
  if (room_left(d) == 0) return no_room;
  put_byte<Write>(d, byte);

  // A match must reach no further back than the output's start and must fit
  // whole; a zero offset would copy whatever the caller's buffer held.
  const auto check_match = [&](std::uint32_t offset, std::uint32_t length) {
    if (offset == 0 || offset > d.written) return damaged;
    if (length > room_left(d)) return no_room;
    return DepackResult{DepackStatus::ok, 0};
  };

  for (;;) {
    // The fast loop: the same tokens and checks, minus the source count.
    while (d.src_end - d.src >= static_cast<std::ptrdiff_t>(fast_source_margin)) {
      // Literals first: the unread bits of the tag byte down to its first 1,
      // or, with none held, the next tag byte's bits down to its first 1.
      // Their bytes follow one another. Where they do not all fit, the
      // bit-at-a-time loop writes those that do and fails on the next.
      if (d.tag == 0x80) {
        const std::uint32_t next = d.src[0];
        const std::uint32_t k = next == 0 ? 8u : static_cast<std::uint32_t>(__builtin_clz(next)) - 24u;
        if (k != 0) {
          if (room_left(d) < k) break;
          put_literals<Write>(d, d.src + 1, k);
          d.src += k + 1;
          d.tag = (((next << 1) | 1u) << (k - 1u)) & 0xFFu;
          last_was_match = false;
          continue;
        }
      } else if (d.tag < 0x80) {
        const std::uint32_t k = static_cast<std::uint32_t>(__builtin_clz(d.tag)) - 24u;
        if (room_left(d) < k) break;
        put_literals<Write>(d, d.src, k);
        d.src += k;
        d.tag = (d.tag << k) & 0xFFu;
        last_was_match = false;
        continue;
      }

      // The next control bit is 1.
      const std::uint32_t left = tag_bits_left(d);
      const std::uint64_t w = load_window(d, left);
      if ((w >> 62) == 3u) {
        if ((w >> 61) == 6u) {  // short match or end marker
          use_window_bits(d, left, 3);
          const std::uint32_t b = take_byte_unchecked(d);
          const std::uint32_t offset = b >> 1;
          if (offset == 0) return DepackResult{DepackStatus::ok, d.written};
          last_offset = offset;
          const DepackResult check = check_match(offset, 2 + (b & 1u));
          if (check.status != DepackStatus::ok) return check;
          copy_short<Write>(d, offset, 2 + (b & 1u));
          last_was_match = true;
          continue;
        }
        // near byte
        use_window_bits(d, left, 7);
        const auto distance = static_cast<std::uint32_t>(w >> 57) & 0xFu;
        if (distance > d.written) return damaged;
        if (room_left(d) == 0) return no_room;
        std::uint32_t value = 0;
        if constexpr (Write) {
          if (distance != 0) value = d.out[-static_cast<std::ptrdiff_t>(distance)];
        }
        put_byte<Write>(d, value);
        last_was_match = false;
        continue;
      }

      // Long or repeat match: the header and the first gamma code are one
      // run of control bits.
      std::uint32_t g;
      const std::uint32_t used = window_gamma(w << 2, g);
      if (used == 0) return damaged;
      use_window_bits(d, left, used + 2);
      const std::uint32_t r = g - 2u + static_cast<std::uint32_t>(last_was_match);
      last_was_match = true;
      std::uint32_t offset, length;
      if (r == 0) {
        if (!take_gamma_window(d, length)) return damaged;
        offset = last_offset;
      } else {
        const std::uint32_t high = r - 1;
        if (high >= format::high_part_limit) return damaged;
        offset = high * 256 + take_byte_unchecked(d);
        last_offset = offset;
        std::uint32_t n;
        if (!take_gamma_window(d, n)) return damaged;
        length = n + length_bias(offset);
        if (length < 2) return damaged;  // the sum wrapped past 2^32
      }
      const DepackResult check = check_match(offset, length);
      if (check.status != DepackStatus::ok) return check;
      copy_match<Write>(d, offset, length);
    }

    std::uint32_t bit;
    if (!take_bit(d, bit)) return damaged;
    if (bit == 0) {  // literal
      if (!take_byte(d, byte)) return damaged;
      if (room_left(d) == 0) return no_room;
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
      if (room_left(d) == 0) return no_room;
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
