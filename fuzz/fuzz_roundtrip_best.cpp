// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary input through the optimal-parse mode at a level
// the input picks, and back through the depacker, with every buffer fenced
// by guard pages.
#include "guarded_buffer.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "pack_run.h"
#include "packer_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using korvox::fuzz::check;
using korvox::fuzz::ProgressCall;
using korvox::fuzz::ProgressRecorder;

constexpr std::uint32_t failure = 0xFFFFFFFFu;

korvox::fuzz::GuardedBuffer input_buffer;
korvox::fuzz::GuardedBuffer destination_buffer;
korvox::fuzz::GuardedBuffer work_buffer;
korvox::fuzz::GuardedBuffer stream_buffer;
korvox::fuzz::GuardedBuffer output_buffer;

// The worst case: every byte but the first a 9-bit literal, the first byte
// 8 bits, the end marker 11 bits. The parse never prices a path above the
// one of bytes alone.
std::uint64_t packed_bound(std::uint64_t n) { return n + 1 + (n + 2 + 7) / 8; }

std::uint32_t unpack(const std::vector<std::uint8_t>& stream, std::uint32_t stream_length,
                     std::uint32_t capacity, std::uint8_t*& out) {
  std::uint8_t* source = stream_buffer.tail(stream_length);
  std::memcpy(source, stream.data(), stream_length);
  stream_buffer.seal();
  out = output_buffer.tail(capacity);
  return depack_buffer(source, stream_length, out, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input = korvox::fuzz::packer_input(data, size);
  const auto n = static_cast<std::uint32_t>(input.size());
  const std::uint8_t pick = size == 0 ? 0 : static_cast<std::uint8_t>(data[0] >> 1);
  const int level = PACK_BEST_LEVEL_MIN + pick % (PACK_BEST_LEVEL_MAX - PACK_BEST_LEVEL_MIN + 1);

  // The input is read-only; destination and work memory hold junk first.
  std::uint8_t* source = input_buffer.tail(n);
  if (n != 0) std::memcpy(source, input.data(), n);
  input_buffer.seal();
  const std::uint32_t capacity = pack_max_size(n);
  std::uint8_t* destination = destination_buffer.tail(capacity);
  std::memset(destination, pick, capacity);
  const auto work_size = static_cast<std::size_t>(pack_best_work_size(n, level));
  std::uint8_t* work = work_buffer.tail(work_size);
  std::memset(work, pick, work_size);

  ProgressRecorder recorder;
  const int result = pack_buffer_best(source, destination, n, level, work, &ProgressRecorder::record, &recorder);
  const std::vector<ProgressCall>& calls = recorder.calls;
  if (n == 0) {
    check(result == 0, "empty input does not pack to 0 bytes");
    check(calls.empty(), "progress called for an empty input");
    return 0;
  }
  check(result > 0, "pack_buffer_best failed");
  const auto packed_length = static_cast<std::uint32_t>(result);
  check(packed_length <= packed_bound(n), "packed size above the bound");

  check(!calls.empty(), "no progress call");
  ProgressCall last{n, 0, 0};
  for (const ProgressCall& call : calls) {
    check(call.total == n, "progress total is not the input length");
    check(call.consumed >= last.consumed && call.consumed <= n, "progress consumed goes back or past the end");
    check(call.produced >= last.produced && call.produced <= packed_length,
          "progress produced goes back or past the stream");
    last = call;
  }
  check(last.consumed == n && last.produced == packed_length, "last progress call is not the whole stream");

  const std::vector<std::uint8_t> stream(destination, destination + packed_length);
  std::uint8_t* out = nullptr;
  check(unpack(stream, packed_length, n, out) == n, "stream does not unpack to its length");
  check(std::memcmp(out, input.data(), n) == 0, "stream unpacks to other bytes");
  check(unpack(stream, packed_length - 1, n, out) == failure, "stream cut by one byte succeeds");
  check(unpack(stream, packed_length, n - 1, out) == failure, "one byte too little room succeeds");
  return 0;
}
