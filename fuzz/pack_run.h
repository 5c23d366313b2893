// SPDX-License-Identifier: MIT
// Runs a packer on guarded buffers and records its progress calls, for the
// round-trip and differential targets, and a parallel packer's jobs on
// real threads.
#pragma once

#include "common/pack_harness.h"
#include "guarded_buffer.h"
#include "korvox/pack.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace korvox::fuzz {

using testing::PackFn;
using testing::ProgressCall;
using testing::ProgressRecorder;

struct PackOutcome {
  int result = 0;
  std::vector<std::uint8_t> stream;
  std::vector<ProgressCall> calls;
};

// The buffers of one packer, kept between runs.
struct PackBuffers {
  GuardedBuffer input;
  GuardedBuffer destination;
  GuardedBuffer work;
};

// The input ends at a guard page and is read-only; destination and work
// memory (work_size bytes) end at guard pages and are filled with `fill`
// first, since their earlier contents must not matter. pack is called as
// pack_buffer is.
template <class Pack>
inline PackOutcome run_packer(Pack pack, std::size_t work_size, const std::vector<std::uint8_t>& input,
                              PackBuffers& buffers, std::uint8_t fill) {
  const auto n = static_cast<std::uint32_t>(input.size());
  std::uint8_t* source = buffers.input.tail(n);
  if (n != 0) std::memcpy(source, input.data(), n);
  buffers.input.seal();

  const std::uint32_t capacity = pack_max_size(n);
  std::uint8_t* destination = buffers.destination.tail(capacity);
  std::memset(destination, fill, capacity);
  std::uint8_t* work = buffers.work.tail(work_size);
  std::memset(work, fill, work_size);

  PackOutcome outcome;
  ProgressRecorder recorder;
  outcome.result = pack(source, destination, n, work, &ProgressRecorder::record, &recorder);
  outcome.calls = recorder.calls;
  if (outcome.result > 0)
    outcome.stream.assign(destination, destination + outcome.result);
  return outcome;
}

// The same with the work memory pack_buffer asks for.
inline PackOutcome run_packer(PackFn pack, const std::vector<std::uint8_t>& input, PackBuffers& buffers,
                              std::uint8_t fill) {
  return run_packer(pack, pack_work_size(static_cast<std::uint32_t>(input.size())), input, buffers, fill);
}

// A job runner that runs the jobs one after the other on the calling
// thread, so that a huge thread count costs no threads; a packer that asks
// more jobs at once than PACK_THREADS_MAX fails the run.
inline void run_in_turn(std::uint32_t count, PackJobFn job, void* jobs, void*) {
  check(count <= PACK_THREADS_MAX, "more jobs asked at once than PACK_THREADS_MAX");
  for (std::uint32_t i = 0; i < count; ++i) job(jobs, i);
}

// A thread count the input picks from the five bytes before its last: by
// the first of them, one of the counts where planning changes or ends (0
// and 1, where the shares start, the cap and its neighbours, 2^31 and the
// largest), or the other four as they are.
inline std::uint32_t picked_thread_count(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t edges[] = {0, 1, 2, 4, 5, 16, 17, 63, 64, 65, 1u << 31, 0xFFFFFFFEu, 0xFFFFFFFFu};
  if (size < 7) return 0;
  const std::uint8_t* p = data + size - 6;
  const std::uint32_t word = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]} << 16 |
                             std::uint32_t{p[4]} << 24;
  return (p[0] & 1) != 0 ? word : edges[(p[0] >> 1) % std::size(edges)];
}

// A job runner on std::threads, the runner's argument the thread count:
// the packer sees real concurrency.
inline void run_on_threads(std::uint32_t count, PackJobFn job, void* jobs, void* runner) {
  const std::uint32_t threads = std::min(count, *static_cast<std::uint32_t*>(runner));
  std::vector<std::thread> pool;
  for (std::uint32_t t = 0; t < threads; ++t)
    pool.emplace_back([=] {
      for (std::uint32_t i = t; i < count; i += threads) job(jobs, i);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace korvox::fuzz
