// SPDX-License-Identifier: MIT
// The optimal-parse mode on many threads: one stream for every thread count,
// runner and buffer content, equal to pack_buffer_best's; round trips over
// many chunk boundaries; progress calls; argument checks.
#include "best/best_chunks.h"
#include "best/levels.h"
#include "common/pack_harness.h"
#include "common/rng.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvox::best::level_of;
using korvox::best::ParseOutcome;
using korvox::testing::Bytes;
using korvox::testing::noise;
using korvox::testing::ProgressRecorder;
using korvox::testing::Rng;

struct Packed {
  ParseOutcome outcome;
  Bytes stream;
};

// The internal call with a chosen chunk length, on the runtime's threads
// (as many as runner_threads, 0 for one per job) or, with real_threads
// false, with the jobs in turn on this thread.
Packed in_chunks(const Bytes& in, std::uint32_t level, std::uint32_t threads, std::uint32_t chunk, bool real_threads,
                 std::uint32_t runner_threads = 0) {
  const auto n = static_cast<std::uint32_t>(in.size());
  const korvox::best::Level& l = level_of(level);
  std::vector<std::uint64_t> work((korvox::best::pack_best_chunks_work_size(n, l, threads, chunk) + 7) / 8,
                                  0xA5A5A5A5A5A5A5A5u);
  Bytes out(pack_max_size(n), 0x5A);
  if (runner_threads == 0) runner_threads = threads;
  const ParseOutcome o = korvox::best::pack_best_chunks(in.data(), out.data(), n, l, work.data(), threads, chunk,
                                                        real_threads ? run_jobs : nullptr, &runner_threads, nullptr,
                                                        nullptr);
  out.resize(o.result > 0 ? static_cast<std::size_t>(o.result) : 0);
  return {o, out};
}

