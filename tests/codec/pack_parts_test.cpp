// SPDX-License-Identifier: MIT
// The packer's parts: the bit writer and encoders checked against streams
// built bit by bit, the cost figures, and the match finder's acceptance rules.
#include "common/stream_builder.h"
#include "cost.h"
#include "finder/finder.h"
#include "tokens.h"
#include "work_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace korvox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::StreamBuilder;

// A bit writer after the first byte 0x61 in a buffer full of junk, as
// pack_buffer leaves it before the first token.
struct Output {
  Bytes buf = Bytes(128, 0xCC);
  BitWriter w = bit_writer_at(buf.data() + 1);
  Output() { buf[0] = 0x61; }
  Bytes finish() {
    if (w.tag_ptr != nullptr) *w.tag_ptr = static_cast<std::uint8_t>(*w.tag_ptr << (w.bits_left - 1));
    return Bytes(buf.data(), w.out_pos);
  }
};

TEST(Encoders, FirstLiteralPutsItsTagByteBeforeItsByte) {
  Output w;
  const std::uint8_t in[] = {0x62};
  put_byte(w.w, in, 0);
  EXPECT_EQ(w.finish(), (Bytes{0x61, 0x00, 0x62}));
}

TEST(Encoders, TagByteOpenedInsideALongMatchComesBeforeItsLowByte) {
  // Six literals leave two free bits: the match's 1 0 fill them and the
  // gamma code of the high part opens a new tag byte before the low byte.
  Output w;
  const std::uint8_t in[] = {0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
  for (const std::uint8_t& b : in) put_byte(w.w, &b, 0);
  put_match(w.w, parse_start, 300, 40);
  StreamBuilder expected(0x61);
  for (std::uint8_t b : in) expected.literal(b);
  expected.long_match(1, 300 & 0xFF, 40, false);
  EXPECT_EQ(w.finish(), expected.bytes());
}

TEST(Encoders, BytesAsNearBytesOrLiterals) {
  struct Case {
    const char* what;
    Bytes before;  // bytes before the coded one
    std::uint8_t byte;
    std::uint32_t lookback;
    std::function<void(StreamBuilder&)> expect;
  };
  Bytes sixteen_back(16, 0x70);
  sixteen_back[0] = 0x42;
  Bytes three_and_nine(20, 0x70);
  three_and_nine[20 - 3] = 0x42;
  three_and_nine[20 - 9] = 0x42;
  const std::vector<Case> cases = {
      {"zero byte, lookback 0", {}, 0x00, 0, [](StreamBuilder& b) { b.near_byte(0); }},
      {"zero byte, lookback 5", Bytes(5, 0x00), 0x00, 5, [](StreamBuilder& b) { b.near_byte(0); }},
      {"nonzero, lookback 0", {0x42}, 0x42, 0, [](StreamBuilder& b) { b.literal(0x42); }},
      {"equal byte 16 back only", sixteen_back, 0x42, 16, [](StreamBuilder& b) { b.literal(0x42); }},
      {"equal bytes 3 and 9 back: the farther", three_and_nine, 0x42, 20, [](StreamBuilder& b) { b.near_byte(9); }},
      {"equal byte 15 back", Bytes{0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0x42, 15,
       [](StreamBuilder& b) { b.near_byte(15); }},
  };
  for (const Case& c : cases) {
    Bytes input = c.before;
    input.push_back(c.byte);
    Output w;
    put_byte(w.w, input.data() + c.before.size(), c.lookback);
    StreamBuilder expected(0x61);
    c.expect(expected);
    EXPECT_EQ(w.finish(), expected.bytes()) << c.what;
  }
}

TEST(Encoders, MatchForms) {
  struct Case {
    const char* what;
    std::uint32_t last_offset;
    std::uint32_t last_was_match;
    std::uint32_t offset, length;
    std::function<void(StreamBuilder&)> expect;
  };
  const std::uint32_t none = format::no_offset;
  const std::vector<Case> cases = {
      {"repeat after a byte", 5, 0, 5, 2, [](StreamBuilder& b) { b.bits({1, 0, 0, 0, 0, 0}); }},
      {"same offset after a match is a short match", 5, 1, 5, 2, [](StreamBuilder& b) { b.bits({1, 1, 0}).byte(0x0A); }},
      {"short match at offset 127", none, 0, 127, 3, [](StreamBuilder& b) { b.bits({1, 1, 0}).byte(0xFF); }},
      {"offset 128 is long", none, 0, 128, 3,
       [](StreamBuilder& b) { b.bits({1, 0}).gamma(3).byte(0x80).gamma(3); }},
      {"1,280 and 3 after a match", none, 1, 1280, 3,
       [](StreamBuilder& b) { b.bits({1, 0}).gamma(7).byte(0x00).gamma(2); }},
      {"32,000 and 4 after a byte", none, 0, 32000, 4,
       [](StreamBuilder& b) { b.bits({1, 0}).gamma(128).byte(0x00).gamma(2); }},
      {"100 and 10 after a match", none, 1, 100, 10,
       [](StreamBuilder& b) { b.bits({1, 0}).gamma(2).byte(100).gamma(8); }},
      {"100 and 10 after a byte", none, 0, 100, 10,
       [](StreamBuilder& b) { b.bits({1, 0}).gamma(3).byte(100).gamma(8); }},
      {"long repeat keeps last_offset", 40000, 0, 40000, 1000, [](StreamBuilder& b) { b.repeat_match(1000); }},
  };
  for (const Case& c : cases) {
    Output w;
    put_match(w.w, ParseState{c.last_offset, c.last_was_match}, c.offset, c.length);
    StreamBuilder expected(0x61);
    c.expect(expected);
    EXPECT_EQ(w.finish(), expected.bytes()) << c.what;
  }
}

TEST(Encoders, GammaOfTheLargestValueTakesSixtyTwoBits) {
  Output w;
  put_gamma(w.w, 0xFFFFFFFFu);
  StreamBuilder expected(0x61);
  expected.gamma(0xFFFFFFFFu);
  EXPECT_EQ(w.finish(), expected.bytes());
  EXPECT_EQ(w.w.out_pos - w.buf.data(), 1 + 8);  // 62 bits in 8 tag bytes
}

TEST(Costs, GammaCost) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {1, 100}, {0, 100}, {-5, 100}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 6}, {255, 14}, {256, 16},
      {65535, 30}, {65536, 32}, {0x7FFFFFFF, 32}, {static_cast<std::int32_t>(0xFFFFFFFFu), 100}};
  for (const auto& [value, bits] : cases) EXPECT_EQ(gamma_cost(value), bits) << value;
}

