// SPDX-License-Identifier: MIT
// How far back the tokens of a packed stream reach, read from the grammar
// on its own (not through a depacker): the ring an incremental depacker
// needs for the stream, and where a smaller ring falls short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvox::testing {

struct Reach {
  std::uint32_t largest = 0;  // the largest match offset or near byte distance
  // The bytes unpacked before the first token that reaches further back
  // than the ring given, or npos when none does.
  std::uint64_t before_beyond = npos;
  static constexpr std::uint64_t npos = ~std::uint64_t{0};
};

// For a valid stream; a damaged one is walked as far as its bytes go and
// the walk proves nothing about it.
inline Reach stream_reach(const std::vector<std::uint8_t>& s, std::uint64_t ring = ~std::uint64_t{0}) {
  Reach r;
  if (s.empty()) return r;
  std::size_t at = 1;
  unsigned tag = 0, left = 0;
  bool more = true;
  const auto byte = [&]() -> std::uint64_t {
    if (at == s.size()) {
      more = false;
      return 0;
    }
    return s[at++];
  };
  const auto bit = [&]() -> std::uint64_t {
    if (left == 0) {
      tag = static_cast<unsigned>(byte());
      left = 8;
    }
    --left;
    return (tag >> left) & 1u;
  };
  const auto gamma = [&]() {
    std::uint64_t v = 1;
    do v = 2 * v + bit();
    while (bit() != 0 && more && v < (std::uint64_t{1} << 40));
    return v;
  };
  std::uint64_t written = 1, last = 0;
  bool after_match = false;
  const auto reaches = [&](std::uint64_t back, std::uint64_t length) {
    if (back > ring && r.before_beyond == Reach::npos) r.before_beyond = written;
    r.largest = static_cast<std::uint32_t>(std::max<std::uint64_t>(r.largest, back));
    written += length;
  };
  while (more) {
    if (bit() == 0) {  // literal
      byte();
      ++written;
      after_match = false;
    } else if (bit() == 0) {  // long or repeat match
      const std::uint64_t rank = gamma() - 2 + (after_match ? 1 : 0);
      after_match = true;
      if (rank == 0) {
        reaches(last, gamma());
        continue;
      }
      last = (rank - 1) * 256 + byte();
      const std::uint64_t bias = last < 128 ? 2 : last < 1280 ? 0 : last < 32000 ? 1 : 2;
      reaches(last, gamma() + bias);
    } else if (bit() == 0) {  // short match or the end
      const std::uint64_t b = byte();
      if (b < 2) break;
      last = b >> 1;
      after_match = true;
      reaches(last, 2 + (b & 1));
    } else {  // near byte
      std::uint64_t d = 0;
      for (int i = 0; i < 4; ++i) d = 2 * d + bit();
      after_match = false;
      reaches(d, 1);
    }
  }
  return r;
}

}  // namespace korvox::testing
