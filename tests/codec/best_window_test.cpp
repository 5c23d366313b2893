// SPDX-License-Identifier: MIT
// The optimal-parse mode with a cap on its offsets: every token of every
// stream walked through the depacker's own reader, at every level and
// several caps, over generated and golden inputs; the cap's edge to the
// byte; no cap, or one the input cannot reach past, gives the uncapped
// stream; the parallel form gives the one-thread stream; argument checks.
//
// The depacker is compiled into this test from its source, for its token
// reader; this test links no other depacker.
#include "korvox_depack.c"

#include "best/best_chunks.h"
#include "best/farthest.h"
#include "best/levels.h"
#include "common/golden.h"
#include "common/rng.h"
#include "korvox/pack.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using korvox::testing::Rng;

// What a walk over a stream saw: whether it unpacked to the input, and the
// farthest offset of any match (a repeat match's too).
struct Walk {
  bool unpacked;
  std::uint32_t farthest;
};

Walk walk(const Bytes& stream, const Bytes& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(n);
  KvxDepacker d;
  kvx_start(&d, stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), n);
  std::uint32_t farthest = 0;
  for (;;) {
    KvxToken t;
    const std::uint32_t status = kvx_next(&d, &t);
    if (status != KVX_GOES_ON) {
      const bool ok = status == DEPACK_OK && d.written == n && out == in &&
                      depack_buffer(stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), n) == n;
      return {ok, farthest};
    }
    if (t.kind >= KVX_SHORT && t.offset > farthest) farthest = t.offset;
    kvx_put(&d, &t);
  }
}

Bytes pack_capped(const Bytes& in, int level, std::uint32_t window, std::uint32_t threads = 1) {
  const auto n = static_cast<std::uint32_t>(in.size());
  const std::uint64_t size = threads == 1 ? pack_best_window_work_size(n, level, window)
                                          : pack_best_window_parallel_work_size(n, level, window, threads);
  Bytes work(static_cast<std::size_t>(size), 0xA5);
  Bytes out(pack_max_size(n), 0x5A);
  std::uint32_t runner_threads = threads;
  const int r = threads == 1
                    ? pack_buffer_best_window(in.data(), out.data(), n, level, window, work.data(), nullptr, nullptr)
                    : pack_buffer_best_window_parallel(in.data(), out.data(), n, level, window, work.data(), threads,
                                                       run_jobs, &runner_threads, nullptr, nullptr);
  EXPECT_GT(r, 0) << "level " << level << " window " << window;
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

Bytes uncapped(const Bytes& in, int level) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes work(static_cast<std::size_t>(pack_best_work_size(n, level)));
  Bytes out(pack_max_size(n));
  const int r = pack_buffer_best(in.data(), out.data(), n, level, work.data(), nullptr, nullptr);
  EXPECT_GT(r, 0);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(n);
  for (auto& b : out) b = rng.byte();
  return out;
}

// Text of a few words, and copies of random blocks from every distance up
// to 100,000 bytes back, each a little edited: matches wherever a cap
// falls, and repeat matches after the edits.
Bytes generated(std::uint64_t seed) {
  Rng rng{seed};
  const char* list[] = {"window ", "offset ", "cap ", "reach ", "the ", "of ", "\n", "match "};
  std::string s;
  while (s.size() < 30000) s += list[rng.below(8)];
  Bytes out(s.begin(), s.end());
  const Bytes noise = random_bytes(120000, seed + 1);
  out.insert(out.end(), noise.begin(), noise.end());
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t distance = 2 + rng.below(100000);
    const std::uint32_t length = 3 + rng.below(60);
    for (std::uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
    out.push_back(rng.byte());
  }
  return out;
}

constexpr std::uint32_t caps[] = {256, 1000, 4096, 65536};

void expect_within(const Bytes& in, int level, std::uint32_t window, const std::string& name) {
  const Walk w = walk(pack_capped(in, level, window), in);
  EXPECT_TRUE(w.unpacked) << name << " level " << level << " window " << window;
  EXPECT_LE(w.farthest, window) << name << " level " << level << " window " << window;
}

