// SPDX-License-Identifier: MIT
// Developer tool: prints the token sequence of a packed stream, one token a
// line, to find where two streams part ways. Not installed. It reads through
// the depackers' own bit reader (kvx_read_token of korvox_depack.c), so the
// tokens it lists are the ones they decode.
//
//   kvx_tokens <packed_file> [first_token [count]]
//
// Each line: token number, bit position of its first control bit (byte.bit
// into the stream), output position, kind, and offset and length for
// matches (near bytes show their distance).
#include "korvox_depack.c"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Where the next token's first control bit stands: in the tag byte held
// while it has bits left, else at the start of the next byte, which will be
// the next tag byte.
void where(const KvxReader& r, const std::uint8_t* base, std::size_t& at, unsigned& bit) {
  const auto left = 7u - static_cast<unsigned>(__builtin_ctz(r.tag));
  if (left == 0) {
    at = static_cast<std::size_t>(r.src - base);
    bit = 0;
  } else {
    at = static_cast<std::size_t>(r.tag_at - base);
    bit = 8 - left;
  }
}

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
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "%s is larger than a stream can be\n", argv[1]);
    return 1;
  }
  const unsigned long first = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const unsigned long count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : ~0ul;

  KvxDepacker d;
  kvx_start(&d, data.data(), static_cast<std::uint32_t>(data.size()), nullptr, 0xFFFFFFFFu);
  KvxReader& r = d.in;
  const std::uint32_t first_byte = kvx_byte(&r);
  if (r.bad) {
    std::printf("empty stream\n");
    return 1;
  }
  if (first == 0) std::printf("%8d %10s %10d  first   0x%02x\n", 0, "0.0", 0, first_byte);
  std::uint64_t out = 1;
  for (unsigned long token = 1;; ++token) {
    std::size_t at;
    unsigned bit;
    where(r, data.data(), at, bit);
    const bool after_match = r.last_was_match != 0;
    KvxToken t;
    kvx_read_token(&r, &t);
    char line[160];
    switch (t.kind) {
      case KVX_LITERAL:
        std::snprintf(line, sizeof line, "literal 0x%02x", t.value);
        break;
      case KVX_NEAR:
        std::snprintf(line, sizeof line, "near    distance %u", t.value);
        break;
      case KVX_END:
        std::snprintf(line, sizeof line, "end     (byte 0x%02x)", r.src[-1]);
        break;
      case KVX_SHORT:
        std::snprintf(line, sizeof line, "short   offset %u length %u", t.offset, t.length);
        break;
      case KVX_REPEAT:
        std::snprintf(line, sizeof line, "repeat  offset %u length %u", t.offset, t.length);
        break;
      default:
        std::snprintf(line, sizeof line, "long    offset %u length %u%s", t.offset, t.length,
                      after_match ? " (after a match)" : "");
        break;
    }
    if (r.bad) {
      std::printf("the stream is cut short, or holds a number out of range, in token %lu\n", token);
      return 1;
    }
    if (token >= first && token - first < count) {
      char pos[32];
      std::snprintf(pos, sizeof pos, "%zu.%u", at, bit);
      std::printf("%8lu %10s %10" PRIu64 "  %s\n", token, pos, out, line);
    }
    if (t.kind == KVX_END) break;
    out += t.length;
  }
  std::printf("unpacked length %" PRIu64 ", stream %u of %zu bytes\n", out,
              static_cast<std::uint32_t>(data.size()) - r.src_left, data.size());
  return 0;
}
