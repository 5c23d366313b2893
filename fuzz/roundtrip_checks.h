// SPDX-License-Identifier: MIT
// What every packing mode owes its input, checked the same way for each
// round-trip target: a stream within the bound, sane progress calls, the
// input back from depack_buffer, and failure for a cut stream or one byte
// too little room.
#pragma once

#include "guarded_buffer.h"
#include "korvox/depack.h"
#include "pack_run.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvox::fuzz {

// The worst case: every byte but the first a 9-bit literal, the first byte
// 8 bits, the end marker 11 bits. No mode may choose tokens dearer than that.
inline std::uint64_t packed_bound(std::uint64_t n) { return n + 1 + (n + 2 + 7) / 8; }

inline void check_progress(const PackOutcome& packed, std::uint32_t n) {
  const auto& calls = packed.calls;
  check(!calls.empty(), "no progress call");
  std::uint32_t consumed = 0, produced = 0;
  for (const auto& call : calls) {
    check(call.total == n, "progress total is not the input length");
    check(call.consumed >= consumed && call.consumed <= n, "progress consumed goes back or past the end");
    check(call.produced >= produced && call.produced <= pack_max_size(n),
          "progress produced goes back or past the destination");
    consumed = call.consumed;
    produced = call.produced;
  }
  check(calls.back().consumed == n, "last progress call has not consumed everything");
  check(calls.back().produced == static_cast<std::uint32_t>(packed.result),
        "last progress call does not report the packed length");
}

// Unpacks the stream, placed so that it ends at a guard page, into exactly
// `capacity` bytes that also end at one.
inline std::uint32_t unpack(const std::vector<std::uint8_t>& stream, std::uint32_t stream_length,
                            std::uint32_t capacity, std::uint8_t*& out) {
  static GuardedBuffer stream_buffer;
  static GuardedBuffer output_buffer;
  std::uint8_t* source = stream_buffer.tail(stream_length);
  std::memcpy(source, stream.data(), stream_length);
  stream_buffer.seal();
  out = output_buffer.tail(capacity);
  return depack_buffer(source, stream_length, out, capacity);
}

// Every check on what the packer (named by what) made of input.
inline void check_round_trip(const std::vector<std::uint8_t>& input, const PackOutcome& packed, const char* what) {
  constexpr std::uint32_t failure = 0xFFFFFFFFu;
  const auto n = static_cast<std::uint32_t>(input.size());
  if (n == 0) {
    check(packed.result == 0, "empty input does not pack to 0 bytes");
    check(packed.calls.empty(), "progress called for an empty input");
    return;
  }
  check(packed.result > 0, what);
  check(static_cast<std::uint64_t>(packed.result) <= packed_bound(n), "packed size above the bound");
  check_progress(packed, n);

  const auto packed_length = static_cast<std::uint32_t>(packed.result);
  std::uint8_t* out = nullptr;
  check(unpack(packed.stream, packed_length, n, out) == n, "stream does not unpack to its length");
  check(std::memcmp(out, input.data(), n) == 0, "stream unpacks to other bytes");

  // The end marker's byte is the packer's last byte, so any shorter source
  // stops before the end marker; one byte less room cannot hold the input.
  check(unpack(packed.stream, packed_length - 1, n, out) == failure, "stream cut by one byte succeeds");
  check(unpack(packed.stream, packed_length, n - 1, out) == failure, "one byte too little room succeeds");
}

}  // namespace korvox::fuzz
