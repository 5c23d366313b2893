// SPDX-License-Identifier: MIT
// Both parallel packers across the whole range of thread counts their calls
// accept, 0 to 2^32 - 1: the one-thread stream on every count, no more jobs
// asked at once than PACK_THREADS_MAX, and the work memory of that count
// for every count above it, used to its last byte at most.
#include "common/pack_harness.h"
#include "korvox/pack.h"
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::noise;

// Runs the jobs one at a time on the calling thread, so that a huge count
// costs no threads, and keeps the most it was asked for at once. A call
// that asks for more than PACK_THREADS_MAX is the fault this file looks
// for; such a plan can take hours to run in turn, so this one and every
// later call run no job at all (the packers then return -1 or a stream
// with no tokens, which the stream checks report).
struct CountingRunner {
  std::uint32_t most = 0;
  bool refused = false;

  static void run(std::uint32_t count, PackJobFn job, void* jobs, void* runner) {
    auto& self = *static_cast<CountingRunner*>(runner);
    self.most = std::max(self.most, count);
    if (count > PACK_THREADS_MAX) self.refused = true;
    if (self.refused) return;
    for (std::uint32_t i = 0; i < count; ++i) job(jobs, i);
  }
};

constexpr std::uint32_t counts[] = {0u, 1u, 2u, 5u, 63u, 64u, 65u, 8192u, 1u << 31, 0xFFFFFFFEu, 0xFFFFFFFFu};

// The count a call plans for: 0 is one thread, a larger one than
// PACK_THREADS_MAX is that.
std::uint32_t planned(std::uint32_t threads) { return std::clamp(threads, 1u, PACK_THREADS_MAX); }

// Bytes past the work memory asked for, which the packer must leave as
// they are.
constexpr std::size_t fence = 64;
constexpr std::uint8_t fence_byte = 0xE7;

bool fence_whole(const Bytes& work, std::size_t size) {
  return std::all_of(work.begin() + static_cast<std::ptrdiff_t>(size), work.end(),
                     [](std::uint8_t b) { return b == fence_byte; });
}

// A line repeated (where a huge count once packed without a single match),
// then a stretch of noise and copies of it, so that the exact packer has
// several segments and the optimal-parse mode several chunks.
Bytes mixed(std::size_t n) {
  const std::string line = "a line of text, repeated over and over again\n";
  Bytes out;
  while (out.size() < n / 2) out.insert(out.end(), line.begin(), line.end());
  const Bytes tail = noise(n / 8, 5);
  while (out.size() < n) out.insert(out.end(), tail.begin(), tail.end());
  out.resize(n);
  return out;
}

TEST(ThreadCounts, ExactPackerOnEveryCount) {
  const Bytes input = mixed(300000);
  const auto n = static_cast<std::uint32_t>(input.size());
  Bytes expected(pack_max_size(n));
  {
    std::vector<std::uint8_t> work(pack_work_size(n));
    const int r = pack_buffer(input.data(), expected.data(), n, work.data(), nullptr, nullptr);
    ASSERT_GT(r, 0);
    expected.resize(static_cast<std::size_t>(r));
  }
  for (const std::uint32_t threads : counts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::uint32_t size = pack_parallel_work_size(n, threads);
    EXPECT_EQ(size, pack_parallel_work_size(n, planned(threads)));
    Bytes work(size + fence, 0x5A);
    std::fill(work.begin() + size, work.end(), fence_byte);
    Bytes out(pack_max_size(n));
    CountingRunner runner;
    const int r = pack_buffer_parallel(input.data(), out.data(), n, work.data(), threads, &CountingRunner::run,
                                       &runner, nullptr, nullptr);
    EXPECT_LE(runner.most, PACK_THREADS_MAX);
    EXPECT_TRUE(fence_whole(work, size));
    ASSERT_GT(r, 0);
    out.resize(static_cast<std::size_t>(r));
    EXPECT_TRUE(out == expected);
  }
}

// A segment is in one job's hands at a time, so more jobs than segments
// would only wait and leave.
TEST(ThreadCounts, ExactPackerAsksNoMoreJobsThanSegments) {
  const Bytes input = mixed(300000);
  const auto n = static_cast<std::uint32_t>(input.size());
  Bytes expected(pack_max_size(n));
  std::vector<std::uint8_t> work(pack_work_size(n));
  expected.resize(static_cast<std::size_t>(pack_buffer(input.data(), expected.data(), n, work.data(), nullptr, nullptr)));
  for (const std::uint32_t segment : {60000u, 100000u, 150000u}) {
    work.assign(korvox::pack_segments_work_size(8, segment), 0);
    Bytes out(pack_max_size(n));
    CountingRunner runner;
    const int r = korvox::pack_segments(input.data(), out.data(), n, work.data(), 8, segment, &CountingRunner::run,
                                        &runner, nullptr, nullptr);
    EXPECT_EQ(runner.most, (n - 1 + segment - 1) / segment) << "segments of " << segment;
    out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    EXPECT_TRUE(out == expected) << "segments of " << segment;
  }
}

TEST(ThreadCounts, OptimalParseOnEveryCount) {
  // Four chunks; level 1's trees reuse their slots and get spare ones on
  // many threads, level 9's reach over the whole input.
  const Bytes input = mixed(120000);
  const auto n = static_cast<std::uint32_t>(input.size());
  for (const int level : {1, 9}) {
    Bytes expected(pack_max_size(n));
    {
      std::vector<std::uint8_t> work(static_cast<std::size_t>(pack_best_work_size(n, level)));
      const int r = pack_buffer_best(input.data(), expected.data(), n, level, work.data(), nullptr, nullptr);
      ASSERT_GT(r, 0);
      expected.resize(static_cast<std::size_t>(r));
    }
    for (const std::uint32_t threads : counts) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
      const auto size = static_cast<std::size_t>(pack_best_parallel_work_size(n, level, threads));
      EXPECT_EQ(size, pack_best_parallel_work_size(n, level, planned(threads)));
      Bytes work(size + fence, 0x5A);
      std::fill(work.begin() + static_cast<std::ptrdiff_t>(size), work.end(), fence_byte);
      Bytes out(pack_max_size(n));
      CountingRunner runner;
      const int r = pack_buffer_best_parallel(input.data(), out.data(), n, level, work.data(), threads,
                                              &CountingRunner::run, &runner, nullptr, nullptr);
      EXPECT_LE(runner.most, PACK_THREADS_MAX);
      EXPECT_TRUE(fence_whole(work, size));
      ASSERT_GT(r, 0);
      out.resize(static_cast<std::size_t>(r));
      EXPECT_TRUE(out == expected) << out.size() << " bytes against " << expected.size();
    }
  }
}

}  // namespace