// The public calls, with filled buffers and an odd work pointer.
Bytes public_best(const Bytes& in, int level, std::uint32_t threads, bool parallel_call,
                  ProgressRecorder* progress = nullptr, int* result = nullptr) {
  const auto n = static_cast<std::uint32_t>(in.size());
  const std::uint64_t size =
      parallel_call ? pack_best_parallel_work_size(n, level, threads) : pack_best_work_size(n, level);
  Bytes work(static_cast<std::size_t>(size) + 1, 0xC3);
  Bytes out(pack_max_size(n), 0x3C);
  std::uint32_t runner_threads = threads;
  const ProgressFn fn = progress != nullptr ? &ProgressRecorder::record : nullptr;
  const int r = parallel_call ? pack_buffer_best_parallel(in.data(), out.data(), n, level, work.data() + 1, threads,
                                                          run_jobs, &runner_threads, fn, progress)
                              : pack_buffer_best(in.data(), out.data(), n, level, work.data() + 1, fn, progress);
  if (result != nullptr) *result = r;
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

void expect_unpacks_to(const Bytes& stream, const Bytes& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes back(n);
  ASSERT_EQ(depack_buffer(stream.data(), static_cast<std::uint32_t>(stream.size()), back.data(), n), n);
  EXPECT_TRUE(back == in);
}

Bytes words(std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  const char* list[] = {"chunk ", "parse ", "thread ", "offset ", "match ", "the ", "of ", "\n", "repeat "};
  std::string s;
  while (s.size() < n) s += list[rng.below(9)];
  return Bytes(s.begin(), s.end());
}

// Long runs and long copies that cross many chunks in one match, records
// whose repeat offset is set long before a boundary, and text.
Bytes crossing(std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out = noise(3000, static_cast<std::uint32_t>(seed));
  while (out.size() < n) {
    switch (rng.below(4)) {
      case 0:
        out.insert(out.end(), 1 + rng.below(9000), rng.byte());
        break;
      case 1: {
        const std::size_t from = rng.below(static_cast<std::uint32_t>(out.size()));
        const std::size_t length = 1 + rng.below(12000);
        for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
        break;
      }
      case 2:
        for (std::uint32_t i = 0, k = 200 + rng.below(2000); i < k; ++i)
          out.push_back(rng.below(8) == 0 ? rng.byte() : out[out.size() - 61]);
        break;
      default: {
        const Bytes w = words(1 + rng.below(5000), rng.below(1000));
        out.insert(out.end(), w.begin(), w.end());
      }
    }
  }
  out.resize(n);
  return out;
}

struct Input {
  const char* name;
  Bytes bytes;
  std::uint32_t chunk;
};

TEST(BestParallel, OneStreamForEveryThreadCountAndRunner) {
  const Input inputs[] = {
      {"one byte", {0x41}, 1},
      {"four bytes in chunks of one", {1, 1, 1, 1}, 1},
      {"text in chunks of one", words(300, 1), 1},
      {"text in chunks of 7", words(3000, 2), 7},
      {"crossing in chunks of 1000", crossing(60000, 3), 1000},
      {"crossing in chunks of 4096", crossing(90000, 4), 4096},
      {"noise in chunks of 4096", noise(30000, 5), 4096},
  };
  for (const Input& input : inputs)
    for (const std::uint32_t level : {1u, 5u, 9u}) {
      SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
      const Packed one = in_chunks(input.bytes, level, 1, input.chunk, false);
      ASSERT_GT(one.outcome.result, 0);
      expect_unpacks_to(one.stream, input.bytes);
      // A chunk's first match may come out smaller than priced, never larger.
      EXPECT_LE(static_cast<std::uint64_t>(one.outcome.result), (one.outcome.bits + 7) / 8);
      for (const std::uint32_t threads : {2u, 3u, 8u})
        EXPECT_EQ(in_chunks(input.bytes, level, threads, input.chunk, true).stream, one.stream) << threads;
      EXPECT_EQ(in_chunks(input.bytes, level, 8, input.chunk, false).stream, one.stream) << "8 in turn";
      // A runner with fewer threads than jobs: a job may wait only for a
      // task in the hands of a job already running.
      EXPECT_EQ(in_chunks(input.bytes, level, 8, input.chunk, true, 1).stream, one.stream) << "8 jobs on one thread";
      EXPECT_EQ(in_chunks(input.bytes, level, 8, input.chunk, true, 3).stream, one.stream) << "8 jobs on 3 threads";
    }
}

// Runs of a few byte values, where the exact packer's stream, made on the
// threads too, stands in for the parse's.
Bytes short_runs(std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  while (out.size() < n)
    out.insert(out.end(), 1 + rng.below(1 + rng.below(300)), static_cast<std::uint8_t>(rng.below(3)));
  out.resize(n);
  return out;
}

TEST(BestParallel, PublicCallsGiveTheStreamOfPackBufferBest) {
  // Several of the levels' chunks, and runs and copies across them.
  const Input inputs[] = {{"crossing", crossing(200000, 6), 0}, {"short runs", short_runs(200000, 9), 0}};
  for (const Input& input : inputs)
    for (const int level : {1, 4, 9}) {
      SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
      const Bytes expected = public_best(input.bytes, level, 1, false);
      ASSERT_FALSE(expected.empty());
      expect_unpacks_to(expected, input.bytes);
      for (const std::uint32_t threads : {0u, 1u, 3u, 8u})
        EXPECT_EQ(public_best(input.bytes, level, threads, true), expected) << "threads " << threads;
    }
}

TEST(BestParallel, TreesSharedOutWhileTheirSlotsAreReused) {
  // Longer than the fastest level's reach, whose tree then reuses its
  // slots, with a copy from just within the reach: many jobs enter the
  // trees at once, and the stream stays that of one thread.
  Bytes in = noise((1u << 20) + 60000, 7);
  Bytes fresh = in;
  in.insert(in.end(), in.end() - 1000000, in.end() - 1000000 + 50000);
  const Bytes tail = noise(50000, 8);
  fresh.insert(fresh.end(), tail.begin(), tail.end());
  const Packed one = in_chunks(in, 1, 1, 8192, false);
  ASSERT_GT(one.outcome.result, 0);
  expect_unpacks_to(one.stream, in);
  // The copy is found: it packs to far less than fresh noise would.
  EXPECT_LT(one.stream.size() + 50000, in_chunks(fresh, 1, 1, 8192, false).stream.size());
  EXPECT_EQ(in_chunks(in, 1, 8, 8192, true).stream, one.stream);
}

TEST(BestParallel, ProgressGoesForwardAndAZeroStops) {
  const Bytes in = crossing(150000, 8);
  const auto n = static_cast<std::uint32_t>(in.size());
  ProgressRecorder rec;
  int result = 0;
  public_best(in, 2, 4, true, &rec, &result);
  ASSERT_GT(result, 0);
  ASSERT_GE(rec.calls.size(), 3u);
  EXPECT_EQ(korvox::testing::progress_fault(rec.calls, n, static_cast<std::uint32_t>(result)), nullptr);
  for (const std::size_t stop : {std::size_t{0}, rec.calls.size() / 2, rec.calls.size() - 1}) {
    ProgressRecorder stopper;
    stopper.stop_at = stop;
    public_best(in, 2, 4, true, &stopper, &result);
    EXPECT_EQ(result, -1) << "stopped at call " << stop;
    EXPECT_EQ(stopper.calls.size(), stop + 1);
  }
}

// One thread (and 0, which counts as one) asks what pack_buffer_best asks;
// more ask a fixed amount more, whatever the input's length.
TEST(BestParallel, WorkSize) {
  for (const int level : {1, 9}) {
    const auto extra = [level](std::uint32_t n) {
      return pack_best_parallel_work_size(n, level, 8) - pack_best_work_size(n, level);
    };
    EXPECT_EQ(pack_best_parallel_work_size(1u << 24, level, 1), pack_best_work_size(1u << 24, level));
    EXPECT_EQ(pack_best_parallel_work_size(1u << 24, level, 0), pack_best_work_size(1u << 24, level));
    EXPECT_GT(extra(1u << 24), 0u);
    EXPECT_EQ(extra(1u << 26), extra(1u << 24)) << level;
  }
}

}  // namespace
