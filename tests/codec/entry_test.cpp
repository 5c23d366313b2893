// SPDX-License-Identifier: MIT
// The argument checks of the four entry points, one table of cases over
// all of them: each must take and refuse the same calls.
#include "common/pack_harness.h"
#include "korvox/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::noise;

// A runner that runs the jobs one after the other, so that the parallel
// calls go through their runner path.
void run_in_turn(std::uint32_t count, PackJobFn job, void* jobs, void*) {
  for (std::uint32_t i = 0; i < count; ++i) job(jobs, i);
}

using EntryFn = int (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t, void*);

struct Entry {
  const char* name;
  std::uint32_t length;  // of a valid input: long enough to reach the call's own checks
  std::uint64_t work_size;
  EntryFn call;
};

const Entry entries[] = {
    {"pack_buffer", 3, pack_work_size(3),
     [](const std::uint8_t* s, std::uint8_t* d, std::uint32_t n, void* w) {
       return pack_buffer(s, d, n, w, nullptr, nullptr);
     }},
    // Below 131,072 bytes or on one thread the parallel call is pack_buffer:
    // 200,000 bytes on four threads reach its own checks.
    {"pack_buffer_parallel", 200000, pack_parallel_work_size(200000, 4),
     [](const std::uint8_t* s, std::uint8_t* d, std::uint32_t n, void* w) {
       return pack_buffer_parallel(s, d, n, w, 4, run_in_turn, nullptr, nullptr, nullptr);
     }},
    {"pack_buffer_best", 4, pack_best_work_size(4, 9),
     [](const std::uint8_t* s, std::uint8_t* d, std::uint32_t n, void* w) {
       return pack_buffer_best(s, d, n, 9, w, nullptr, nullptr);
     }},
    {"pack_buffer_best_parallel", 4, pack_best_parallel_work_size(4, 9, 4),
     [](const std::uint8_t* s, std::uint8_t* d, std::uint32_t n, void* w) {
       return pack_buffer_best_parallel(s, d, n, 9, w, 4, run_in_turn, nullptr, nullptr, nullptr);
     }},
};

enum class Pointer { given, null };

struct Case {
  const char* what;
  Pointer source, destination, work;
  bool empty, too_long;
  int expected;  // 1: a packed length above 0
};

constexpr Pointer G = Pointer::given, N = Pointer::null;

const Case cases[] = {
    {"an empty input with every pointer null packs to nothing", N, N, N, true, false, 0},
    {"an empty input packs to nothing", G, G, G, true, false, 0},
    {"a null source is refused", N, G, G, false, false, -1},
    {"a null destination is refused", G, N, G, false, false, -1},
    {"null work memory is refused", G, G, N, false, false, -1},
    {"a length past PACK_MAX_LENGTH is refused", G, G, G, false, true, -1},
    {"a valid call packs", G, G, G, false, false, 1},
};

constexpr std::uint8_t fill = 0xCC;

TEST(EntryPoints, ArgumentChecks) {
  for (const Entry& e : entries) {
    const Bytes input = noise(e.length, 1);
    std::vector<std::uint8_t> work(static_cast<std::size_t>(e.work_size));
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << e.name << ": " << c.what);
      Bytes dest(pack_max_size(e.length), fill);
      const std::uint32_t n = c.empty ? 0 : c.too_long ? PACK_MAX_LENGTH + 1 : e.length;
      const int r = e.call(c.source == G ? input.data() : nullptr, c.destination == G ? dest.data() : nullptr, n,
                           c.work == G ? work.data() : nullptr);
      if (c.expected == 1) {
        EXPECT_GT(r, 0);
        continue;
      }
      EXPECT_EQ(r, c.expected);
      // Refused or empty: nothing is read or written.
      EXPECT_EQ(dest, Bytes(pack_max_size(e.length), fill));
    }
  }
}

// The optimal-parse calls also refuse a level out of range, and ask no work
// memory for one.
TEST(EntryPoints, LevelsOutOfRange) {
  const std::uint8_t in[4] = {1, 2, 3, 4};
  std::uint8_t dest[80];
  std::vector<std::uint8_t> work(static_cast<std::size_t>(pack_best_parallel_work_size(4, 9, 4)));
  for (const int level : {0, -1, 10}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(pack_buffer_best(in, dest, 4, level, work.data(), nullptr, nullptr), -1);
    EXPECT_EQ(pack_buffer_best_parallel(in, dest, 4, level, work.data(), 4, run_in_turn, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(pack_best_work_size(4, level), 0u);
    EXPECT_EQ(pack_best_parallel_work_size(4, level, 4), 0u);
  }
}

}  // namespace
