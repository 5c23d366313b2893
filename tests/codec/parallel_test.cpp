// SPDX-License-Identifier: MIT
// pack_buffer_parallel: the stream of pack_buffer for every thread count
// and segment length, its arguments, progress calls and work memory, and
// the runtime's job runner that drives it.
#include "common/golden.h"
#include "common/pack_harness.h"
#include "korvox/pack.h"
#include "parallel.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::noise;
using korvox::testing::ProgressRecorder;

Bytes sequential(const Bytes& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(pack_max_size(n));
  std::vector<std::uint8_t> work(pack_work_size(n));
  const int r = pack_buffer(in.data(), out.data(), n, work.data(), nullptr, nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

// The public call on real threads. The buffers start filled and the work
// pointer is odd: neither may matter.
Bytes parallel(const Bytes& in, std::uint32_t threads, ProgressRecorder* progress = nullptr) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(pack_max_size(n), 0xA5);
  std::vector<std::uint8_t> work(pack_parallel_work_size(n, threads) + 1, 0x5A);
  std::uint32_t runner_threads = threads;
  const int r = pack_buffer_parallel(in.data(), out.data(), n, work.data() + 1, threads, run_jobs, &runner_threads,
                                     progress != nullptr ? &ProgressRecorder::record : nullptr, progress);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

// The internal call with a chosen segment length; run null runs the jobs
// in order on this thread.
Bytes in_segments(const Bytes& in, std::uint32_t threads, std::uint32_t segment, bool real_threads) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(pack_max_size(n), 0xA5);
  std::vector<std::uint8_t> work(korvox::pack_segments_work_size(threads, segment), 0x5A);
  std::uint32_t runner_threads = threads;
  const int r = korvox::pack_segments(in.data(), out.data(), n, work.data(), threads, segment,
                                      real_threads ? run_jobs : nullptr, &runner_threads, nullptr, nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

std::uint32_t all_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs of one byte, some longer than a segment: the true parse crosses
// whole segments in one match, and boundaries inside them never meet.
Bytes run_heavy(std::size_t n, std::uint32_t seed) {
  const std::uint32_t lengths[] = {1, 3, 17, 700, 5000, 40000, 300000};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t length = lengths[(seed >> 8) % 7];
    out.insert(out.end(), std::min<std::size_t>(length, n - out.size()), static_cast<std::uint8_t>(seed >> 28));
  }
  return out;
}

// Records of a fixed stride with a few changed bytes each: the parse goes
// on and on with the repeat offset, set long before any boundary.
Bytes repeat_heavy(std::size_t n, std::uint32_t stride, std::uint32_t seed) {
  Bytes out = noise(stride, seed);
  while (out.size() < n) {
    out.push_back(out[out.size() - stride]);
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 24) < 6) out.back() = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

// Text with a long-range copy: matches far back, near the window's end.
Bytes far_copies(std::size_t n) {
  Bytes text = korvox::testing::bytes_of("the parse forgets its past quickly, but not always; ");
  Bytes out;
  std::uint32_t seed = 9;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    if (out.size() > 100000 && (seed >> 28) == 0) {
      const std::size_t from = out.size() - 91000 - (seed >> 20) % 800;
      for (std::size_t i = 0; i < 3000; ++i) out.push_back(out[from + i]);
    } else {
      out.insert(out.end(), text.begin(), text.begin() + 5 + (seed >> 8) % 40);
      out.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
  }
  out.resize(n);
  return out;
}

// Past a first stretch of noise every boundary B lies `into` bytes after the
// start of a far match (32,000 bytes back or more, where three bytes are
// too few to code) whose last four bytes start at B: the true parse codes it
// whole from before B, while the guess from B sees its last four bytes,
// defers them for want of anything cheaper and holds them to their end. A
// ladder follows from the match's last byte on, three matches one byte
// apart, each longer than the one before. The guess defers the first, its
// hold reaches the far bytes' end, and it codes them, keeping the second as
// the next pass's look-ahead; the true parse searches there afresh. Both
// then stand alike but for that look-ahead, defer the second for the
// third, and meet one byte on, each holding one byte with the same match
// pending.
Bytes held_at_boundaries(std::uint32_t segment, std::uint32_t into, std::uint32_t blocks) {
  const std::size_t first = (40000 + segment - 1) / segment * segment;
  Bytes out = noise(first + (blocks + 1) * std::size_t{segment}, segment + into);
  // The copies lie at the input's start, each with bytes around it that
  // differ from those around its source, so that each match is exactly as
  // long as its copy.
  std::size_t at = 16;
  const auto copy = [&](std::size_t from, std::size_t length) {
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(from), length, out.begin() + static_cast<std::ptrdiff_t>(at));
    if (out[at - 1] == out[from - 1]) out[at - 1] ^= 0x80;
    if (out[at + length] == out[from + length]) out[at + length] ^= 0x80;
    at += length + 4;
  };
  for (std::uint32_t k = 0; k < blocks; ++k) {
    const std::size_t b = first + k * std::size_t{segment};
    copy(b - into, into + 4);
    copy(b + 3, 6);
    copy(b + 4, 9);
    copy(b + 5, 14);
  }
  return out;
}

TEST(PackParallel, GoldenStreamsOnEveryThreadCount) {
  for (const std::string& name : korvox::testing::golden_names()) {
    const Bytes input = korvox::testing::golden_input(name);
    const Bytes expected = korvox::testing::golden_stream(name);
    for (const std::uint32_t threads : {1u, 2u, 3u, 8u, all_threads()})
      EXPECT_EQ(parallel(input, threads), expected) << name << " on " << threads << " threads";
  }
}

// Inputs of many segments a thread, whose boundaries meet at once, late
// or never.
TEST(PackParallel, GeneratedInputsOnEveryThreadCount) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"noise", noise(700000, 3)},
      {"runs", run_heavy(1200000, 5)},
      {"repeat offset", repeat_heavy(900000, 37, 11)},
      {"far copies", far_copies(800000)},
  };
  for (const Case& c : cases) {
    const Bytes expected = sequential(c.input);
    ASSERT_FALSE(expected.empty());
    for (const std::uint32_t threads : {2u, 3u, 8u, all_threads()})
      EXPECT_EQ(parallel(c.input, threads), expected) << c.name << " on " << threads << " threads";
  }
}

