// SPDX-License-Identifier: MIT
// A packed stream read token by token: its farthest offset, whether
// another packer's stream of the same input keeps within a caller's cap on
// offsets; and its matches at offsets of their own, which tell the
// optimal-parse mode whether the exact stream is worth making. Only streams
// this library wrote are read, so a damaged one is not looked for; a read
// never passes the end it is given all the same.
#pragma once

#include "format.h"

#include <cstdint>

namespace korvox::best {

struct StreamReader {
  const std::uint8_t* at;
  const std::uint8_t* end;
  std::uint32_t tag;  // the tag byte's bits left at the top, then a marker bit
  bool over;          // a read went past the end

  std::uint32_t byte() {
    if (at < end) return *at++;
    over = true;
    return 0;
  }

  // Control bits come from the top of a tag byte, taken from the stream at
  // the moment its first bit is wanted.
  std::uint32_t bit() {
    std::uint32_t next = (tag << 1) & 0xFFu;
    if (next == 0) {
      tag = byte();
      next = ((tag << 1) | 1u) & 0xFFu;
    }
    const std::uint32_t b = tag >> 7;
    tag = next;
    return b;
  }

  std::uint32_t gamma() {
    std::uint32_t v = 1;
    do {
      v = 2 * v + bit();
    } while (bit() != 0 && v < 0x80000000u);
    return v;
  }
};

// A walk over a stream's tokens and what it has seen so far: the farthest
// offset of any match (the repeat matches' too, which reuse an offset
// already counted), and the matches that bring an offset of their own, the
// short and long ones. A walk can stop before a given end and go on later
// from there, as a stream being written grows: a token cut by the end is
// left whole for the next call.
struct StreamWalk {
  StreamReader r;
  bool after_match;
  bool ended;  // the end marker has been read
  std::uint32_t farthest;
  std::uint32_t offset_matches;
};

// A walk from the start of a stream; walk_to gives it its end.
inline StreamWalk walk_start(const std::uint8_t* stream) {
  // The first byte is stored alone.
  return {{stream + 1, stream + 1, 0x80u, false}, false, false, 0, 0};
}

// Reads the tokens that lie whole before end (at most the stream's end),
// up to the end marker, or until more than most matches at offsets of
// their own have been read.
inline void walk_to(StreamWalk& w, const std::uint8_t* end, std::uint32_t most = 0xFFFFFFFFu) {
  StreamReader& r = w.r;
  r.end = end;
  while (!w.ended && w.offset_matches <= most) {
    const StreamReader before = r;
    const bool after_match = w.after_match;
    std::uint32_t offset = 0;
    bool new_offset = false;
    if (r.bit() == 0) {  // a literal
      r.byte();
      w.after_match = false;
    } else if (r.bit() != 0) {
      if (r.bit() == 0) {  // a short match, or the end marker
        offset = r.byte() >> 1;
        if (offset == 0) {
          if (!r.over) w.ended = true;
        } else {
          new_offset = true;
          w.after_match = true;
        }
      } else {  // a near byte: four bits of distance
        for (int i = 0; i < 4; ++i) r.bit();
        w.after_match = false;
      }
    } else {
      const std::uint32_t high = r.gamma();
      if (!after_match && high == format::high_bias_after_byte - 1) {  // a repeat match
        r.gamma();
      } else {
        const std::uint32_t bias = after_match ? format::high_bias_after_match : format::high_bias_after_byte;
        offset = (high - bias) * 256 + r.byte();
        new_offset = true;
        r.gamma();
      }
      w.after_match = true;
    }
    if (r.over) {
      r = before;
      w.after_match = after_match;
      return;
    }
    if (new_offset) {
      ++w.offset_matches;
      if (offset > w.farthest) w.farthest = offset;
    }
  }
}

// The largest offset of any match in the stream; 0 when there is none.
inline std::uint32_t farthest_offset(const std::uint8_t* stream, std::uint32_t length) {
  if (length == 0) return 0;
  StreamWalk w = walk_start(stream);
  walk_to(w, stream + length);
  return w.farthest;
}

}  // namespace korvox::best
