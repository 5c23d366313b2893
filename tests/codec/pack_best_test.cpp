// SPDX-License-Identifier: MIT
// The optimal-parse mode: its match prices against the encoder, round trips over
// generated and golden inputs at the fastest and the smallest level, the
// progress calls and independence from what the buffers held (argument
// checks: entry_test.cpp).
#include "best/best_chunks.h"
#include "best/found.h"
#include "best/bits.h"
#include "best/levels.h"
#include "best/tree_finder.h"
#include "common/golden.h"
#include "common/pack_harness.h"
#include "common/rng.h"
#include "cost.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvox::best {
namespace {

using Bytes = std::vector<std::uint8_t>;
using korvox::testing::Rng;

constexpr std::uint32_t failure = 0xFFFFFFFFu;

// Bits a token took in a fresh writer: its bytes, less the tag byte's bits
// left unused.
std::uint32_t written_bits(const BitWriter& w, const std::uint8_t* start) {
  return static_cast<std::uint32_t>(w.out_pos - start) * 8 - (w.bits_left - 1);
}

TEST(BestPrices, MatchesCostWhatTheEncoderWrites) {
  const std::uint32_t offsets[] = {1,     2,     127,   128,      255,           256,         1279,
                                   1280,  31999, 32000, 65535,    65536,         1u << 20,    (1u << 24) - 1,
                                   1u << 24, 1u << 30, 0x7FFFFFFFu};
  const std::uint32_t lengths[] = {2, 3, 4, 5, 255, 256, 91904, 91905, 1u << 20, 0x7FFFFFFFu};
  std::vector<std::uint8_t> buf(64);
  int priced = 0;
  for (const std::uint32_t offset : offsets)
    for (const std::uint32_t length : lengths)
      for (const std::uint32_t after_match : {0u, 1u}) {
        const std::uint32_t bits = offset_match_bits(offset, length, after_match);
        if (bits == 0) {
          // Only a long match shorter than its offset class allows has no token.
          EXPECT_TRUE(offset >= format::short_offset_limit && length < 4) << offset << " " << length;
          continue;
        }
        BitWriter w = bit_writer_at(buf.data());
        // Right after a match the repeat offset plays no part; after a byte
        // it must differ from the offset, or the token is a repeat match.
        put_match(w, ParseState{offset + 1, after_match}, offset, length);
        EXPECT_EQ(bits, written_bits(w, buf.data())) << offset << " " << length << " " << after_match;
        ++priced;
      }
  EXPECT_GT(priced, 300);
  for (const std::uint32_t length : lengths) {
    BitWriter w = bit_writer_at(buf.data());
    put_match(w, ParseState{300, 0}, 300, length);
    EXPECT_EQ(repeat_bits(length), written_bits(w, buf.data())) << length;
  }
}

// The optimal parse's offset_match_bits and the encoders' match_bits_after
// count the same tokens where both apply: every match that codes its
// offset (not a repeat match), in every state that leaves it so.
TEST(BestPrices, AgreeWithTheEncodersExactSizes) {
  const std::uint32_t offsets[] = {1, 2, 127, 128, 255, 256, 1279, 1280, 31999, 32000, 65535, 65536, 1u << 20};
  const std::uint32_t lengths[] = {2, 3, 4, 5, 6, 255, 256, 91904, 1u << 20};
  int compared = 0;
  for (const std::uint32_t offset : offsets)
    for (const std::uint32_t length : lengths)
      for (const ParseState st : {ParseState{offset + 1, 0}, ParseState{offset + 1, 1}, ParseState{offset, 1}}) {
        const std::uint32_t bits = offset_match_bits(offset, length, st.last_was_match);
        if (bits == 0) continue;  // no such token: match_bits_after does not apply
        EXPECT_EQ(bits, match_bits_after(st, offset, length))
            << offset << " " << length << " " << st.last_offset << "/" << st.last_was_match;
        ++compared;
      }
  EXPECT_GT(compared, 250);
}

// Inputs that reach the mode's corners: lengths beyond the 91,904 bytes of
// pack_buffer, offsets at the edges of the classes, copies farther back
// than the fastest level's reach, repeat matches after a changed byte.
struct Input {
  const char* name;
  Bytes bytes;
};

Bytes random_bytes(std::uint32_t n, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(n);
  for (auto& b : out) b = rng.byte();
  return out;
}

void copy_back(Bytes& out, std::uint32_t distance, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

std::vector<Input> generated_inputs() {
  std::vector<Input> inputs;
  inputs.push_back({"one byte", {0x61}});
  inputs.push_back({"two bytes", {0x61, 0x62}});
  inputs.push_back({"two equal bytes", {0x61, 0x61}});
  {
    const std::string t = "hello hello hello";
    inputs.push_back({"short text", Bytes(t.begin(), t.end())});
  }
  inputs.push_back({"random", random_bytes(20000, 1)});
  inputs.push_back({"zeros beyond the lazy packer's longest match", Bytes(200000, 0)});
  {
    // Records of one layout with fields changed: repeat matches after a
    // changed byte at the record's period.
    Rng rng{2};
    Bytes out = random_bytes(61, 3);
    while (out.size() < 60000) {
      copy_back(out, 61, 1 + rng.below(40));
      out.push_back(rng.byte());
    }
    inputs.push_back({"records with changed bytes", out});
  }
  {
    // Copies of 2 to 5 bytes at each edge of the offset classes.
    Bytes out = random_bytes(40000, 4);
    Rng rng{5};
    for (const std::uint32_t d : {1u, 15u, 16u, 127u, 128u, 255u, 256u, 1279u, 1280u, 31999u, 32000u}) {
      for (std::uint32_t length = 2; length <= 5; ++length) {
        copy_back(out, d, length);
        out.push_back(rng.byte());
        out.push_back(rng.byte());
      }
    }
    inputs.push_back({"copies at the class edges", out});
  }
  {
    // A block seen again 1.5 MiB later, beyond the fastest level's reach.
    Bytes out = random_bytes(1u << 16, 6);
    const Bytes filler = random_bytes(1500000, 7);
    out.insert(out.end(), filler.begin(), filler.end());
    out.insert(out.end(), out.begin(), out.begin() + (1u << 16));
    inputs.push_back({"copy beyond 2^20 bytes back", out});
  }
  return inputs;
}

struct Packed {
  ParseOutcome outcome;
  Bytes stream;
};

std::uint32_t chunk_of(std::uint32_t level) { return 1u << level_of(level).chunk_log; }

Packed pack_with(const Bytes& in, std::uint32_t level, std::uint32_t chunk, std::uint32_t threads = 1,
                 PackRunFn run = nullptr) {
  const auto n = static_cast<std::uint32_t>(in.size());
  const Level& l = level_of(level);
  std::vector<std::uint64_t> work((pack_best_chunks_work_size(n, l, threads, chunk) + 7) / 8);
  Bytes dest(pack_max_size(n), 0xCC);
  const ParseOutcome o =
      pack_best_chunks(in.data(), dest.data(), n, l, work.data(), threads, chunk, run, nullptr, nullptr, nullptr);
  if (o.result > 0) dest.resize(static_cast<std::size_t>(o.result));
  return {o, dest};
}

// The stream unpacks to its input with exactly its length as capacity, in
// one chunk and in the level's chunks. In one chunk its length is what the
// parse priced: every bit it counted was written. In many, a chunk's first
// match may be written smaller than the parse priced it, never larger.
void expect_round_trip(const Bytes& in, std::uint32_t level, const std::string& name) {
  const auto n = static_cast<std::uint32_t>(in.size());
  for (const std::uint32_t chunk : {n, chunk_of(level)}) {
    SCOPED_TRACE(name + " at level " + std::to_string(level) + " in chunks of " + std::to_string(chunk));
    const Packed p = pack_with(in, level, chunk);
    ASSERT_GT(p.outcome.result, 0);
    EXPECT_LE(static_cast<std::uint32_t>(p.outcome.result), pack_max_size(n));
    if (chunk == n) {
      EXPECT_EQ(static_cast<std::uint64_t>(p.outcome.result), (p.outcome.bits + 7) / 8);
    } else {
      EXPECT_LE(static_cast<std::uint64_t>(p.outcome.result), (p.outcome.bits + 7) / 8);
    }
    Bytes out(n);
    ASSERT_EQ(depack_buffer(p.stream.data(), static_cast<std::uint32_t>(p.stream.size()), out.data(), n), n);
    EXPECT_TRUE(out == in);
  }
}

TEST(BestRoundTrip, GeneratedInputs) {
  for (const Input& input : generated_inputs())
    for (const std::uint32_t level : {level_min, level_max}) expect_round_trip(input.bytes, level, input.name);
}

// At the top level only: the one whose sizes count, and the slowest, which
// is enough for the sanitizer runs.
TEST(BestRoundTrip, GoldenInputs) {
  if (!korvox::testing::golden_present())
    GTEST_SKIP() << "golden folder absent: " << korvox::testing::golden_dir();
  for (const std::string& name : korvox::testing::golden_names())
    expect_round_trip(korvox::testing::golden_input(name), level_max, name);
}

// What the public call gives, with buffers that held fill before it.
Bytes pack_public(const Bytes& in, int level, std::uint8_t fill, ProgressFn progress = nullptr,
                  void* argument = nullptr, int* result = nullptr) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes work(static_cast<std::size_t>(pack_best_work_size(n, level)) + 1, fill);
  Bytes dest(pack_max_size(n), fill);
  // One byte into the work memory, so that its start is not aligned.
  const int r = pack_buffer_best(in.data(), dest.data(), n, level, work.data() + 1, progress, argument);
  if (result != nullptr) *result = r;
  dest.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return dest;
}

Bytes text_input() {
  Rng rng{8};
  const char* words[] = {"the ", "packer ", "weighs ", "every ", "token ", "by ", "its ", "bits ", "\n"};
  std::string s;
  while (s.size() < 100000) s += words[rng.below(9)];
  return Bytes(s.begin(), s.end());
}

// The parse is built once per count of arrivals: every count a level may
// take round-trips, in one chunk to the bit it priced, on inputs whose
// cheapest parses lean on repeat matches and on many last offsets.
TEST(BestRoundTrip, EveryCountOfArrivals) {
  const std::vector<Input> inputs = generated_inputs();
  for (std::uint32_t arrivals = 1; arrivals <= arrivals_max; ++arrivals) {
    Level l = level_of(level_max);
    l.arrivals = arrivals;
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(input.name) + " with " + std::to_string(arrivals) + " arrivals");
      const auto n = static_cast<std::uint32_t>(input.bytes.size());
      std::vector<std::uint64_t> work((pack_best_chunks_work_size(n, l, 1, n) + 7) / 8);
      Bytes dest(pack_max_size(n));
      const ParseOutcome o = pack_best_chunks(input.bytes.data(), dest.data(), n, l, work.data(), 1, n, nullptr,
                                              nullptr, nullptr, nullptr);
      ASSERT_GT(o.result, 0);
      EXPECT_EQ(static_cast<std::uint64_t>(o.result), (o.bits + 7) / 8);
      Bytes out(n);
      ASSERT_EQ(depack_buffer(dest.data(), static_cast<std::uint32_t>(o.result), out.data(), n), n);
      EXPECT_TRUE(out == input.bytes);
    }
  }
}