TEST(Costs, MatchCost) {
  struct Case {
    std::uint32_t last_offset, offset, length;
    std::int32_t bits;
  };
  const std::uint32_t none = format::no_offset;
  const std::vector<Case> cases = {
      {none, 0, 0, 5},     {none, 0, 3, 5},       {none, 0, 4, 14},      {5, 5, 2, 6},
      {5, 5, 4, 8},        {5, 5, 600, 22},       {7, 5, 2, 11},         {none, 127, 3, 11},
      {none, 127, 4, 14},  {none, 128, 2, 14},    {none, 128, 3, 14},    {none, 1279, 2, 16},
      {none, 1280, 2, 116}, {none, 1280, 3, 18},  {none, 31999, 3, 24},  {none, 32000, 3, 124},
      {none, 32000, 4, 26}, {none, 65535, 10, 32}, {none, 300, 300, 30}, {none, 91904, 91904, 58},
      {32000, 32000, 2, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_cost(c.last_offset, c.offset, c.length), c.bits) << c.offset << "," << c.length;
  }
}

TEST(Costs, RunCostKeepsTheFirstBytesWindow) {
  const std::uint8_t three_equal[] = {0x42, 0x42, 0x42};
  EXPECT_EQ(run_cost(three_equal, 0, 3), 27);
  const std::uint8_t two_after_one[] = {0x42, 0x42, 0x42};
  EXPECT_EQ(run_cost(two_after_one + 1, 1, 2), 14);
  const std::uint8_t two_after_three[] = {1, 2, 3, 0x42, 0x42};
  EXPECT_EQ(run_cost(two_after_three + 3, 3, 2), 16);
  const std::uint8_t zero[] = {0};
  EXPECT_EQ(run_cost(zero, 0, 1), 7);
}

// The finder over an input whose background bytes (0x80 and up) never pair
// with the planted letters, so the only candidates are the planted ones.
struct Planted {
  Bytes input;
  std::vector<std::uint32_t> work = std::vector<std::uint32_t>(work::size / 4, 0xDEADBEEF);
  Finder s{};
  bool started = false;

  explicit Planted(std::size_t size, std::uint32_t seed = 1) : input(size) {
    std::mt19937 rng(seed);
    for (auto& b : input) b = static_cast<std::uint8_t>(0x80 | (rng() & 0x7F));
  }
  void plant(std::size_t at, const char* text) {
    for (std::size_t i = 0; text[i] != 0; ++i) input[at + i] = static_cast<std::uint8_t>(text[i]);
  }
  // Query at index `at` with the limits the parse driver uses.
  Match find(std::size_t at, std::uint32_t last_offset = format::no_offset) {
    return find(at, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(input.size() - at), last_offset);
  }
  Match find(std::size_t at, std::uint32_t max_offset, std::uint32_t max_length,
             std::uint32_t last_offset = format::no_offset) {
    if (!started) {
      finder_init(s, work.data(), input.data(), input.data() + input.size());
      started = true;
    }
    return find_match(s, input.data() + at, query_limits(max_offset, max_length), last_offset);
  }
};

void expect_match(Match m, std::uint32_t offset, std::uint32_t length) {
  EXPECT_EQ(m.offset, offset);
  EXPECT_EQ(m.length, length);
}

