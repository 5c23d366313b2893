// SPDX-License-Identifier: MIT
// The packer against the plain one where the match finder's sorted layout
// meets its corners: queries that leave the run of their own pair for that
// of a pair further in (fixed-width records of a few kinds, lightly edited,
// so that most candidates share a long prefix with the query and the
// repeat offset keeps changing the best on the way), and a pair that fills
// more than half of a sorted block, whose count does not fit the table.
#include "common/pack_harness.h"
#include "common/rng.h"
#include "korvox/pack.h"
#include "plain_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::Rng;

// Records of width bytes over four letters, each a copy of one of kinds
// records with up to two bytes changed.
Bytes records(std::size_t size, std::uint32_t width, std::uint32_t kinds, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<Bytes> kind(kinds, Bytes(width));
  for (Bytes& k : kind)
    for (auto& b : k) b = static_cast<std::uint8_t>('a' + rng.below(4));
  Bytes out;
  while (out.size() < size) {
    Bytes r = kind[rng.below(kinds)];
    for (std::uint32_t e = rng.below(3); e > 0; --e) r[rng.below(width)] = static_cast<std::uint8_t>('a' + rng.below(4));
    out.insert(out.end(), r.begin(), r.end());
  }
  out.resize(size);
  return out;
}

// Runs of 'a', 5 to 30 long, each closed by another letter.
Bytes letter_runs(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  while (out.size() < size) {
    out.insert(out.end(), 5 + rng.below(26), 'a');
    out.push_back(static_cast<std::uint8_t>('b' + rng.below(25)));
  }
  out.resize(size);
  return out;
}

Bytes pack_with(korvox::testing::PackFn fn, const Bytes& input) {
  return korvox::testing::pack_with(fn, input, {.progress = false}).stream;
}

TEST(SortedWalk, RecordsGiveThePlainStreams) {
  const struct {
    std::size_t size;
    std::uint32_t width, kinds;
    std::uint64_t seed;
  } cases[] = {
      {20000, 21, 30, 257},  // the repeat offset shortens the best while the walk is on a later pair
      {120000, 14, 27, 315},
      {100000, 38, 23, 397},
  };
  for (const auto& c : cases) {
    const Bytes input = records(c.size, c.width, c.kinds, c.seed);
    const Bytes fast = pack_with(&::pack_buffer, input);
    ASSERT_FALSE(fast.empty());
    EXPECT_TRUE(fast == pack_with(&korvox::reference::pack_buffer, input))
        << "width " << c.width << ", " << c.kinds << " kinds, seed " << c.seed;
  }
}

TEST(SortedWalk, APairOverHalfTheBlockGivesThePlainStream) {
  const Bytes input = letter_runs(300000, 7);
  const Bytes fast = pack_with(&::pack_buffer, input);
  ASSERT_FALSE(fast.empty());
  EXPECT_TRUE(fast == pack_with(&korvox::reference::pack_buffer, input));
}

}  // namespace