// The hint a search leaves the next one only spares compares: with it and
// without it, every position gets the same matches, in runs of one byte,
// in runs of a short period broken by a changed byte, and in text.
TEST(BestFinder, TheHintChangesNoMatch) {
  std::vector<Input> inputs;
  inputs.push_back({"run of one byte", Bytes(5000, 0x41)});
  {
    Rng rng{9};
    Bytes out = random_bytes(3, 10);
    while (out.size() < 20000) {
      copy_back(out, 3, 1 + rng.below(600));
      out.push_back(rng.byte());
    }
    inputs.push_back({"period of three with changed bytes", out});
  }
  inputs.push_back({"text", text_input()});
  const Level& l = level_of(level_max);
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const auto n = static_cast<std::uint32_t>(input.bytes.size());
    std::vector<std::uint64_t> with_memory(tree_finder_bytes(n, l, false) / 8 + 1);
    std::vector<std::uint64_t> without_memory(with_memory.size());
    TreeFinder with{}, without{};
    tree_finder_init(with, with_memory.data(), input.bytes.data(), n, l, false);
    tree_finder_init(without, without_memory.data(), input.bytes.data(), n, l, false);
    TreeHint hint{};
    std::uint32_t longest = 0;
    for (std::uint32_t pos = 1; pos + 4 <= n; ++pos) {
      Candidate a[found_ring], b[found_ring];
      TreeHint none{};
      const std::uint32_t ka = tree_enter(with, pos, tree_hash(with, pos), a, found_ring - 1, hint);
      const std::uint32_t kb = tree_enter(without, pos, tree_hash(without, pos), b, found_ring - 1, none);
      ASSERT_EQ(ka, kb) << "at " << pos;
      for (std::uint32_t j = ka > found_ring ? ka - found_ring : 0; j < ka; ++j) {
        const Candidate& x = a[j & (found_ring - 1)];
        const Candidate& y = b[j & (found_ring - 1)];
        ASSERT_TRUE(x.length == y.length && x.offset == y.offset) << "at " << pos << ", match " << j;
        if (x.length > longest) longest = x.length;
      }
    }
    // The hint was there to use: long matches were found, in the runs as
    // long as the tree compares.
    EXPECT_GE(longest, input.bytes[0] == input.bytes[1] ? l.nice : 16u);
  }
}