TEST(BestWindow, NoOffsetPassesTheCapAtAnyLevel) {
  const Bytes in = generated(1);
  for (int level = PACK_BEST_LEVEL_MIN; level <= PACK_BEST_LEVEL_MAX; ++level) {
    // Uncapped, the input's matches reach far beyond every cap.
    ASSERT_GT(walk(uncapped(in, level), in).farthest, caps[std::size(caps) - 1]) << level;
    for (const std::uint32_t window : caps) expect_within(in, level, window, "generated");
  }
}

// The parse's own streams, without the exact packer's standing in (which
// the tests below hold to the cap): every cap at the fastest level, two at
// the smallest, which is enough for the sanitizer runs.
TEST(BestWindow, GoldenInputsStayWithinTheCap) {
  if (!korvox::testing::golden_present())
    GTEST_SKIP() << "golden folder absent: " << korvox::testing::golden_dir();
  struct Case {
    int level;
    std::vector<std::uint32_t> windows;
  };
  const Case cases[] = {{PACK_BEST_LEVEL_MIN, {caps, caps + std::size(caps)}}, {PACK_BEST_LEVEL_MAX, {1000, 65536}}};
  for (const std::string& name : korvox::testing::golden_names()) {
    const Bytes in = korvox::testing::golden_input(name);
    const auto n = static_cast<std::uint32_t>(in.size());
    for (const Case& c : cases)
      for (const std::uint32_t window : c.windows) {
        const korvox::best::Level l =
            korvox::best::capped(korvox::best::level_of(static_cast<std::uint32_t>(c.level)), window, n);
        const std::uint32_t chunk = 1u << l.chunk_log;
        std::vector<std::uint64_t> work((korvox::best::pack_best_chunks_work_size(n, l, 1, chunk) + 7) / 8);
        Bytes out(pack_max_size(n));
        const int r = korvox::best::pack_best_chunks(in.data(), out.data(), n, l, work.data(), 1, chunk, nullptr,
                                                     nullptr, nullptr, nullptr)
                          .result;
        ASSERT_GT(r, 0) << name;
        out.resize(static_cast<std::size_t>(r));
        const Walk w = walk(out, in);
        EXPECT_TRUE(w.unpacked) << name << " level " << c.level << " window " << window;
        EXPECT_LE(w.farthest, window) << name << " level " << c.level << " window " << window;
      }
  }
}

// A block seen again exactly window bytes later: the cap takes that offset
// and refuses one byte less, at levels whose reaches and hash tables differ.
TEST(BestWindow, TheCapItselfIsAnOffsetTheStreamMayUse) {
  for (const std::uint32_t window : {1000u, 4096u, 70000u}) {
    const Bytes block = random_bytes(600, 2);
    Bytes in = block;
    const Bytes filler = random_bytes(window - block.size(), 3);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), block.begin(), block.end());
    for (const int level : {1, 5, 9}) {
      const Bytes at = pack_capped(in, level, window);
      const Bytes below = pack_capped(in, level, window - 1);
      const Walk w_at = walk(at, in), w_below = walk(below, in);
      EXPECT_TRUE(w_at.unpacked && w_below.unpacked);
      EXPECT_EQ(w_at.farthest, window) << level;
      EXPECT_LT(w_below.farthest, window) << level;
      // The block's 600 bytes cost about 675 as bytes and a few as a match.
      EXPECT_GT(below.size(), at.size() + 500) << level << " window " << window;
    }
  }
}

TEST(BestWindow, NoCapOrOneBeyondTheInputGivesTheUncappedStream) {
  const Bytes in = generated(4);
  const auto n = static_cast<std::uint32_t>(in.size());
  for (const int level : {1, 6, 9}) {
    const Bytes expected = uncapped(in, level);
    for (const std::uint32_t window : {0u, n, n + 1, 0xFFFFFFFFu}) {
      EXPECT_EQ(pack_capped(in, level, window), expected) << level << " " << window;
      EXPECT_EQ(pack_best_window_work_size(n, level, window), pack_best_work_size(n, level));
    }
  }
}

TEST(BestWindow, ParallelFormGivesTheOneThreadStream) {
  const Bytes in = generated(5);
  for (const int level : {2, 9})
    for (const std::uint32_t window : {256u, 4096u, 65536u}) {
      const Bytes one = pack_capped(in, level, window);
      for (const std::uint32_t threads : {2u, 6u, 16u})
        EXPECT_EQ(pack_capped(in, level, window, threads), one) << level << " " << window << " " << threads;
    }
}

