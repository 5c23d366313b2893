// SPDX-License-Identifier: MIT
// The job runner over the runtime's threads, the same on every platform.
//
// Threads are made for each call and joined before it returns: the
// parallel packer makes one call a stream, whose jobs run for the whole of
// it, against tens of microseconds to make a thread, and nothing is left
// running between calls. They are made by the calling thread, not as a
// tree (each thread making two before taking jobs): the tree was slower
// (doc/benchmarks.md, "Design measurements").
#include "runtime.h"

#include <atomic>
#include <cstdint>

namespace {

constexpr std::uint32_t threads_max = 64;

struct Round {
  void (*job)(void*, std::uint32_t);
  void* jobs;
  std::uint32_t count;
  std::atomic<std::uint32_t> next;
};

// Takes jobs until none is left.
void take_jobs(void* record) {
  auto* r = static_cast<Round*>(record);
  for (;;) {
    const std::uint32_t i = r->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= r->count) return;
    r->job(r->jobs, i);
  }
}

}  // namespace

void run_jobs(std::uint32_t count, void (*job)(void* jobs, std::uint32_t index), void* jobs, void* threads) {
  std::uint32_t n = threads == nullptr ? 1 : *static_cast<const std::uint32_t*>(threads);
  if (n > count) n = count;
  if (n > threads_max) n = threads_max;
  Round round{job, jobs, count, {0}};
  Thread helpers[threads_max];
  bool started[threads_max] = {};
  for (std::uint32_t i = 1; i < n; ++i) started[i] = thread_start(&helpers[i], take_jobs, &round);
  take_jobs(&round);
  for (std::uint32_t i = 1; i < n; ++i)
    if (started[i]) thread_join(&helpers[i]);
}