TEST(BestPack, PublicCallGivesTheParseStreamWhateverTheBuffersHeld) {
  const Bytes in = text_input();
  for (const int level : {1, 5, 9}) {
    const auto l = static_cast<std::uint32_t>(level);
    const Bytes expected = pack_with(in, l, chunk_of(l)).stream;
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}})
      EXPECT_EQ(pack_public(in, level, fill), expected) << "level " << level << " fill " << int{fill};
  }
}

TEST(BestPack, WorkSizeFollowsTheReachAndStopsThere) {
  // Up to the top level's reach of 2^27 the tree takes 8 bytes a position;
  // beyond it nothing grows, at any level or thread count, and the whole
  // stays about 1 GiB. The fastest level's reach stops growing at 2^20.
  const std::uint32_t reach = 1u << 27;
  EXPECT_GE(pack_best_work_size(reach, PACK_BEST_LEVEL_MAX), std::uint64_t{reach} * 8);
  EXPECT_LT(pack_best_work_size(reach / 2, PACK_BEST_LEVEL_MAX), std::uint64_t{reach} * 5);
  for (int level = PACK_BEST_LEVEL_MIN; level <= PACK_BEST_LEVEL_MAX; ++level)
    for (const std::uint32_t threads : {1u, 8u, 64u}) {
      const std::uint64_t at_max = pack_best_parallel_work_size(PACK_MAX_LENGTH, level, threads);
      EXPECT_EQ(at_max, pack_best_parallel_work_size(reach + 1, level, threads)) << level << " " << threads;
      EXPECT_LT(at_max, std::uint64_t{1218} << 20) << level << " " << threads;
    }
  EXPECT_LT(pack_best_work_size(PACK_MAX_LENGTH, PACK_BEST_LEVEL_MAX), std::uint64_t{1052} << 20);
  EXPECT_LT(pack_best_work_size(PACK_MAX_LENGTH, PACK_BEST_LEVEL_MIN), std::uint64_t{64} << 20);
  EXPECT_EQ(pack_best_work_size(PACK_MAX_LENGTH, PACK_BEST_LEVEL_MIN),
            pack_best_work_size(8u << 20, PACK_BEST_LEVEL_MIN));
}

