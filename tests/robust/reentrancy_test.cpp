// SPDX-License-Identifier: MIT
// The codec keeps no state between or across calls: pack_buffer and
// depack_buffer on eight threads at once, each with its own buffers, give
// exactly what one thread alone gives.
#include "common/golden.h"
#include "common/pack_harness.h"
#include "korvox/depack.h"
#include "korvox/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::noise;
using korvox::testing::ProgressCall;
using korvox::testing::ProgressRecorder;

constexpr int thread_count = 8;

struct Result {
  int packed_length = 0;
  Bytes stream;
  std::vector<ProgressCall> calls;
  std::uint32_t unpacked_length = 0;
  Bytes unpacked;
  bool operator==(const Result&) const = default;
};

// Packs and unpacks one input. work_fill varies per thread: the work
// memory's earlier contents must not matter.
Result run(const Bytes& input, std::uint8_t work_fill) {
  const auto n = static_cast<std::uint32_t>(input.size());
  Result r;
  Bytes destination(pack_max_size(n), static_cast<std::uint8_t>(~work_fill));
  Bytes work(pack_work_size(n), work_fill);
  // The callback's argument is the caller's own record: if the packer mixed
  // up arguments or kept one across calls, calls would land in another
  // thread's record.
  ProgressRecorder recorder;
  r.packed_length = pack_buffer(input.data(), destination.data(), n, work.data(), &ProgressRecorder::record, &recorder);
  r.calls = recorder.calls;
  if (r.packed_length <= 0) return r;
  r.stream.assign(destination.begin(), destination.begin() + r.packed_length);
  r.unpacked.assign(n, work_fill);
  r.unpacked_length = depack_buffer(r.stream.data(), static_cast<std::uint32_t>(r.stream.size()),
                                    r.unpacked.data(), n);
  return r;
}

// All threads are released together; each runs a quarter of the inputs (at
// least one), starting at another one, so that different inputs are in
// flight at the same moment and each input runs on at least two threads.
void expect_same_on_threads(const std::vector<std::string>& names, const std::vector<Bytes>& inputs) {
  std::vector<Result> alone;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    alone.push_back(run(inputs[i], 0));
    ASSERT_GT(alone.back().packed_length, 0) << names[i];
    ASSERT_EQ(alone.back().unpacked_length, inputs[i].size()) << names[i];
    ASSERT_EQ(alone.back().unpacked, inputs[i]) << names[i];
  }

  const std::size_t share = (inputs.size() + 3) / 4;
  std::vector<std::vector<Result>> per_thread(thread_count, std::vector<Result>(inputs.size()));
  std::vector<std::vector<bool>> ran(thread_count, std::vector<bool>(inputs.size()));
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::size_t k = 0; k < share; ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t)) % inputs.size();
        per_thread[static_cast<std::size_t>(t)][i] = run(inputs[i], static_cast<std::uint8_t>(0x11 * t + 1));
        ran[static_cast<std::size_t>(t)][i] = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (std::size_t t = 0; t < per_thread.size(); ++t)
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (ran[t][i]) {
        EXPECT_TRUE(per_thread[t][i] == alone[i]) << names[i] << " on thread " << t;
      }
}

Bytes words(std::size_t n, std::uint32_t seed) {
  const char* vocabulary[] = {"tag ", "byte ", "stream ", "match ", "the ", "of ", "\n", "packer "};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    const std::string w = vocabulary[seed >> 29];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

// A noise block repeated at a distance: matches in the far offset classes
// and, past 92,160, beyond the window.
Bytes repeated_at(std::size_t block, std::size_t distance, int copies) {
  Bytes out = noise(distance, static_cast<std::uint32_t>(block + distance));
  for (int c = 0; c < copies; ++c) {
    const auto from = out.end() - static_cast<std::ptrdiff_t>(distance);
    const Bytes copy(from, from + static_cast<std::ptrdiff_t>(block));
    out.insert(out.end(), copy.begin(), copy.end());
  }
  return out;
}

Bytes runs() {
  Bytes out;
  for (std::size_t len : {3u, 200u, 5000u, 91903u, 91904u, 91905u, 100000u})
    out.insert(out.end(), len, static_cast<std::uint8_t>(len));
  return out;
}

TEST(Reentrancy, GeneratedInputsGiveTheSameResultsOnEightThreads) {
  const std::vector<std::string> names = {"one byte", "noise",        "words",   "far repeats",
                                          "window",   "runs",         "mixture", "two bytes"};
  Bytes mixture = words(40000, 3);
  const Bytes n2 = noise(30000, 9);
  mixture.insert(mixture.end(), n2.begin(), n2.end());
  mixture.insert(mixture.end(), 70000, 0);
  const Bytes again(mixture.begin(), mixture.begin() + 50000);
  mixture.insert(mixture.end(), again.begin(), again.end());
  const std::vector<Bytes> inputs = {
      {0x61},         noise(200000, 1),       words(250000, 2), repeated_at(4000, 32000, 4),
      repeated_at(8000, 92160, 2), runs(),    mixture,          {0x61, 0x00},
  };
  expect_same_on_threads(names, inputs);
}

TEST(Reentrancy, GoldenInputsGiveTheSameResultsOnEightThreads) {
  if (!korvox::testing::golden_present())
    GTEST_SKIP() << "no golden inputs in " << korvox::testing::golden_dir()
                 << " (set KORVOX_GOLDEN_DIR to run this test)";
  const std::vector<std::string> names = korvox::testing::golden_names();
  std::vector<Bytes> inputs;
  for (const auto& name : names) inputs.push_back(korvox::testing::golden_input(name));
  expect_same_on_threads(names, inputs);
}

}  // namespace
