// SPDX-License-Identifier: MIT
// The token encoders, the parse state they depend on, and the sink that
// writes a parse's tokens as bits.
//
// Which form a match takes depends on two facts about the tokens before it:
// the offset of the last match and whether the last token was a match. The
// parser keeps them in a ParseState and moves it on after every token
// (parse_after_byte, parse_after_match); the encoders only read it. A sink is
// where a parser's tokens go: BitSink writes them, and anything with the same
// four calls (byte, bytes, match, position; a recorder that keeps the tokens
// for writing later) can stand in.
#pragma once

#include "bit_writer.h"
#include "format.h"
#include "inline.h"

#include <cstdint>

namespace korvox {

struct ParseState {
  std::uint32_t last_offset;     // offset a repeat match reuses
  std::uint32_t last_was_match;  // 1 after a match token of any kind
  bool operator==(const ParseState&) const = default;
};

inline constexpr ParseState parse_start{format::no_offset, 0};

KORVOX_INLINE void parse_after_byte(ParseState& st) { st.last_was_match = 0; }

// Every match form leaves its offset as the one a repeat match reuses.
KORVOX_INLINE void parse_after_match(ParseState& st, std::uint32_t offset) {
  st.last_offset = offset;
  st.last_was_match = 1;
}

// Codes the byte at p as a near byte or a literal, looking at most lookback
// bytes back. Of equal bytes within reach the farthest is coded; which one
// wins does not change the size.
KORVOX_INLINE void put_byte_with(BitWriter& w, const std::uint8_t* p, std::uint32_t lookback, bool full_reach) {
  const std::uint8_t byte = *p;
  if (byte == 0) {
    put_bits(w, 0x70, 7);  // 1 1 1, then near distance 0
    return;
  }
  const std::uint32_t d = full_reach || lookback >= format::near_distance_max ? near_distance(p)
                                                                               : near_distance(p, lookback);
  if (d != 0) {
    put_bits(w, 0x70 | d, 7);
    return;
  }
  put_bit(w, 0);
  put_data_byte(w, byte);
}

KORVOX_INLINE void put_byte(BitWriter& w, const std::uint8_t* p, std::uint32_t lookback) {
  put_byte_with(w, p, lookback, false);
}

KORVOX_INLINE void put_short_match(BitWriter& w, std::uint32_t offset, std::uint32_t length) {
  put_bits(w, 6, 3);  // 1 1 0
  put_data_byte(w, offset * 2 + (length & 1u));
}

KORVOX_INLINE void put_long_match(BitWriter& w, std::uint32_t offset, std::uint32_t length,
                                  std::uint32_t high_bias) {
  put_bits(w, 2, 2);  // 1 0
  put_gamma(w, (offset >> 8) + high_bias);
  put_data_byte(w, offset & 0xFFu);
  put_gamma(w, length - format::long_length_bias(offset));
}

// Codes a match as a short, long or repeat match, after the tokens that
// left st. Right after a match there is no repeat match, so an offset equal
// to last_offset is coded like any other; after a byte it is always a
// repeat match, the cheapest form.
KORVOX_INLINE void put_match(BitWriter& w, const ParseState& st, std::uint32_t offset, std::uint32_t length) {
  const bool small = offset < format::short_offset_limit && length < 4;
  if (st.last_was_match != 0) {
    if (small) {
      put_short_match(w, offset, length);
    } else {
      put_long_match(w, offset, length, format::high_bias_after_match);
    }
    return;
  }
  if (small && offset != st.last_offset) {
    put_short_match(w, offset, length);
    return;
  }
  if (offset == st.last_offset) {
    put_bits(w, 8, 4);  // 1 0, then the gamma code of 2
    put_gamma(w, length);
    return;
  }
  put_long_match(w, offset, length, format::high_bias_after_byte);
}

// Writes one token after the tokens that left st and moves st past it: for
// length 1 the byte at p coded alone with its lookback, for any other
// length a match at offset. Every replay of kept tokens goes through here,
// so that a token written later takes the form the parse state gives it.
KORVOX_INLINE void put_token(BitWriter& w, ParseState& st, const std::uint8_t* p, std::uint32_t offset,
                             std::uint32_t length, std::uint32_t lookback) {
  if (length == 1) {
    put_byte(w, p, lookback);
    parse_after_byte(st);
  } else {
    put_match(w, st, offset, length);
    parse_after_match(st, offset);
  }
}

// The end marker: the short-match form with offset 0.
KORVOX_INLINE void put_end_marker(BitWriter& w) { put_short_match(w, 0, 0); }

// The sink of the plain pack: tokens straight into the output.
struct BitSink {
  BitWriter w;

  KORVOX_INLINE void byte(const std::uint8_t* p, std::uint32_t lookback) { put_byte(w, p, lookback); }

  // count bytes from p one by one, the first with lookback, each next one
  // with one more: with the writer in registers for the whole run.
  KORVOX_INLINE void bytes(const std::uint8_t* p, std::uint32_t count, std::uint32_t lookback) {
    BitWriter local = w;
    std::uint32_t i = 0;
    for (; i < count && lookback + i < format::near_distance_max; ++i) put_byte(local, p + i, lookback + i);
    for (; i < count; ++i) put_byte_with(local, p + i, 0, true);
    w = local;
  }

  KORVOX_INLINE void match(const std::uint8_t*, const ParseState& before, std::uint32_t offset,
                           std::uint32_t length) {
    put_match(w, before, offset, length);
  }

  std::uint8_t* position() const { return w.out_pos; }
};

}  // namespace korvox