// Inputs of n bytes where the parse has lost to the exact packer: short
// patterns repeated with a few bytes changed, runs of a few byte values,
// and copies at one distance broken by single bytes (repeat matches).
Bytes periodic(Rng& rng, std::uint32_t n) {
  const std::uint32_t period = 1 + rng.below(48), rarity = 2 + rng.below(200);
  Bytes pattern(period);
  for (auto& b : pattern) b = static_cast<std::uint8_t>('a' + rng.below(4));
  Bytes out;
  while (out.size() < n) {
    std::uint8_t b = pattern[out.size() % period];
    if (rng.below(rarity) == 0) {
      b = rng.byte();
      if (rng.below(3) == 0) pattern[out.size() % period] = b;
    }
    out.push_back(b);
  }
  return out;
}

Bytes runs(Rng& rng, std::uint32_t n) {
  Bytes out;
  while (out.size() < n) {
    const auto b = static_cast<std::uint8_t>(rng.below(3));
    for (std::uint32_t l = 1 + rng.below(1 + rng.below(300)); l > 0 && out.size() < n; --l) out.push_back(b);
  }
  return out;
}

Bytes repeats(Rng& rng, std::uint32_t n) {
  std::uint32_t distance = 2 + rng.below(300);
  Bytes out;
  for (std::uint32_t i = 0; i < distance; ++i) out.push_back(static_cast<std::uint8_t>(rng.below(16)));
  while (out.size() < n) {
    copy_back(out, distance, 1 + rng.below(20));
    out.push_back(static_cast<std::uint8_t>(rng.below(16)));
    if (rng.below(20) == 0) distance = 2 + rng.below(300);
    if (distance > out.size()) distance = static_cast<std::uint32_t>(out.size());
  }
  out.resize(n);
  return out;
}