// Short segments put hundreds of boundaries into a small input: a meeting
// right at the start, after held bytes, a stored look-ahead, a match across
// several segments, and a segment shorter than one token.
TEST(PackParallel, ShortSegmentsGiveTheSameStream) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Bytes text = korvox::testing::golden_present() ? korvox::testing::golden_input("alice29.txt") : Bytes{};
  const Case cases[] = {
      {"text", Bytes(text.begin(), text.begin() + std::min<std::ptrdiff_t>(std::ssize(text), 60000))},
      {"noise", noise(20000, 7)},
      {"runs", run_heavy(60000, 13)},
      {"repeat offset", repeat_heavy(40000, 300, 17)},
      {"records", repeat_heavy(40000, 5, 19)},
  };
  for (const Case& c : cases) {
    if (c.input.empty()) continue;
    const Bytes expected = sequential(c.input);
    for (const std::uint32_t segment : {61u, 1000u, 4096u}) {
      EXPECT_EQ(in_segments(c.input, 3, segment, false), expected) << c.name << ", segments of " << segment;
      EXPECT_EQ(in_segments(c.input, 8, segment, true), expected) << c.name << ", segments of " << segment;
    }
  }
}

// Boundaries where the true parse and the guess meet while both hold a
// byte: the stretch taken from the guess starts at the held byte, before
// the pass where they meet.
TEST(PackParallel, MeetingsWhileBytesAreHeld) {
  struct Case {
    const char* name;
    Bytes input;
    std::uint32_t segment;
  };
  const Case cases[] = {
      {"one byte into a far match", held_at_boundaries(500, 1, 50), 500},
      {"three bytes into a far match", held_at_boundaries(700, 3, 40), 700},
  };
  for (const Case& c : cases) {
    const Bytes expected = sequential(c.input);
    EXPECT_EQ(in_segments(c.input, 3, c.segment, false), expected) << c.name;
    EXPECT_EQ(in_segments(c.input, 8, c.segment, true), expected) << c.name << " on threads";
  }
}

// The jobs wait for each other only while another job holds a task, so a
// runner that runs fewer of them at once than asked, or one at a time in
// any order, still gets the whole stream: the first jobs do all the work
// and the others find none left.
TEST(PackParallel, RunnersThatRunFewerJobsAtOnce) {
  struct Runner {
    const char* name;
    PackRunFn run;
  };
  const Runner runners[] = {
      {"one at a time, in order",
       [](std::uint32_t count, PackJobFn job, void* jobs, void*) {
         for (std::uint32_t i = 0; i < count; ++i) job(jobs, i);
       }},
      {"one at a time, last first",
       [](std::uint32_t count, PackJobFn job, void* jobs, void*) {
         for (std::uint32_t i = count; i-- > 0;) job(jobs, i);
       }},
      {"two threads for all the jobs",
       [](std::uint32_t count, PackJobFn job, void* jobs, void*) {
         std::atomic<std::uint32_t> next{0};
         auto take = [&] {
           for (std::uint32_t i; (i = next++) < count;) job(jobs, i);
         };
         std::thread other(take);
         take();
         other.join();
       }},
  };
  const Bytes input = far_copies(300000);
  const Bytes expected = sequential(input);
  const auto n = static_cast<std::uint32_t>(input.size());
  for (const Runner& r : runners) {
    Bytes out(pack_max_size(n));
    std::vector<std::uint8_t> work(korvox::pack_segments_work_size(8, 4096));
    const int result =
        korvox::pack_segments(input.data(), out.data(), n, work.data(), 8, 4096, r.run, nullptr, nullptr, nullptr);
    ASSERT_GT(result, 0) << r.name;
    out.resize(static_cast<std::size_t>(result));
    EXPECT_EQ(out, expected) << r.name;
  }
}