TEST(BestWindow, SmallCapsTakeLessWorkMemory) {
  // Level 9 reaches over the whole input: its tree takes 8 bytes a
  // position, and a cap cuts it to 8 bytes a position of the cap.
  const std::uint32_t n = 200u << 20;
  const std::uint64_t whole = pack_best_work_size(n, 9);
  EXPECT_LT(pack_best_window_work_size(n, 9, 65536), whole / 20);
  EXPECT_LT(pack_best_window_work_size(n, 9, 4096), pack_best_window_work_size(n, 9, 1u << 20));
  EXPECT_LT(pack_best_window_parallel_work_size(n, 9, 65536, 8), pack_best_parallel_work_size(n, 9, 8) / 10);
}

Bytes exact_stream(const Bytes& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes work(pack_work_size(n)), out(pack_max_size(n));
  const int r = pack_buffer(in.data(), out.data(), n, work.data(), nullptr, nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

// Runs of a few byte values, where the parse loses to the exact packer
// and the exact stream's offsets reach a few thousand bytes back.
Bytes runs(std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  while (out.size() < 20000) {
    const auto b = static_cast<std::uint8_t>(rng.below(3));
    for (std::uint32_t l = 1 + rng.below(1 + rng.below(300)); l > 0; --l) out.push_back(b);
  }
  return out;
}

// The exact stream stands in for the parse's only where its offsets keep
// within the cap; the packer reads them with its own walk, held here to
// the depacker's.
TEST(BestWindow, TheExactStreamStandsInOnlyWithinTheCap) {
  bool beyond = false, within = false;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const Bytes in = runs(seed);
    const Bytes exact = exact_stream(in);
    const std::uint32_t exact_farthest = walk(exact, in).farthest;
    ASSERT_EQ(korvox::best::farthest_offset(exact.data(), static_cast<std::uint32_t>(exact.size())), exact_farthest);
    for (const std::uint32_t window : {256u, 4096u, 16384u}) {
      for (const int level : {1, 9}) {
        const Bytes stream = pack_capped(in, level, window);
        const Walk w = walk(stream, in);
        EXPECT_TRUE(w.unpacked);
        EXPECT_LE(w.farthest, window) << seed << " " << window << " " << level;
        if (exact_farthest <= window) {
          EXPECT_LE(stream.size(), exact.size()) << seed << " " << window << " " << level;
        }
      }
      (exact_farthest <= window ? within : beyond) = true;
    }
  }
  EXPECT_TRUE(beyond && within);
}

TEST(BestWindow, TheStreamWalkFindsTheFarthestOffset) {
  if (!korvox::testing::golden_present())
    GTEST_SKIP() << "golden folder absent: " << korvox::testing::golden_dir();
  for (const std::string& name : korvox::testing::golden_names()) {
    const Bytes stream = korvox::testing::golden_stream(name);
    EXPECT_EQ(korvox::best::farthest_offset(stream.data(), static_cast<std::uint32_t>(stream.size())),
              walk(stream, korvox::testing::golden_input(name)).farthest)
        << name;
  }
}

TEST(BestWindow, ArgumentChecks) {
  const Bytes in = random_bytes(1000, 6);
  Bytes out(pack_max_size(1000));
  Bytes work(static_cast<std::size_t>(pack_best_window_work_size(1000, 9, 256)));
  for (const std::uint32_t window : {1u, 255u}) {
    EXPECT_EQ(pack_buffer_best_window(in.data(), out.data(), 1000, 9, window, work.data(), nullptr, nullptr), -1);
    EXPECT_EQ(pack_best_window_work_size(1000, 9, window), 0u);
    EXPECT_EQ(pack_best_window_parallel_work_size(1000, 9, window, 4), 0u);
  }
  EXPECT_EQ(pack_buffer_best_window(in.data(), out.data(), 1000, 10, 256, work.data(), nullptr, nullptr), -1);
  EXPECT_EQ(pack_best_window_work_size(1000, 0, 256), 0u);
  EXPECT_EQ(pack_buffer_best_window(in.data(), out.data(), 1000, 9, 256, nullptr, nullptr, nullptr), -1);
  EXPECT_GT(pack_buffer_best_window(in.data(), out.data(), 1000, 9, 256, work.data(), nullptr, nullptr), 0);
}

}  // namespace
