// SPDX-License-Identifier: MIT
// pack_buffer as a whole: exact streams, progress calls, independence from
// buffer contents, round trips and the size bound (argument checks: entry_test.cpp).
#include "common/golden.h"
#include "common/pack_harness.h"
#include "korvox/depack.h"
#include "korvox/pack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::bytes_of;
using korvox::testing::noise;
using korvox::testing::Packed;
using korvox::testing::PackRun;
using korvox::testing::ProgressCall;

// One fill value goes into both fill fields of the run, so a caller that varies it changes the
// starting contents of both buffers together.
Packed pack(const Bytes& input, std::uint8_t fill = 0xCC) {
  return korvox::testing::pack_with(&pack_buffer, input, PackRun{false, SIZE_MAX, fill, fill});
}

// stop_at is the zero-based index of the progress call that is answered with zero. The default,
// SIZE_MAX, is an index no run reaches, so packing goes on to the end.
Packed pack_recording(const Bytes& input, std::size_t stop_at = SIZE_MAX) {
  return korvox::testing::pack_with(&pack_buffer, input, PackRun{true, stop_at});
}

// The output buffer has one byte more than the expected size, so a stream that decodes to one byte
// too many comes back longer and fails the caller's comparison instead of being cut to fit.
Bytes unpack(const Bytes& stream, std::size_t size) {
  Bytes out(size + 1);
  const std::uint32_t r =
      depack_buffer(stream.data(), static_cast<std::uint32_t>(stream.size()), out.data(), static_cast<std::uint32_t>(out.size()));
  // The failure value must be caught before the resize, which would otherwise ask for 4 GiB. The
  // empty result stands for failure and matches no caller's input, as those have at least one
  // byte.
  if (r == 0xFFFFFFFFu) return {};
  out.resize(r);
  return out;
}

Bytes repeat(const std::string& text, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += text;
  return bytes_of(s);
}

// Bytes in which no pair of neighbours occurs twice: the packer finds no
// match and codes one byte per pass.
Bytes distinct_pairs(std::size_t size) {
  std::vector<bool> used(65536, false);
  std::mt19937 rng(7);
  Bytes out{0x41};
  while (out.size() < size) {
    const std::uint8_t next = static_cast<std::uint8_t>(rng());
    // The previous byte is the high half of the index and the candidate the low half: 0x41
    // followed by 0x42 marks entry 65 * 256 + 66 = 16706 of the 65536.
    const std::size_t pair = std::size_t{out.back()} * 256 + next;
    // A pair already seen is drawn again, and the generator moves on each time. This ends only
    // while the last byte still has an unused successor, so size must stay far below 65536; the
    // callers ask for 700.
    if (used[pair]) continue;
    used[pair] = true;
    out.push_back(next);
  }
  return out;
}

TEST(PackBuffer, ExactStreams) {
  Bytes one_to_ff;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 1; b <= 255; ++b) one_to_ff.push_back(static_cast<std::uint8_t>(b));
  const struct {
    const char* what;
    Bytes input;
    Bytes stream;
  } cases[] = {
      {"a", bytes_of("a"), {0x61, 0xC0, 0x00}},
      {"zero byte", Bytes{0x00}, {0x00, 0xC0, 0x00}},
      {"ab", bytes_of("ab"), {0x61, 0x60, 0x62, 0x00}},
      {"aa", bytes_of("aa"), {0x61, 0xE3, 0x80, 0x00}},
      {"a then zero", Bytes{0x61, 0x00}, {0x61, 0xE1, 0x80, 0x00}},
      {"abc", bytes_of("abc"), {0x61, 0x30, 0x62, 0x63, 0x00}},
      {"aaa", bytes_of("aaa"), {0x61, 0xD8, 0x02, 0x00}},
      {"abcabc", bytes_of("abcabc"), {0x61, 0x36, 0x62, 0x63, 0x07, 0x00}},
      {"hello x3", bytes_of("hello hello hello"), {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00}},
      {"20 zeros", Bytes(20, 0), {0x00, 0xA5, 0x01, 0x6C, 0x00}},
      {"40 a", Bytes(40, 0x61), {0x61, 0xA5, 0x01, 0xDB, 0x00, 0x00}},
      {"100,000 a: the length cap, then no repeat right after a match", Bytes(100000, 0x61),
       {0x61, 0xA7, 0x01, 0xD7, 0xDF, 0xFF, 0xC8, 0x01, 0xFF, 0xD7, 0xF6, 0xC0, 0x00}},
      {"ab x30", repeat("ab", 30), {0x61, 0x57, 0x62, 0x02, 0xA9, 0x80, 0x00}},
      {"hello x3 world", bytes_of("hello hello hello world"),
       {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xE3, 0x77, 0xFB, 0x72, 0xEB, 0x64, 0x00, 0x00}},
      {"stored look-ahead used after settling", bytes_of("abcacccbccccba"),
       {0x61, 0x39, 0x62, 0x63, 0xF2, 0xDB, 0x02, 0x0C, 0x7B, 0x03, 0xFB, 0x80, 0x00}},
  };
  for (const auto& c : cases) {
    const Packed p = pack(c.input);
    EXPECT_EQ(p.stream, c.stream) << c.what;
    EXPECT_EQ(p.result, static_cast<int>(c.stream.size())) << c.what;
  }
  // All different: the first byte, 254 literals, the end marker and 33 tag bytes.
  EXPECT_EQ(pack(one_to_ff).result, 289);
}