// Inputs of one to a few bytes, and ones just past the smallest that is
// shared out; segments of one byte in the smallest.
TEST(PackParallel, SmallInputs) {
  for (const std::size_t n : {1u, 2u, 3u, 4u, 17u, 65535u, 65536u, 65537u, 140000u}) {
    const Bytes input = repeat_heavy(n, 3, static_cast<std::uint32_t>(n));
    const Bytes expected = sequential(input);
    EXPECT_EQ(parallel(input, 4), expected) << n << " bytes";
    const std::uint32_t segment = n < 100 ? 1 : 997;
    EXPECT_EQ(in_segments(input, 2, segment, false), expected) << n << " bytes, segments of " << segment;
  }
}

TEST(PackParallel, ProgressEndsAtTheWholeInputAndCanStop) {
  const Bytes input = repeat_heavy(2500000, 37, 23);  // a dozen segments on two threads
  ProgressRecorder recorder;
  const Bytes stream = parallel(input, 2, &recorder);
  ASSERT_EQ(stream, sequential(input));
  ASSERT_GE(recorder.calls.size(), 3u);  // a call per boundary but the last, and the end
  EXPECT_EQ(korvox::testing::progress_fault(recorder.calls, static_cast<std::uint32_t>(input.size()),
                                            static_cast<std::uint32_t>(stream.size())),
            nullptr);

  for (const std::size_t stop : {std::size_t{0}, recorder.calls.size() - 1}) {
    ProgressRecorder stopping;
    stopping.stop_at = stop;
    const auto n = static_cast<std::uint32_t>(input.size());
    Bytes out(pack_max_size(n));
    std::vector<std::uint8_t> work(pack_parallel_work_size(n, 2));
    EXPECT_EQ(pack_buffer_parallel(input.data(), out.data(), n, work.data(), 2, nullptr, nullptr,
                                   &ProgressRecorder::record, &stopping),
              -1)
        << "stopped at call " << stop;
    EXPECT_EQ(stopping.calls.size(), stop + 1);
  }
}

TEST(PackParallel, WorkSize) {
  const std::uint32_t n = 200000;
  // No thread count means one thread: pack_buffer's work memory is enough.
  EXPECT_EQ(pack_parallel_work_size(n, 0), pack_work_size(n));
  EXPECT_EQ(pack_parallel_work_size(n, 1), pack_work_size(n));
  // More threads take more memory, and each a fixed amount at most,
  // whatever the input's length.
  for (const std::uint32_t threads : {2u, 3u, 8u, 15u}) {
    EXPECT_LT(pack_parallel_work_size(50000000, threads), pack_parallel_work_size(50000000, threads + 1));
    EXPECT_LE(pack_parallel_work_size(PACK_MAX_LENGTH, threads), threads * 6656u * 1024 + (4u << 20)) << threads;
  }
}

// Every job runs once, on as many threads as asked and no more, and the
// call returns only when all are done.
TEST(RunJobs, RunsEveryJobOnceOnAtMostTheThreadsGiven) {
  struct Record {
    std::atomic<int> runs[100];
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
  };
  for (const std::uint32_t threads : {1u, 2u, 7u, 200u}) {
    for (const std::uint32_t count : {0u, 1u, 5u, 100u}) {
      Record r;
      for (auto& x : r.runs) x = 0;
      std::uint32_t t = threads;
      run_jobs(
          count,
          [](void* jobs, std::uint32_t i) {
            auto& rec = *static_cast<Record*>(jobs);
            const int now = ++rec.inside;
            int most = rec.most;
            while (now > most && !rec.most.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++rec.runs[i];
            --rec.inside;
          },
          &r, &t);
      for (std::uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(r.runs[i], i < count ? 1 : 0) << threads << " threads, " << count << " jobs, job " << i;
      EXPECT_LE(r.most, static_cast<int>(std::min(threads, 64u)));
      EXPECT_EQ(r.inside, 0);
    }
  }
  EXPECT_GE(processor_count(), 1u);
}

}  // namespace
