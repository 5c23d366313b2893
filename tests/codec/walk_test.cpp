// SPDX-License-Identifier: MIT
// The shipped finder against the plain one where its layouts meet their
// corners. Whole streams: queries that leave the run of their own pair for
// that of a pair further in (fixed-width records of a few kinds, lightly
// edited, so that most candidates share a long prefix with the query and
// the repeat offset keeps changing the best on the way), and a pair that
// fills more than half of a sorted block, whose count does not fit the
// table. Single queries the driver rarely or never asks, and a finder
// started far into its input. And the sorted layout's build against a plain
// sort.
#include "common/pack_harness.h"
#include "common/rng.h"
#include "finder/finder.h"
#include "finder/sorted_layout.h"
#include "korvox/pack.h"
#include "plain_finder.h"
#include "plain_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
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


// --- The finders query by query ----------------------------------------------
//
// The driver never asks some of the questions a finder must answer right: a
// query far behind the newest position entered (held bytes searched again
// after a long hold), a query that reaches below the positions the current
// layout describes, a query past the sorted block at the input's end. These
// run both finders through the same queries and compare every answer.

namespace finder_queries {

using korvox::Finder;
using korvox::Match;
using korvox::reference::PlainFinder;

// One query: at index (bytes before the position) with the driver's limits,
// or with max_offset cut to reach.
struct Query {
  std::uint32_t index;
  std::uint32_t reach = korvox::match_limit;
  std::uint32_t last_offset = 0xFFFFFFFFu;
};

// Words of a small vocabulary with lightly edited repeats: many candidates
// per pair, so the shipped finder sorts its positions early.
Bytes text(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  static const char* const words[] = {"walk ", "window ", "pair ", "run ", "sorted ", "\n", "chain ", "tail "};
  Bytes out;
  while (out.size() < size) {
    const char* w = words[rng.below(8)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    if (rng.below(16) == 0) out.push_back(static_cast<std::uint8_t>('A' + rng.below(26)));
  }
  out.resize(size);
  return out;
}

struct Finders {
  const Bytes& input;
  std::vector<std::uint32_t> work = std::vector<std::uint32_t>(pack_work_size(0) / 4, 0xA5A5A5A5u);
  std::vector<std::uint32_t> plain_work = std::vector<std::uint32_t>(korvox::reference::work_size / 4);
  Finder fast{};
  PlainFinder plain{};

  explicit Finders(const Bytes& in, std::uint32_t from = 1) : input(in) {
    korvox::finder_init_at(fast, work.data(), input.data(), input.data() + input.size(), from);
    korvox::reference::finder_init(plain, plain_work.data(), input.data());
  }

  void expect_same(const Query& q) {
    const auto n = static_cast<std::uint32_t>(input.size());
    korvox::QueryLimits limits = korvox::query_limits(q.index, n - q.index);
    if (limits.max_offset > q.reach) limits.max_offset = q.reach;
    const std::uint8_t* p = input.data() + q.index;
    const Match a = find_match(fast, p, limits, q.last_offset);
    const Match b = find_match(plain, p, limits, q.last_offset);
    EXPECT_TRUE(a == b) << "at index " << q.index << ": " << a.offset << "," << a.length << " against "
                        << b.offset << "," << b.length;
  }

  // Every index in [from, to), as the driver's passes over unmatched bytes
  // would ask.
  void expect_same_from(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) expect_same({i});
  }
};

TEST(FinderQueries, QueriesTheDriverRarelyAsksGetThePlainAnswers) {
  const Bytes input = text(300000, 41);
  const auto last = static_cast<std::uint32_t>(input.size()) - 2;  // the last index with a pair
  struct Case {
    const char* what;
    std::vector<std::uint32_t> forward;  // indexes queried one after another first
    std::vector<Query> then;
  };
  const std::vector<Case> cases = {
      // Sorted at the first weighing, the layout covers positions from 1;
      // a query 300 and 2,000 positions behind the newest entered one,
      // reaching the full offset, meets candidates that left the window.
      {"behind the newest entered position, in the sorted layout", {1100, 120000},
       {{119700}, {118000}, {118000, 50000}, {119700, 91904, 300}}},
      // Sorted again one block on, far into the input: a query reaching
      // below the layout's first position is answered by reading backwards.
      {"below the sorted layout", {1100, 131000, 140000, 150000}, {{140000}, {133000}, {133000, 4000}}},
      // Jumping from inside the first block to the input's last pair: the
      // policy weighs no more there, and the query lies past the block.
      {"past the sorted block at the input's end", {1100, 2000}, {{last}, {last - 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finders f(input);
    f.expect_same_from(0, 1100);
    for (std::uint32_t i : c.forward) f.expect_same({i});
    for (const Query& q : c.then) f.expect_same(q);
  }
}

TEST(FinderQueries, AFinderStartedFarInAnswersAsOneThatEnteredEverything) {
  // Text, then noise: the warm start meets both layouts, and queries right
  // after it reach below the first position it entered.
  Bytes input = text(200000, 43);
  const Bytes tail = korvox::testing::noise(100000, 44);
  input.insert(input.end(), tail.begin(), tail.end());
  for (const std::uint32_t from : {2u, 60000u, 150000u, 199000u}) {
    SCOPED_TRACE(::testing::Message() << "entered from position " << from);
    Finders f(input, from);
    const std::uint32_t start = from - 1;  // the index of position from
    f.expect_same_from(start, start + 400);
    f.expect_same_from(start + 92000, std::min<std::uint32_t>(start + 92400, static_cast<std::uint32_t>(input.size()) - 1));
  }
}

}  // namespace finder_queries

// --- The sorted layout against a plain sort ----------------------------------

namespace sorted_build {

using korvox::Finder;
using korvox::Layout;
namespace finder = korvox::finder;

// The layout must hold [lo, hi) in order of pair, then of position, each
// word with the position less lo and the bytes after its pair, and each
// pair's run must start after the runs of all lower pairs.
void expect_sorted(Finder& f, const Bytes& input, std::uint32_t lo, std::uint32_t hi) {
  const std::uint8_t* origin = input.data() - 1;
  const std::uint8_t* end = input.data() + input.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // (pair, position)
  std::vector<std::uint32_t> starts(korvox::pair_count + 1, 0);
  for (std::uint32_t q = lo; q < hi; ++q) {
    expected.emplace_back(korvox::pair_word(origin + q), q);
    ++starts[korvox::pair_word(origin + q) + 1];
  }
  std::sort(expected.begin(), expected.end());
  for (std::uint32_t k = 1; k <= korvox::pair_count; ++k) starts[k] += starts[k - 1];
  for (std::uint32_t k = 0; k < korvox::pair_count; ++k)
    ASSERT_EQ(finder::run_start(f, k), starts[k]) << "the run of pair " << k;
  const std::uint32_t* words = finder::sorted_words(f);
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    const std::uint32_t q = expected[i].second;
    ASSERT_EQ(words[i] & finder::rel_mask, q - lo) << "word " << i;
    ASSERT_EQ(words[i] >> finder::rel_bits, finder::tail_bytes(origin + q, end)) << "word " << i;
  }
}

// Mostly runs of 'a' (one pair with more positions than 16 bits count),
// else random letters.
Bytes big_pair(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  while (out.size() < size) {
    out.insert(out.end(), 1 + rng.below(rng.below(4) == 0 ? 2 : 40), 'a');
    out.push_back(static_cast<std::uint8_t>('b' + rng.below(20)));
  }
  out.resize(size);
  return out;
}

TEST(SortedBuild, HoldsWhatAPlainSortGives) {
  constexpr std::uint32_t capacity = finder::sorted_capacity;
  const Bytes random = korvox::testing::noise(400000, 61);
  const Bytes text = finder_queries::text(400000, 62);
  const Bytes runs = big_pair(400000, 63);
  struct Case {
    const char* what;
    const Bytes& input;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> builds;  // [lo, hi) one after another
  };
  const std::vector<Case> cases = {
      // Random pairs fill the table evenly: the runs starting below and
      // above 65,536 meet inside one pair.
      {"a fresh build of random bytes", random, {{1, 1 + capacity}}},
      {"a fresh build shorter than the capacity", text, {{5000, 45000}}},
      {"one block on, then another", text, {{1, 1 + capacity}, {38001, 38001 + capacity}, {76001, 76001 + capacity}}},
      {"one block on over random bytes", random, {{1, 1 + capacity}, {38001, 38001 + capacity}}},
      {"a pair of more than 65,535 positions, fresh and kept", runs, {{1, 1 + capacity}, {20001, 20001 + capacity}}},
      {"the last block stops at the input's end", text, {{200000, 200000 + capacity}, {400000 - capacity, 400000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> work(pack_work_size(0) / 4, 0x5A5A5A5Au);
    Finder f{};
    korvox::finder_init(f, work.data(), c.input.data(), c.input.data() + c.input.size());
    for (const auto& [lo, hi] : c.builds) {
      SCOPED_TRACE(::testing::Message() << "[" << lo << ", " << hi << ")");
      finder::build_sorted(f, lo, hi);
      f.layout = Layout::sorted;
      expect_sorted(f, c.input, lo, hi);
    }
  }
}

}  // namespace sorted_build

}  // namespace
