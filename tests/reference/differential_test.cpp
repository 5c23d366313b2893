// SPDX-License-Identifier: MIT
// The shipped finder against the plain one, both under the packer's own
// driver: they must give the same stream, byte for byte, and the same
// progress calls, on every input, so any difference is one between the
// finders. The inputs are chosen to drive the fast paths into their corners: bytes with
// no repeats, long runs, blocks repeated right at the offsets where the
// token forms change and at the edge of the window, small vocabularies that
// make every pair chain long, zero-heavy data, and mixtures that swing from
// one kind to another inside one input.
#include "common/golden.h"
#include "common/pack_harness.h"
#include "common/rng.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "plain_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using korvox::testing::Bytes;
using korvox::testing::Packed;
using korvox::testing::PackFn;
using korvox::testing::PackRun;

// Work memory and destination are filled with junk: neither may matter.
Packed run(PackFn fn, const Bytes& input, std::size_t stop_at) {
  return korvox::testing::pack_with(fn, input, PackRun{true, stop_at, 0xA5, 0x9E});
}

Packed fast(const Bytes& input, std::size_t stop_at = SIZE_MAX) { return run(&::pack_buffer, input, stop_at); }
Packed plain(const Bytes& input, std::size_t stop_at = SIZE_MAX) {
  return run(&korvox::reference::pack_buffer, input, stop_at);
}

// The first differing byte, for a readable failure.
std::string first_difference(const Bytes& a, const Bytes& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(i);
}

void expect_same(const Bytes& input, const std::string& what) {
  SCOPED_TRACE(what);
  const Packed f = fast(input);
  const Packed p = plain(input);
  ASSERT_EQ(f.result, p.result);
  ASSERT_TRUE(f.stream == p.stream) << first_difference(f.stream, p.stream);
  EXPECT_TRUE(f.calls == p.calls) << f.calls.size() << " progress calls against " << p.calls.size();
  // The stream also has to be one: it unpacks to the input.
  Bytes back(input.size() + 1);
  const std::uint32_t n = depack_buffer(f.stream.data(), static_cast<std::uint32_t>(f.stream.size()), back.data(),
                                        static_cast<std::uint32_t>(back.size()));
  ASSERT_EQ(n, input.size());
  back.resize(n);
  EXPECT_TRUE(back == input);
}

using korvox::testing::Rng;

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(size);
  for (auto& b : out) b = rng.byte();
  return out;
}

// Runs of one byte, mostly short, now and then around the length cap.
Bytes runs(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  while (out.size() < size) {
    const std::uint8_t b = rng.below(4) == 0 ? 0 : rng.byte();
    std::uint32_t n = 1 + rng.below(rng.below(8) == 0 ? 400 : 12);
    if (rng.below(40) == 0) n = 91900 + rng.below(10);
    out.insert(out.end(), n, b);
  }
  out.resize(size);
  return out;
}

// A random block, then copies of it (lightly changed) at distances just
// around the given ones, then short repeats at those distances.
Bytes repeated_blocks(const std::vector<std::uint32_t>& distances, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out = random_bytes(3000, seed * 7 + 1);
  for (std::uint32_t d : distances) {
    for (std::int32_t delta = -3; delta <= 3; ++delta) {
      const std::uint32_t back = static_cast<std::uint32_t>(static_cast<std::int32_t>(d) + delta);
      while (out.size() < back + 64) out.push_back(rng.byte());
      const std::size_t from = out.size() - back;
      const std::uint32_t len = 2 + rng.below(rng.below(3) == 0 ? 600 : 6);
      for (std::uint32_t i = 0; i < len; ++i) {
        std::uint8_t b = out[from + i];
        if (rng.below(97) == 0) b = rng.byte();
        out.push_back(b);
      }
      for (std::uint32_t i = rng.below(30); i > 0; --i) out.push_back(rng.byte());
    }
  }
  return out;
}

// Words drawn from a small vocabulary over a few letters, with spaces and
// now and then a zero byte: long pair chains and many repeat offsets.
Bytes vocabulary(std::size_t size, std::uint32_t words, const char* letters, std::uint64_t seed) {
  Rng rng{seed};
  const std::string alphabet = letters;
  std::vector<std::string> vocab;
  for (std::uint32_t i = 0; i < words; ++i) {
    std::string w;
    for (std::uint32_t n = 1 + rng.below(7); n > 0; --n) w += alphabet[rng.below(static_cast<std::uint32_t>(alphabet.size()))];
    vocab.push_back(w);
  }
  Bytes out;
  while (out.size() < size) {
    const std::string& w = vocab[rng.below(words)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng.below(50) == 0 ? 0 : ' ');
  }
  out.resize(size);
  return out;
}

