// SPDX-License-Identifier: MIT
// Fuzz target: the incremental depacker on arbitrary bytes, fed in pieces
// whose lengths the input picks, into a ring fenced by guard pages, against
// depack_run on the same bytes. Each piece has an allocation of its own
// length, so that AddressSanitizer catches a read past it.
//
// Input: seven bytes, then the stream.
//   v, 3 bytes little endian: the limit (capacity) is (v >> 1) modulo
//     max_capacity + 1; bit 0 puts the ring flush against its front guard
//     instead of its back guard;
//   w, 2 bytes: the ring's size, or 0 for a ring of the whole capacity;
//   longest, 1 byte: pieces are 1 to longest + 1 bytes long;
//   seed, 1 byte: 0 for pieces of exactly that length, else the seed of the
//     lengths drawn below it.
// The stream goes through twice: with the ring of w bytes, and with one of
// the whole capacity, where it must give depack_run's status, bytes and
// consumed count exactly. With the smaller ring it may stop short with
// DEPACK_STREAM_WINDOW instead, at a token that depack_run takes or finds
// without room, having given depack_run's bytes up to there.
#include "guarded_buffer.h"
#include "korvox/depack.h"
#include "korvox_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using korvox::fuzz::check;

constexpr std::uint32_t max_capacity = 1u << 20;

korvox::fuzz::GuardedBuffer source_buffer;
korvox::fuzz::GuardedBuffer whole_output;
korvox::fuzz::GuardedBuffer ring_buffer;

struct Fed {
  int status;
  std::vector<std::uint8_t> out;
  std::uint32_t consumed;
};

Fed feed(const std::uint8_t* stream, std::uint32_t length, std::uint8_t* ring, std::uint32_t ring_size,
         std::uint32_t limit, std::uint32_t longest, std::uint32_t seed) {
  Fed f{DEPACK_STREAM_NEED_INPUT, {}, 0};
  DepackStream s;
  depack_stream_init(&s, ring, ring_size, limit);
  std::uint32_t at = 0;
  while (f.status == DEPACK_STREAM_NEED_INPUT) {
    std::uint32_t n = longest;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % longest;
    }
    n = std::min(n, length - at);
    const std::vector<std::uint8_t> piece(stream + at, stream + at + n);
    at += n;
    const int ends = at == length ? 1 : 0;
    std::uint32_t taken = 0;
    do {
      const std::uint32_t before = s.total;
      f.status = depack_stream_run(&s, piece.data() + taken, n - taken, ends);
      check(f.status >= DEPACK_STREAM_NEED_INPUT && f.status <= DEPACK_STREAM_WINDOW, "a status out of range");
      check(s.consumed <= n - taken, "took more than the piece");
      check(s.total - before == s.out_length && s.total <= limit, "total and output disagree");
      check(s.out == ring + before % ring_size && s.out_length <= ring_size - before % ring_size,
            "the output is not where byte total goes, or wraps");
      if (f.status == DEPACK_STREAM_OUTPUT)
        check(s.out_length != 0 && s.out + s.out_length == ring + ring_size, "stopped for output before the end");
      if (f.status == DEPACK_STREAM_NEED_INPUT)
        check(s.consumed == n - taken && !ends, "asks for input with input left, or after its end");
      f.out.insert(f.out.end(), s.out, s.out + s.out_length);
      taken += s.consumed;
      f.consumed += s.consumed;
    } while (f.status == DEPACK_STREAM_OUTPUT);
  }
  const std::uint8_t spare = 0;
  check(depack_stream_run(&s, &spare, 1, 1) == f.status && s.consumed == 0 && s.out_length == 0,
        "a stopped stream goes on");
  return f;
}

int as_stream_status(std::uint32_t depack_status) {
  if (depack_status == DEPACK_OK) return DEPACK_STREAM_END;
  return depack_status == DEPACK_NO_ROOM ? DEPACK_STREAM_NO_ROOM : DEPACK_STREAM_DAMAGED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size - 7 > 0xFFFFFFFFu) return 0;
  const std::uint32_t v = data[0] | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16;
  const bool at_front = (v & 1) != 0;
  const std::uint32_t capacity = (v >> 1) % (max_capacity + 1);
  const std::uint32_t w = data[3] | std::uint32_t{data[4]} << 8;
  const std::uint32_t longest = std::uint32_t{data[5]} + 1;
  const std::uint32_t seed = data[6];
  const auto length = static_cast<std::uint32_t>(size - 7);

  std::uint8_t* source = source_buffer.tail(length);
  if (length != 0) std::memcpy(source, data + 7, length);
  source_buffer.seal();
  std::uint8_t* out = whole_output.tail(capacity);
  const DepackResult r = depack_run(source, length, out, capacity);
  const std::vector<std::uint8_t> expected(out, out + r.length);

  // The whole capacity in the ring (a ring of at least 1 byte): exactly
  // depack_run's verdict.
  const std::uint32_t whole = std::max(capacity, 1u);
  std::uint8_t* ring = at_front ? ring_buffer.head(whole) : ring_buffer.tail(whole);
  const Fed all = feed(source, length, ring, whole, capacity, longest, seed);
  check(all.status == as_stream_status(r.status), "another verdict than depack_run's");
  check(all.out == expected, "other bytes than depack_run's");
  check(r.status != DEPACK_OK || all.consumed == r.consumed, "another count of bytes consumed");
  if (w == 0 || w >= whole) return 0;

  ring = at_front ? ring_buffer.head(w) : ring_buffer.tail(w);
  const Fed part = feed(source, length, ring, w, capacity, longest, seed);
  if (part.status != DEPACK_STREAM_WINDOW) {
    check(part.status == all.status && part.out == all.out && part.consumed == all.consumed,
          "a smaller ring changes the result");
    return 0;
  }
  check(part.out.size() <= expected.size() && std::equal(part.out.begin(), part.out.end(), expected.begin()),
        "before the ring falls short, other bytes than depack_run's");
  check(part.out.size() < expected.size() || r.status == DEPACK_NO_ROOM,
        "the ring falls short at a token that depack_run refuses as damaged or never reads");
  return 0;
}
