// SPDX-License-Identifier: MIT
// Fuzz target: the parallel packer against pack_buffer. For 2, 3 and 8
// threads, and for a thread count the input picks up to 2^32 - 1 with the
// jobs run in turn, with segment lengths chosen by the input down to a few
// bytes, it must give pack_buffer's result and stream in the work memory
// asked for the input's length, ask its runner for no more than
// PACK_THREADS_MAX jobs at once, and end its progress calls at the whole
// input.
#include "guarded_buffer.h"
#include "korvox/pack.h"
#include "pack_run.h"
#include "packer_input.h"
#include "parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using korvox::fuzz::check;
using korvox::fuzz::run_on_threads;

korvox::fuzz::PackBuffers buffers;
korvox::fuzz::GuardedBuffer source_buffer;
korvox::fuzz::GuardedBuffer destination_buffer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input = korvox::fuzz::packer_input(data, size);
  const auto n = static_cast<std::uint32_t>(input.size());
  const korvox::fuzz::PackOutcome expected = korvox::fuzz::run_packer(pack_buffer, input, buffers, 0x00);
  // The input ends at a guard page and is read-only, the destination ends
  // at one.
  std::uint8_t* source = source_buffer.tail(n);
  if (n != 0) std::memcpy(source, input.data(), n);
  source_buffer.seal();

  // Short segments put many boundaries into a small input; a floor keeps
  // their count (and the finder tables each one clears) bounded.
  constexpr std::uint32_t lengths[] = {1, 7, 61, 500, 4096, 30000};
  const std::uint32_t pick = size == 0 ? 0 : data[size - 1];
  const std::uint32_t segment = std::max(lengths[pick % 6], n / 24 + 1);
  const auto pack_on = [&](std::uint32_t threads, PackRunFn run) {
    std::uint8_t* out = destination_buffer.tail(pack_max_size(n));
    std::memset(out, static_cast<int>(0x11 * (threads & 0xF)), pack_max_size(n));
    // The work memory asked for this input's length, no more: the packer
    // must fit in it.
    std::vector<std::uint8_t> work(korvox::pack_segments_work_size(threads, segment, n), 0xFF);
    korvox::fuzz::ProgressRecorder recorder;
    const int result = korvox::pack_segments(source, out, n, work.data(), threads, segment, run, &threads,
                                             &korvox::fuzz::ProgressRecorder::record, &recorder);
    check(result == expected.result, "packed lengths differ");
    check(result <= 0 || std::memcmp(out, expected.stream.data(), expected.stream.size()) == 0,
          "streams differ");
    if (n != 0) {
      check(!recorder.calls.empty(), "no progress call");
      check(recorder.calls.back().consumed == n && recorder.calls.back().total == n, "progress ends short");
    }
  };
  for (const std::uint32_t threads : {2u, 3u, 8u}) pack_on(threads, run_on_threads);
  // Any count a call accepts, up to 2^32 - 1, with the jobs in turn: the
  // plan stays within PACK_THREADS_MAX jobs, whatever the count.
  pack_on(korvox::fuzz::picked_thread_count(data, size), korvox::fuzz::run_in_turn);
  return 0;
}
