// SPDX-License-Identifier: MIT
// The packer's parts: the bit writer and encoders checked against streams
// built bit by bit, the cost figures, and the match finder's acceptance rules.
#include "common/golden.h"
#include "common/pack_harness.h"
#include "common/rng.h"
#include "common/stream_builder.h"
#include "cost.h"
#include "driver.h"
#include "finder/finder.h"
#include "korvox/pack.h"
#include "common/token_recorder.h"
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
  // Bits written after the first byte: every byte is a data byte or a full
  // tag byte, but for the free bits of the last tag.
  std::uint32_t bits() const {
    return 8 * static_cast<std::uint32_t>(w.out_pos - (buf.data() + 1)) - (w.bits_left - 1);
  }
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
    const std::uint8_t* p = input.data() + c.before.size();
    put_byte(w.w, p, c.lookback);
    EXPECT_EQ(w.bits(), byte_bits(p, c.lookback)) << c.what;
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

// The exact sizes a second parser minimises by must be what the encoders
// write, for every form: offsets around each class edge and the short-match
// limit, lengths around each gamma width, after a byte and after a match,
// at the repeat offset and away from it.
TEST(Costs, ExactMatchBitsAreWhatTheEncoderWrites) {
  std::vector<std::uint32_t> offsets, lengths;
  for (std::uint32_t edge : {1u, 128u, 256u, 1280u, 32000u, 65536u, match_limit})
    for (std::uint32_t d : {0u, 1u, 2u}) {
      if (edge > d) offsets.push_back(edge - d);
      if (edge + d <= match_limit) offsets.push_back(edge + d);
    }
  for (std::uint32_t n = 2; n <= 9; ++n) lengths.push_back(n);
  for (std::uint32_t n : {15u, 16u, 17u, 255u, 256u, 65535u, 65536u, match_limit}) lengths.push_back(n);
  for (const std::uint32_t offset : offsets)
    for (const std::uint32_t length : lengths)
      for (const ParseState st : {ParseState{format::no_offset, 0}, ParseState{offset, 0}, ParseState{offset, 1},
                                  ParseState{offset + 1, 1}}) {
        const bool small = offset < format::short_offset_limit && length < 4;
        if (!small && length - format::long_length_bias(offset) < 2) continue;  // no long code this short
        Output w;
        put_match(w.w, st, offset, length);
        ASSERT_EQ(w.bits(), match_bits_after(st, offset, length))
            << "offset " << offset << ", length " << length << ", last " << st.last_offset << "/" << st.last_was_match;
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

// --- The driver over another sink, and from a state of its own ---------------

// A hook that keeps the driver's state at the start of every pass, with the
// tokens the sink held then.
struct PassLog {
  std::vector<std::pair<DriverState, std::uint32_t>> passes;
  bool pass(const DriverState& st, const testing::TokenRecorder& sink) {
    passes.emplace_back(st, sink.count);
    return true;
  }
  static std::uint32_t quiet_passes() { return 0; }
  static void skip(std::uint32_t) {}
};

struct Parse {
  std::vector<testing::KeptToken> tokens;
  DriverState end;
  PassLog log;
};

// The passes from state from to the input's end, with a fresh finder and
// the tokens kept.
Parse parse_from(const Bytes& input, const DriverState& from) {
  const auto n = static_cast<std::uint32_t>(input.size());
  std::vector<std::uint32_t> work(work::size / 4);
  Finder finder{};
  finder_init(finder, work.data(), input.data(), input.data() + n);
  Parse r;
  r.tokens.resize(n);
  testing::TokenRecorder sink{input.data(), r.tokens.data(), n};
  Driver<Finder, testing::TokenRecorder, PassLog> driver{finder, sink, r.log, {input.data(), n}, from};
  EXPECT_TRUE(driver.run(n - 1));
  driver.finish();
  r.tokens.resize(sink.count);
  r.end = driver.state();
  return r;
}

// Lines of a few words with numbers: matches of every length, deferred
// matches and held bytes, over both of the finder's layouts.
Bytes lines(std::size_t size, std::uint64_t seed) {
  korvox::testing::Rng rng{seed};
  static const char* const words[] = {"state ", "pass ", "token ", "held ", "ahead ", "= ", "; "};
  Bytes out;
  while (out.size() < size) {
    for (std::uint32_t k = rng.below(9); k > 0; --k) {
      const char* w = words[rng.below(7)];
      out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    for (std::uint32_t k = rng.below(4); k > 0; --k) out.push_back(static_cast<std::uint8_t>('0' + rng.below(10)));
    out.push_back('\n');
  }
  out.resize(size);
  return out;
}

std::vector<Bytes> parse_inputs() {
  return {lines(150000, 3), korvox::testing::noise(20000, 4), Bytes(5000, 0x00), testing::bytes_of("abcacccbccccba")};
}

TEST(Driver, KeptTokensReplayedGiveThePackedStream) {
  for (const Bytes& input : parse_inputs()) {
    SCOPED_TRACE(::testing::Message() << input.size() << " bytes");
    const Parse parse = parse_from(input, driver_start);
    Bytes out(pack_max_size(static_cast<std::uint32_t>(input.size())));
    BitWriter w = bit_writer_at(out.data());
    put_data_byte(w, input[0]);
    ParseState st = parse_start;
    testing::replay(w, st, input.data(), parse.tokens.data(), static_cast<std::uint32_t>(parse.tokens.size()));
    EXPECT_EQ(st, parse.end.parse);
    for (std::uint32_t i = parse.end.index; i < input.size(); ++i) put_byte(w, input.data() + i, i);
    put_end_marker(w);
    out.resize(close_stream(w, out.data()));
    EXPECT_TRUE(out == korvox::testing::pack_with(&pack_buffer, input, {.progress = false}).stream);
  }
}

// What a parse of segments started from recorded states needs: from the
// state at the start of any pass, a parse goes on with the tokens and the
// end state of the whole parse, whatever the finder was asked before.
TEST(Driver, AParseFromTheStateOfAnyPassGoesOnAsTheWholeParse) {
  const Bytes input = lines(150000, 5);
  const Parse whole = parse_from(input, driver_start);
  const auto& passes = whole.log.passes;
  ASSERT_GT(passes.size(), 100u);
  std::vector<std::size_t> picked = {1, passes.size() / 3, passes.size() - 1};
  const auto first_where = [&](auto pred) {
    for (std::size_t k = 0; k < passes.size(); ++k)
      if (pred(passes[k].first)) return k;
    return std::size_t{0};
  };
  picked.push_back(first_where([](const DriverState& st) { return st.held > 0; }));
  picked.push_back(first_where([](const DriverState& st) { return st.ahead_index == st.index; }));
  picked.push_back(first_where([](const DriverState& st) { return st.index > 100000 && st.held > 1; }));
  for (const std::size_t k : picked) {
    ASSERT_NE(k, 0u) << "no pass of the kind wanted";
    const auto& [state, tokens_before] = passes[k];
    SCOPED_TRACE(::testing::Message() << "from pass " << k << " at index " << state.index << ", " << state.held
                                      << " held");
    const Parse rest = parse_from(input, state);
    EXPECT_TRUE(std::equal(rest.tokens.begin(), rest.tokens.end(), whole.tokens.begin() + tokens_before,
                           whole.tokens.end()));
    EXPECT_EQ(rest.end, whole.end);
  }
}

}  // namespace
}  // namespace korvox