Bytes exact_stream(const Bytes& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes work(pack_work_size(n)), dest(pack_max_size(n));
  const int r = pack_buffer(in.data(), dest.data(), n, work.data(), nullptr, nullptr);
  dest.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return dest;
}

// Small inputs, where the exact stream is always made, and inputs past
// 64 KiB, where the parse's stream tells whether it is: on these, with few
// matches at offsets of their own, it must be.
TEST(BestPack, NoLevelPacksLargerThanTheExactPacker) {
  struct Generator {
    const char* name;
    Bytes (*make)(Rng&, std::uint32_t);
  };
  const Generator generators[] = {{"periodic", periodic}, {"runs", runs}, {"repeats", repeats}};
  for (const Generator& g : generators) {
    Rng rng{11};
    std::vector<std::uint32_t> sizes = {65536, 65537, 100000};
    for (int i = 0; i < 12; ++i) sizes.push_back(500 + rng.below(6000));
    for (const std::uint32_t n : sizes) {
      const Bytes in = g.make(rng, n);
      const std::size_t exact = exact_stream(in).size();
      for (int level = PACK_BEST_LEVEL_MIN; level <= PACK_BEST_LEVEL_MAX; ++level) {
        SCOPED_TRACE(std::string(g.name) + " of " + std::to_string(n) + " bytes at level " + std::to_string(level));
        const Bytes stream = pack_public(in, level, 0);
        EXPECT_LE(stream.size(), exact);
        Bytes out(n);
        ASSERT_EQ(depack_buffer(stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), n), n);
        EXPECT_TRUE(out == in);
      }
    }
  }
}

using korvox::testing::ProgressRecorder;

TEST(BestPack, ProgressGoesForwardAndEndsWithTheWholeStream) {
  // Text settles block by block; a long run of zeros is one match whose
  // positions are entered with calls on the way.
  Bytes zeros_then_text(300000, 0);
  const Bytes text = text_input();
  zeros_then_text.insert(zeros_then_text.end(), text.begin(), text.end());
  const auto n = static_cast<std::uint32_t>(zeros_then_text.size());
  ProgressRecorder rec;
  int result = 0;
  pack_public(zeros_then_text, 1, 0, &ProgressRecorder::record, &rec, &result);
  ASSERT_GT(result, 0);
  ASSERT_GE(rec.calls.size(), 5u);
  EXPECT_EQ(korvox::testing::progress_fault(rec.calls, n, static_cast<std::uint32_t>(result)), nullptr);

  // A zero from any call, the final one too, fails the pack at once.
  for (const std::size_t stop : {std::size_t{0}, rec.calls.size() / 2, rec.calls.size() - 1}) {
    ProgressRecorder stopper;
    stopper.stop_at = stop;
    pack_public(zeros_then_text, 1, 0, &ProgressRecorder::record, &stopper, &result);
    EXPECT_EQ(result, -1) << "stopped at call " << stop;
    EXPECT_EQ(stopper.calls.size(), stop + 1);
  }
}

