// SPDX-License-Identifier: MIT
// Developer tool: prints the token sequence of a packed stream, one token a
// line, to find where two streams part ways. Not installed.
//
//   kvx_tokens <packed_file> [first_token [count]]
//
// Each line: token number, bit position of its first control bit (byte.bit
// into the stream), output position, kind, and offset and length for
// matches (near bytes show their distance).
#include "format.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Reader {
  std::vector<std::uint8_t> data;
  std::size_t next = 0;      // next byte to take
  std::size_t tag_at = 0;    // where the current tag byte stands
  std::uint32_t tag = 0;     // tag byte with marker bit
  unsigned used = 8;         // bits of the current tag byte already read
  bool bad = false;

  std::uint32_t byte() {
    if (next >= data.size()) {
      bad = true;
      return 0;
    }
    return data[next++];
  }
  std::uint32_t bit() {
    const std::uint32_t shifted = (tag << 1) & 0xFFu;
    if (shifted != 0) {
      const std::uint32_t b = tag >> 7;
      tag = shifted;
      ++used;
      return b;
    }
    tag_at = next;
    const std::uint32_t t = byte();
    tag = ((t << 1) | 1u) & 0xFFu;
    used = 1;
    return t >> 7;
  }
  std::uint64_t gamma() {
    std::uint64_t v = 1;
    do {
      v = 2 * v + bit();
    } while (bit() != 0 && !bad && v < (1ull << 40));
    return v;
  }
  // Position of the next control bit: the tag byte's index and the bit in it.
  void where(std::size_t& at, unsigned& bit_index) const {
    if (used == 8) {
      at = next;
      bit_index = 0;
    } else {
      at = tag_at;
      bit_index = used;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvx_tokens <packed_file> [first_token [count]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  Reader r;
  r.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const unsigned long first = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const unsigned long count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : ~0ul;

  std::uint64_t out = 0;
  std::uint64_t last_offset = korvox::format::no_offset;
  bool last_was_match = false;
  const std::uint32_t first_byte = r.byte();
  if (r.bad) {
    std::printf("empty stream\n");
    return 1;
  }
  if (first == 0) std::printf("%8d %10s %10d  first   0x%02x\n", 0, "0.0", 0, first_byte);
  out = 1;
  for (unsigned long token = 1;; ++token) {
    std::size_t at;
    unsigned bit_index;
    r.where(at, bit_index);
    const std::uint64_t out_before = out;
    char line[160];
    bool end = false;
    if (r.bit() == 0) {
      const std::uint32_t b = r.byte();
      std::snprintf(line, sizeof line, "literal 0x%02x", b);
      out += 1;
      last_was_match = false;
    } else if (r.bit() != 0) {
      if (r.bit() == 0) {
        const std::uint32_t b = r.byte();
        if ((b >> 1) == 0) {
          std::snprintf(line, sizeof line, "end     (byte 0x%02x)", b);
          end = true;
        } else {
          last_offset = b >> 1;
          std::snprintf(line, sizeof line, "short   offset %u length %u", b >> 1, 2 + (b & 1u));
          out += 2 + (b & 1u);
          last_was_match = true;
        }
      } else {
        unsigned d = 0;
        for (int i = 0; i < 4; ++i) d = 2 * d + r.bit();
        std::snprintf(line, sizeof line, "near    distance %u", d);
        out += 1;
        last_was_match = false;
      }
    } else {
      const std::uint64_t g = r.gamma();
      const std::uint64_t rank = last_was_match ? g - 1 : g - 2;
      if (rank == 0) {
        const std::uint64_t n = r.gamma();
        std::snprintf(line, sizeof line, "repeat  offset %" PRIu64 " length %" PRIu64, last_offset, n);
        out += n;
      } else {
        const std::uint64_t offset = (rank - 1) * 256 + r.byte();
        const std::uint64_t n = r.gamma();
        const std::uint64_t length = n + korvox::format::long_length_bias(static_cast<std::uint32_t>(offset));
        last_offset = offset;
        std::snprintf(line, sizeof line, "long    offset %" PRIu64 " length %" PRIu64 "%s", offset, length,
                      last_was_match ? " (after a match)" : "");
        out += length;
      }
      last_was_match = true;
    }
    if (token >= first && token - first < count) {
      char pos[32];
      std::snprintf(pos, sizeof pos, "%zu.%u", at, bit_index);
      std::printf("%8lu %10s %10" PRIu64 "  %s\n", token, pos, out_before, line);
    }
    if (r.bad) {
      std::printf("stream ends inside token %lu\n", token);
      return 1;
    }
    if (end) break;
  }
  std::printf("unpacked length %" PRIu64 ", stream %zu of %zu bytes\n", out, r.next, r.data.size());
  return 0;
}