// Mostly zeros, with sparse bytes and short bursts.
Bytes zero_heavy(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(size, 0);
  for (std::size_t i = 0; i < size; ++i) {
    if (rng.below(20) == 0) out[i] = rng.byte();
    if (rng.below(2000) == 0)
      for (std::size_t j = i; j < size && j < i + rng.below(200); ++j) out[j] = static_cast<std::uint8_t>(j);
  }
  return out;
}

// Stretches of the given kinds one after the other.
Bytes mixture(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Differential, TinyAndRandomInputs) {
  for (std::size_t size = 1; size <= 48; ++size) expect_same(random_bytes(size, size), "random " + std::to_string(size));
  for (std::size_t size = 1; size <= 48; ++size)
    expect_same(vocabulary(size, 3, "ab", size), "two letters " + std::to_string(size));
  expect_same(random_bytes(70000, 1), "random 70,000");
  expect_same(random_bytes(200000, 2), "random 200,000, past the window");
}

TEST(Differential, StructuredInputs) {
  const struct {
    const char* what;
    std::function<Bytes()> make;
  } cases[] = {
      {"runs", [] { return runs(400000, 3); }},
      {"short runs", [] { return runs(60000, 4); }},
      {"blocks around 1,280 and 32,000",
       [] { return repeated_blocks({128, 1280, 1280, 32000, 32000, 1279, 31999}, 5); }},
      {"blocks around the window's edge", [] { return repeated_blocks({91904, 92160, 91904, 92160, 91903}, 6); }},
      {"ten words over two letters", [] { return vocabulary(150000, 10, "ab", 7); }},
      {"forty words over four letters", [] { return vocabulary(250000, 40, "abcd", 8); }},
      {"three hundred words", [] { return vocabulary(300000, 300, "etaoinshrdlu", 9); }},
      {"zero-heavy", [] { return zero_heavy(300000, 10); }},
      {"one byte value", [] { return Bytes(250000, 0x61); }},
      // The positions where a run ends differ from the run's own in the
      // bytes after their pair; a match 40,000 back from such a position
      // must be found by them.
      {"the ends of runs sought far back",
       [] {
         Bytes in;
         for (std::uint64_t k = 0; k < 6; ++k) {
           in.insert(in.end(), 20 + 10 * k, 'a');
           const Bytes after = {'X', 'Y', static_cast<std::uint8_t>('0' + k), 'W', 'V', 'U'};
           in.insert(in.end(), after.begin(), after.end());
           const Bytes gap = random_bytes(40000, 20 + k);
           in.insert(in.end(), gap.begin(), gap.end());
           in.insert(in.end(), 3, 'a');
           in.insert(in.end(), after.begin(), after.end());
         }
         return in;
       }},
      {"random, words and runs in turn",
       [] {
         return mixture({random_bytes(30000, 11), vocabulary(40000, 50, "abcdefgh", 12), runs(20000, 13),
                         random_bytes(50000, 14), vocabulary(60000, 20, "xy", 15), zero_heavy(30000, 16),
                         random_bytes(100000, 17)});
       }},
  };
  for (const auto& c : cases) expect_same(c.make(), c.what);
}

TEST(Differential, GoldenInputs) {
  if (!korvox::testing::golden_present()) GTEST_SKIP() << "no golden folder at " << korvox::testing::golden_dir();
  for (const std::string& name : korvox::testing::golden_names()) {
    const Bytes input = korvox::testing::golden_input(name);
    expect_same(input, name);
    EXPECT_TRUE(fast(input).stream == korvox::testing::golden_stream(name)) << name;
  }
  // The one golden stream whose input is not stored.
  const Bytes zeros(20000000, 0);
  EXPECT_TRUE(fast(zeros).stream == korvox::testing::golden_stream("zeros-20000000"));
}

TEST(Differential, AbortedPackingStopsAtTheSameCall) {
  const Bytes input = vocabulary(100000, 30, "abcdef", 18);
  for (std::size_t stop_at : {0u, 4u}) {
    const Packed f = fast(input, stop_at);
    const Packed p = plain(input, stop_at);
    EXPECT_EQ(f.result, -1);
    EXPECT_EQ(p.result, -1);
    EXPECT_TRUE(f.calls == p.calls) << stop_at;
  }
}

}  // namespace