TEST(MatchFinder, AcceptanceFigures) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, const char*>> planted;  // distance back, text
    const char* here;
    std::uint32_t last_offset;
    Match expected;
  };
  const std::uint32_t none = format::no_offset;
  const std::vector<Case> cases = {
      {"3,2 over nothing", {{3, "XYa"}}, "XYb", none, {3, 2}},
      {"1,279,2 taken", {{1279, "XYa"}}, "XYb", none, {1279, 2}},
      {"1,280,2 refused", {{1280, "XYa"}}, "XYb", none, {0, 0}},
      {"1,280,3 taken", {{1280, "XYZa"}}, "XYZb", none, {1280, 3}},
      {"31,999,3 taken", {{31999, "XYZa"}}, "XYZb", none, {31999, 3}},
      {"32,000,3 refused", {{32000, "XYZa"}}, "XYZb", none, {0, 0}},
      {"32,000,4 taken", {{32000, "XYZWa"}}, "XYZWb", none, {32000, 4}},
      {"32,000,6 does not beat 100,4", {{100, "XYZWa"}, {32000, "XYZWVUa"}}, "XYZWVUb", none, {100, 4}},
      {"32,000,7 beats 100,4", {{100, "XYZWa"}, {32000, "XYZWVUTa"}}, "XYZWVUTb", none, {32000, 7}},
      {"repeat offset 31,999 beats 1,280,10", {{1280, "XYZWVUTSRQa"}, {31999, "XYZWVUTSa"}}, "XYZWVUTSRQb",
       31999, {31999, 8}},
      {"1,280,2 at the repeat offset", {{1280, "XYa"}}, "XYb", 1280, {1280, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Planted f(40000);
    const std::size_t at = 35000;
    for (const auto& [back, text] : c.planted) f.plant(at - back, text);
    f.plant(at, c.here);
    expect_match(f.find(at, c.last_offset), c.expected.offset, c.expected.length);
  }
}

TEST(MatchFinder, ShortLimitsEnterPositionsAndReturnNothing) {
  Planted f(100);
  f.plant(10, "XYa");
  f.plant(50, "XYb");
  for (std::uint32_t max_length : {0u, 1u}) {
    expect_match(f.find(50, 50, max_length), 0, 0);
    EXPECT_EQ(f.s.insert_ptr, f.input.data() + 50);
  }
  // Length 2 as the limit is taken whatever it costs.
  Planted far(3000);
  far.plant(100, "XYa");
  far.plant(2000, "XYb");
  expect_match(far.find(2000, 2000, 2), 1900, 2);
}

TEST(MatchFinder, OneRepeatedByteGivesOffsetOneCappedLength) {
  for (std::size_t size : {50u, 91906u, 200000u}) {
    Planted f(size);
    std::fill(f.input.begin(), f.input.end(), 0x41);
    const auto rest = static_cast<std::uint32_t>(size - 1);
    expect_match(f.find(1), 1, std::min(rest, match_limit));
  }
}

TEST(MatchFinder, WindowEdge) {
  // A candidate exactly 91,904 back is examined; one more is out of reach.
  for (std::size_t back : {91904u, 91905u}) {
    Planted f(100000);
    f.plant(99000 - back, "XYa");
    f.plant(99000, "XYb");
    const Match m = f.find(99000, 99000, 2);
    if (back == 91904) {
      expect_match(m, 91904, 2);
    } else {
      expect_match(m, 0, 0);
    }
  }
}

TEST(MatchFinder, CandidatesEnteredBeforeTheRingWrapsAreFoundAfterIt) {
  // The ring holds window_slots positions; the query's position and its
  // candidate lie on either side of the slot where it starts over.
  Planted f(200000);
  f.plant(window_slots - 200, "XYZa");
  f.plant(window_slots + 100, "XYZb");
  expect_match(f.find(window_slots + 100), 300, 3);
}

TEST(MatchFinder, ProbeBudgetCountsTheMostRecentCandidates) {
  // Candidates "XYq" every 3 bytes, and one full match older than all of
  // them: it is found only while it is among the 2,048 most recent.
  for (std::size_t recent : {2047u, 2048u}) {
    SCOPED_TRACE(recent);
    Planted f(20000);
    const std::size_t at = 19000;
    f.plant(at, "XYZWVa");
    std::size_t pos = at;
    for (std::size_t i = 0; i < recent; ++i) {
      pos -= 3;
      f.plant(pos, "XYq");
    }
    f.plant(pos - 10, "XYZWVb");
    const Match m = f.find(at);
    if (recent == 2047) {
      expect_match(m, static_cast<std::uint32_t>(at - (pos - 10)), 5);
    } else {
      expect_match(m, 3, 2);
    }
  }
}

TEST(MatchFinder, QueryBehindLookAheadSkipsLaterCandidatesFreely) {
  Planted f(1000);
  f.plant(100, "XYZa");
  f.plant(300, "XYZb");
  f.plant(500, "XYZc");
  f.find(501);  // enters 500 and everything before it
  expect_match(f.find(300), 200, 3);
}

}  // namespace
}  // namespace korvox
