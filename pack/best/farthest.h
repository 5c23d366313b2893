// SPDX-License-Identifier: MIT
// The farthest offset of a packed stream, read token by token: whether
// another packer's stream of the same input keeps within a caller's cap on
// offsets. Only streams this library wrote are read, so a damaged one is
// not looked for; a read never passes the stream's end all the same.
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

// The largest offset of any match in the stream, the repeat matches' too
// (which reuse an offset already counted); 0 when there is none.
inline std::uint32_t farthest_offset(const std::uint8_t* stream, std::uint32_t length) {
  if (length == 0) return 0;
  StreamReader r{stream + 1, stream + length, 0x80u, false};  // the first byte is stored alone
  std::uint32_t farthest = 0;
  bool after_match = false;
  while (!r.over) {
    if (r.bit() == 0) {  // a literal
      r.byte();
      after_match = false;
    } else if (r.bit() != 0) {
      if (r.bit() == 0) {  // a short match, or the end marker
        const std::uint32_t offset = r.byte() >> 1;
        if (offset == 0) break;
        if (offset > farthest) farthest = offset;
        after_match = true;
      } else {  // a near byte: four bits of distance
        for (int i = 0; i < 4; ++i) r.bit();
        after_match = false;
      }
    } else {
      const std::uint32_t high = r.gamma();
      if (!after_match && high == format::high_bias_after_byte - 1) {  // a repeat match
        r.gamma();
      } else {
        const std::uint32_t bias = after_match ? format::high_bias_after_match : format::high_bias_after_byte;
        const std::uint32_t offset = (high - bias) * 256 + r.byte();
        if (offset > farthest) farthest = offset;
        r.gamma();
      }
      after_match = true;
    }
  }
  return farthest;
}

}  // namespace korvox::best