// Past the finder's reach the work memory stops growing, and with a small
// window it is small at any length: there a long input that packs little
// leaves no room for the parse's stream beside the exact packer's work. The
// exact packer then writes over the parse's stream, and the parse runs
// again where the exact stream loses (here it reaches beyond the window).
TEST(BestPack, ParseRunsAgainWhereItsStreamHasNoRoomBesideTheExactPacker) {
  const std::uint32_t window = 256;
  const Bytes in = korvox::testing::noise(std::size_t{10} << 20, 13);
  const auto n = static_cast<std::uint32_t>(in.size());
  const Level l = capped(level_of(1), window, n);
  std::vector<std::uint64_t> tables((pack_best_chunks_work_size(n, l, 1, chunk_of(1)) + 7) / 8);
  Bytes parsed(pack_max_size(n));
  const ParseOutcome o = pack_best_chunks(in.data(), parsed.data(), n, l, tables.data(), 1, chunk_of(1), nullptr,
                                          nullptr, nullptr, nullptr);
  ASSERT_GT(o.result, 0);
  parsed.resize(static_cast<std::size_t>(o.result));
  ASSERT_GT(parsed.size() + pack_work_size(n), pack_best_window_work_size(n, 1, window));
  Bytes work(static_cast<std::size_t>(pack_best_window_work_size(n, 1, window)));
  Bytes dest(pack_max_size(n));
  const int r = pack_buffer_best_window(in.data(), dest.data(), n, 1, window, work.data(), nullptr, nullptr);
  ASSERT_EQ(r, o.result);
  dest.resize(static_cast<std::size_t>(r));
  EXPECT_TRUE(dest == parsed);
}

// Runs of three byte values, on which the parse loses to the exact packer.
Bytes runs_the_parse_loses() {
  Rng rng{12};
  Bytes in;
  while (in.size() < 150000) {
    const auto b = static_cast<std::uint8_t>(rng.below(3));
    for (std::uint32_t l = 1 + rng.below(1 + rng.below(300)); l > 0; --l) in.push_back(b);
  }
  return in;
}

// Text of many words, most of them rare: its matches are short and many,
// as in prose, and the exact packer is at its slowest.
Bytes varied_text() {
  Rng rng{14};
  std::vector<std::string> words(1000);
  for (std::string& w : words)
    for (std::uint32_t i = 3 + rng.below(7); i > 0; --i) w += static_cast<char>('a' + rng.below(26));
  std::string s;
  while (s.size() < 100000) s += words[rng.below(1 + rng.below(1000))] + (rng.below(12) != 0 ? " " : "\n");
  return Bytes(s.begin(), s.end());
}

// The exact packer runs after the parse, with progress calls or without,
// and the same stream comes out: the parse's where it wins, the whole exact
// one where that is shorter, never a cut-off one. The calls go forward and
// end with the length returned whichever stream that is: where the exact
// one may stand in, shorter than what the parse had written when it last
// told its progress, they tell no bytes produced until the last; once the
// parse's stream holds too many matches for the exact one to be made, they
// tell the parse's bytes.
TEST(BestPack, ProgressCallsGoForwardAndLeaveTheStreamAsItIs) {
  struct Case {
    const char* name;
    Bytes in;
    bool exact_wins;
    bool parse_told;  // the calls tell the parse's bytes before the last
  };
  // Text seen again from beyond the exact packer's window: few matches in
  // all, and the parse's stream far shorter.
  const Bytes text = varied_text();
  Bytes thrice = text;
  for (int i = 0; i < 2; ++i) thrice.insert(thrice.end(), text.begin(), text.end());
  const Case cases[] = {{"runs", runs_the_parse_loses(), true, false},
                        {"text seen again", thrice, false, false},
                        {"text of many words", text, false, true}};
  for (const Case& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.in.size());
    const Bytes exact = exact_stream(c.in);
    for (const int level : {1, 9}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      ProgressRecorder rec;
      int result = 0;
      const Bytes told = pack_public(c.in, level, 0, &ProgressRecorder::record, &rec, &result);
      const Bytes silent = pack_public(c.in, level, 0);
      EXPECT_EQ(silent, told);
      if (c.exact_wins) {
        ASSERT_EQ(silent, exact) << "the parse no longer loses here: another input is wanted";
      } else {
        EXPECT_LT(silent.size(), exact.size());
      }
      ASSERT_GE(rec.calls.size(), 3u);
      EXPECT_EQ(korvox::testing::progress_fault(rec.calls, n, static_cast<std::uint32_t>(result)), nullptr);
      EXPECT_EQ(rec.calls[rec.calls.size() - 2].produced > 0, c.parse_told);
    }
  }
}

}  // namespace
}  // namespace korvox::best