TEST(PackBuffer, TheLengthLimitIsTheLongestWhoseBoundFitsAnInt) {
  EXPECT_LE(std::uint64_t{pack_max_size(PACK_MAX_LENGTH)}, 0x7FFFFFFFu);
  // The bound for a length one greater is written out as length + length / 8 + 64, in 64 bits so
  // that the sum can't wrap. It has to pass the largest int because pack_buffer returns the
  // stream's size as an int.
  EXPECT_GT(std::uint64_t{PACK_MAX_LENGTH} + 1 + (PACK_MAX_LENGTH + 1) / 8 + 64, 0x7FFFFFFFu);
}

// Text (which the finder sorts, using nearly all its work memory) and noise
// (which it walks by chain): whatever the work pointer's alignment, the same
// stream, and not a byte written outside the pack_work_size bytes given.
TEST(PackBuffer, WorkMemoryOfAnyAlignmentGivesTheSameStreamAndStaysInItsBounds) {
  std::mt19937 rng(5);
  Bytes text;
  while (text.size() < 200000) {
    static const char* const words[] = {"tag ", "pair ", "run ", "window ", "\n", "sorted ", "chain "};
    const char* w = words[rng() % 7];
    text.insert(text.end(), w, w + std::char_traits<char>::length(w));
  }
  const std::uint32_t size = pack_work_size(0);
  EXPECT_EQ(pack_work_size(123456789), size) << "the same for every length";
  constexpr std::size_t fence = 64;
  for (const Bytes& input : {text, noise(100000, 4)}) {
    const Bytes expected = pack(input).stream;
    ASSERT_FALSE(expected.empty());
    const auto n = static_cast<std::uint32_t>(input.size());
    for (std::size_t shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(::testing::Message() << "work pointer 4k + " << shift);
      // A vector of 32-bit words starts on a multiple of four, so shift alone sets the alignment
      // of the work pointer. The 8 spare bytes pay for the shift and for rounding down to whole
      // words: at worst 3 go to each, and 66 bytes still follow the work area.
      std::vector<std::uint32_t> memory((fence + size + fence + 8) / 4, 0x5A5A5A5Au);
      auto* const bytes = reinterpret_cast<std::uint8_t*>(memory.data());
      std::uint8_t* const work = bytes + fence + shift;
      Bytes dest(pack_max_size(n));
      const int r = pack_buffer(input.data(), dest.data(), n, work, nullptr, nullptr);
      // This has to stop the test on a mismatch, since a result of -1 would turn into a huge size
      // in the resize below.
      ASSERT_EQ(r, static_cast<int>(expected.size()));
      dest.resize(static_cast<std::size_t>(r));
      EXPECT_TRUE(dest == expected);
      // The bytes skipped by the shift count as part of the front fence, so a write that rounds
      // the work pointer down to a multiple of four is caught too.
      for (std::size_t i = 0; i < fence + shift; ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i << " before";
      for (std::size_t i = fence + shift + size; i < memory.size() * 4; ++i)
        ASSERT_EQ(bytes[i], 0x5A) << "byte " << i - fence - shift - size << " after";
    }
  }
}

TEST(PackProgress, ShortInputsGetOnlyTheFinalCall) {
  for (const Bytes& input : {bytes_of("a"), bytes_of("ab")}) {
    const Packed p = pack_recording(input);
    const auto n = static_cast<std::uint32_t>(input.size());
    // The fields are consumed, total and produced. For "ab", whose stream has four bytes, the
    // single call is {2, 2, 4}.
    EXPECT_EQ(p.calls, (std::vector<ProgressCall>{{n, n, static_cast<std::uint32_t>(p.result)}}));
  }
}

TEST(PackProgress, EveryTwoHundredFiftySixPassesThenAtTheEnd) {
  // With one byte coded per pass, passes and consumed bytes run level, so the calls fall at 256
  // and 512. The next would be due at 768, past the 700 bytes, which leaves the final call as the
  // third.
  const Bytes input = distinct_pairs(700);
  const Packed p = pack_recording(input);
  ASSERT_EQ(p.calls.size(), 3u);
  EXPECT_EQ(p.calls[0].consumed, 256u);
  EXPECT_EQ(p.calls[1].consumed, 512u);
  EXPECT_EQ(p.calls[2].consumed, 700u);
  EXPECT_EQ(p.calls[2].produced, static_cast<std::uint32_t>(p.result));
  for (const ProgressCall& c : p.calls) EXPECT_EQ(c.total, 700u);
  EXPECT_LT(p.calls[0].produced, p.calls[1].produced);
  EXPECT_EQ(pack(input).stream, p.stream) << "a callback does not change the stream";
}

TEST(PackProgress, ZeroFromTheCallbackAborts) {
  const Bytes input = distinct_pairs(700);
  // Index 0 is the first periodic call and index 2 the final one, so both kinds must be able to
  // abort. The count of stop_at + 1 shows that no further call follows the zero.
  for (std::size_t stop_at : {0u, 2u}) {
    const Packed p = pack_recording(input, stop_at);
    EXPECT_EQ(p.result, -1) << "stop at call " << stop_at;
    EXPECT_EQ(p.calls.size(), stop_at + 1);
  }
  EXPECT_EQ(pack_recording(bytes_of("ab"), 0).result, -1) << "even with the stream complete";
}

TEST(PackBuffer, BufferContentsBeforeTheCallDoNotMatter) {
  std::mt19937 rng(3);
  Bytes input;
  // The string has seven characters before its terminator, so the remainder picks any of them and
  // never the terminating zero.
  for (int i = 0; i < 120000; ++i) input.push_back(static_cast<std::uint8_t>("abcde \n"[rng() % 7]));
  const Packed clean = pack(input, 0x00);
  for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
    EXPECT_EQ(pack(input, fill).stream, clean.stream);
  }
}

