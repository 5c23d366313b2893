// SPDX-License-Identifier: MIT
// The parallel packers' scheduler: a lock over the record of what is done
// and ready, the count of tasks in the jobs' hands, and the wait for one
// of them to end. Each packer's algorithm (parallel.cpp, and the
// optimal-parse mode's in best/pack_best.cpp) decides which task is ready;
// this file only takes it, runs it outside the lock and ends it.
//
// A task is held briefly: the lock guards only reading and changing the
// shared record, never a parse or a write. The runner gives each job a
// thread of its own, so a job with nothing ready spins on the count of
// ended tasks rather than sleeping: the next task is a few hundred
// microseconds away at most.
#pragma once

#include "inline.h"

#include <atomic>
#include <cstdint>

namespace korvox::tasks {

// A hint to the processor that the loop around it only reads.
KORVOX_INLINE void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct Tasks {
  std::atomic<bool> locked{false};
  std::atomic<std::uint32_t> changes{0};  // counts ended tasks: what a waiting job watches
  std::uint32_t busy = 0;                 // tasks in the jobs' hands (read and written under the lock)
};

inline void lock(Tasks& t) {
  while (t.locked.exchange(true, std::memory_order_acquire))
    while (t.locked.load(std::memory_order_relaxed)) spin_pause();
}

inline void unlock(Tasks& t) { t.locked.store(false, std::memory_order_release); }

// Called with the lock held, which it holds again on return: counts the
// task busy, runs work() without the lock, then done() under it to record
// what the task made, and ends the task.
template <class Work, class Done>
KORVOX_INLINE void run_task(Tasks& t, Work&& work, Done&& done) {
  ++t.busy;
  unlock(t);
  work();
  lock(t);
  done();
  --t.busy;
  t.changes.fetch_add(1, std::memory_order_release);
}

// Called with the lock held, which it holds again on return: waits until
// some task has ended.
inline void wait_for_an_end(Tasks& t) {
  const std::uint32_t seen = t.changes.load(std::memory_order_acquire);
  unlock(t);
  while (t.changes.load(std::memory_order_acquire) == seen) spin_pause();
  lock(t);
}

}  // namespace korvox::tasks