// Generated inputs of the shapes that exercise different tokens.
std::vector<std::pair<std::string, Bytes>> generated_inputs() {
  // All the inputs below draw from this one generator in turn, so an added or removed draw changes
  // every random input after it.
  std::mt19937 rng(11);
  std::vector<std::pair<std::string, Bytes>> out;
  Bytes random(50000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  out.emplace_back("random", random);
  Bytes runs;
  while (runs.size() < 60000) runs.insert(runs.end(), rng() % 300 + 1, static_cast<std::uint8_t>(rng() % 4));
  out.emplace_back("runs", runs);
  const char* words[] = {"the ", "packer ", "stream ", "of ", "bytes ", "\n", "zero\0", "match "};
  Bytes text;
  while (text.size() < 80000) {
    const char* w = words[rng() % 8];
    // length() stops at the zero inside "zero\0" and gives 4; the comparison adds 1 for that word
    // alone, so its zero byte gets into the text.
    text.insert(text.end(), w, w + std::char_traits<char>::length(w) + (w[0] == 'z'));
  }
  out.emplace_back("text", text);
  // Just over the window: a block repeated at distances inside and beyond it.
  Bytes window(92160 + 3000);
  for (auto& b : window) b = static_cast<std::uint8_t>(rng());
  // The first 2,500 bytes are repeated at 92,660, which is 500 bytes farther back than 92,160.
  std::copy(window.begin(), window.begin() + 2500, window.end() - 2500);
  // This copy lands at 92,304 from 600, a distance of 91,704 and so 456 short of 92,160. It must
  // come second: it overwrites the first 644 bytes of the tail copy, leaving 1,856 at the longer
  // distance.
  std::copy(window.begin() + 600, window.begin() + 1600, window.begin() + 91904 + 400);
  out.emplace_back("window", window);
  for (std::size_t n = 1; n <= 3; ++n) {
    for (std::uint32_t v : {0x000000u, 0x616161u, 0x006100u, 0xFF00FFu, 0x123456u}) {
      Bytes tiny;
      // Bytes are taken from the low end: 0x123456 gives 56, then 56 34, then 56 34 12 as n grows.
      for (std::size_t i = 0; i < n; ++i) tiny.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      out.emplace_back("tiny", tiny);
    }
  }
  return out;
}

TEST(PackBuffer, RoundTripsWithinTheBound) {
  for (const auto& [name, input] : generated_inputs()) {
    SCOPED_TRACE(name + " of " + std::to_string(input.size()));
    const Packed p = pack(input);
    ASSERT_GT(p.result, 0);
    const std::size_t n = input.size();
    // The bound is tight. For n = 1 it gives 1 + 1 + 10 / 8 = 3, the size of the stream for "a";
    // for the 255 different bytes it gives 255 + 1 + 264 / 8 = 289, the size expected there.
    EXPECT_LE(p.stream.size(), n + 1 + (n + 2 + 7) / 8);
    EXPECT_TRUE(unpack(p.stream, n) == input);
  }
}

TEST(PackGolden, EveryInputPacksToItsStream) {
  if (!korvox::testing::golden_present())
    GTEST_SKIP() << "golden folder absent: " << korvox::testing::golden_dir();
  for (const std::string& name : korvox::testing::golden_names()) {
    SCOPED_TRACE(name);
    const Bytes input = korvox::testing::golden_input(name);
    const Bytes expected = korvox::testing::golden_stream(name);
    const Packed p = pack(input);
    // Equal sizes are required first, because the search for the differing byte below has no
    // bounds check. With the same length and a known difference, it stops before the end of either
    // stream.
    ASSERT_EQ(p.result, static_cast<int>(expected.size()));
    if (p.stream != expected) {
      std::size_t at = 0;
      while (p.stream[at] == expected[at]) ++at;
      ADD_FAILURE() << "first differing byte at " << at;
    }
  }
}

}  // namespace
