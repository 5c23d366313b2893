// SPDX-License-Identifier: MIT
// The incremental depacker against depack_run: the same bytes and the same
// verdict for every stream, whatever the lengths of the pieces it is fed
// and whether its ring holds the whole output or only the stream's window.
// Every call is held to the contract of korvox_stream.h as it goes: where
// its output lies in the ring, that it wrote nowhere else, what it took of
// its piece, and that a stream that has stopped stays stopped.
#include "common/golden.h"
#include "common/rng.h"
#include "common/stream_builder.h"
#include "common/stream_reach.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "korvox_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace korvox {
namespace {

using testing::Rng;
using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

static_assert(sizeof(DepackStream) <= 64, "the record a caller keeps is meant to stay small");

constexpr std::uint8_t canary = 0xEE;
constexpr std::uint32_t no_limit = 0xFFFFFFFFu;

std::uint32_t size_of(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

// What a stream gave when fed in pieces: the last status, every byte the
// calls produced in order, and the input bytes they took.
struct Fed {
  int status = -1;  // -1: a check of the contract failed
  Bytes out;
  std::uint64_t consumed = 0;
};

enum class Ending {
  with_last_piece,  // input_ends is set on the call with the stream's last bytes
  after_it,         // a call of its own, with an empty piece, says so
};

// Feeds stream to the depacker in pieces of the lengths next_length()
// gives, each piece in an allocation of its own length so that a read past
// it is caught, into a ring of exactly ring_size bytes. With watch_ring,
// the whole ring is compared before and after each call.
template <class NextLength>
Fed feed(const Bytes& stream, std::uint32_t ring_size, std::uint32_t limit, NextLength&& next_length,
         Ending ending = Ending::with_last_piece, bool watch_ring = false) {
  Fed f;
  Bytes ring(ring_size, canary);
  DepackStream s;
  depack_stream_init(&s, ring.data(), ring_size, limit);
#define KVS_EXPECT(condition)                                                          \
  if (!(condition)) {                                                                 \
    ADD_FAILURE() << "broken: " #condition " at input byte " << f.consumed << ", output byte " \
                  << f.out.size();                                                    \
    f.status = -1;                                                                    \
    return f;                                                                         \
  }
  std::size_t at = 0;
  for (;;) {
    std::size_t length = 0;
    if (at < stream.size()) length = std::min<std::size_t>(std::max<std::size_t>(next_length(), 1), stream.size() - at);
    const bool last = at + length == stream.size();
    const int ends = last && (ending == Ending::with_last_piece || length == 0) ? 1 : 0;
    const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    std::size_t taken = 0;
    int status;
    do {
      const Bytes before = watch_ring ? ring : Bytes();
      const std::uint32_t total = s.total;
      status = depack_stream_run(&s, piece.data() + taken, static_cast<std::uint32_t>(length - taken), ends);
      KVS_EXPECT(status >= DEPACK_STREAM_NEED_INPUT && status <= DEPACK_STREAM_WINDOW);
      KVS_EXPECT(s.consumed <= length - taken);
      KVS_EXPECT(s.total - total == s.out_length && s.total <= limit);
      // Output byte k stands at ring[k % ring_size], and a call's output
      // never wraps.
      KVS_EXPECT(s.out == ring.data() + total % ring_size);
      KVS_EXPECT(s.out_length <= ring_size - total % ring_size);
      if (status == DEPACK_STREAM_OUTPUT) KVS_EXPECT(s.out_length > 0 && s.out + s.out_length == ring.data() + ring_size);
      if (status == DEPACK_STREAM_NEED_INPUT) KVS_EXPECT(s.consumed == length - taken && !ends);
      if (watch_ring) {
        const auto first = static_cast<std::size_t>(s.out - ring.data());
        KVS_EXPECT(std::equal(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(first), before.begin()));
        KVS_EXPECT(std::equal(ring.begin() + static_cast<std::ptrdiff_t>(first + s.out_length), ring.end(),
                              before.begin() + static_cast<std::ptrdiff_t>(first + s.out_length)));
      }
      f.out.insert(f.out.end(), s.out, s.out + s.out_length);
      taken += s.consumed;
      f.consumed += s.consumed;
    } while (status == DEPACK_STREAM_OUTPUT);
    if (status == DEPACK_STREAM_NEED_INPUT) continue;
    // Stopped for good: the next call says so again and does nothing.
    const std::uint8_t spare[2] = {0x00, 0x00};
    KVS_EXPECT(depack_stream_run(&s, spare, 2, 0) == status && s.consumed == 0 && s.out_length == 0);
    f.status = status;
    return f;
  }
#undef KVS_EXPECT
}

Fed feed_by(const Bytes& stream, std::uint32_t ring_size, std::uint32_t limit, std::uint32_t piece,
            Ending ending = Ending::with_last_piece, bool watch_ring = false) {
  return feed(stream, ring_size, limit, [piece] { return piece; }, ending, watch_ring);
}

// Pieces of random lengths from 1 to longest, so that one run cuts the
// stream at every phase of its tokens.
Fed feed_mixed(const Bytes& stream, std::uint32_t ring_size, std::uint32_t limit, std::uint64_t seed,
               std::uint32_t longest = 300, bool watch_ring = false) {
  Rng rng{seed};
  return feed(
      stream, ring_size, limit, [&rng, longest] { return 1 + rng.below(longest); }, Ending::with_last_piece,
      watch_ring);
}

// depack_run's result with a destination of capacity bytes.
struct Whole {
  std::uint32_t status;
  Bytes out;  // the bytes written
  std::uint32_t consumed;
};

Whole depack_whole(const Bytes& stream, std::uint32_t capacity) {
  Bytes out(capacity + std::size_t{1});  // not empty: depack_run refuses a null destination
  const DepackResult r = depack_run(stream.data(), size_of(stream), out.data(), capacity);
  out.resize(r.length);
  return {r.status, out, r.consumed};
}

int as_stream_status(std::uint32_t depack_status) {
  switch (depack_status) {
    case DEPACK_OK: return DEPACK_STREAM_END;
    case DEPACK_NO_ROOM: return DEPACK_STREAM_NO_ROOM;
    default: return DEPACK_STREAM_DAMAGED;
  }
}

void expect_as_whole(const Fed& f, const Whole& w) {
  EXPECT_EQ(f.status, as_stream_status(w.status));
  EXPECT_EQ(f.out.size(), w.out.size());
  EXPECT_TRUE(f.out == w.out);
  if (w.status == DEPACK_OK) {
    EXPECT_EQ(f.consumed, w.consumed);
  }
}

// With a ring smaller than the stream's window, the depacker stops with
// DEPACK_STREAM_WINDOW at the first token that reaches beyond it, having
// given what depack_run gives before that token: unless the stream fails
// or runs out of room sooner, when it gives depack_run's verdict.
void expect_short_ring(const Fed& f, const Whole& w, const testing::Reach& reach) {
  if (reach.before_beyond == testing::Reach::npos || reach.before_beyond > w.out.size() ||
      (reach.before_beyond == w.out.size() && w.status == DEPACK_DAMAGED)) {
    expect_as_whole(f, w);
    return;
  }
  EXPECT_EQ(f.status, DEPACK_STREAM_WINDOW);
  ASSERT_EQ(f.out.size(), reach.before_beyond);
  EXPECT_TRUE(std::equal(f.out.begin(), f.out.end(), w.out.begin()));
}

// A valid stream of random tokens of every kind, none reaching further back
// than window bytes and at least one exactly that far, with long and repeat
// matches of up to longest bytes (so that many are longer than the window)
// and offsets on both sides of the edges of the length classes.
Bytes built_stream(std::uint64_t seed, std::uint32_t window, std::uint32_t longest, int tokens) {
  Rng rng{seed};
  StreamBuilder b(rng.byte());
  std::uint64_t written = 1;
  bool after_match = false, have_offset = false, reached = false;
  const std::uint32_t edges[] = {1, 2, 127, 128, 255, 256, 1279, 1280, 31999, 32000, 65535, 65536};
  const auto bias = [](std::uint32_t offset) -> std::uint32_t {
    return offset < 128 ? 2 : offset < 1280 ? 0 : offset < 32000 ? 1 : 2;
  };
  for (int i = 0; i < tokens || !reached; ++i) {
    const auto reach = static_cast<std::uint32_t>(std::min<std::uint64_t>(written, window));
    std::uint32_t kind = rng.below(6);
    if (!reached && written >= window) kind = 4;
    if (kind == 5 && (after_match || !have_offset)) kind = 0;
    switch (kind) {
      case 0:
      case 1:
        b.literal(rng.byte());
        ++written;
        after_match = false;
        break;
      case 2:
        b.near_byte(rng.below(std::min(15u, reach) + 1));
        ++written;
        after_match = false;
        break;
      case 3: {
        const std::uint32_t length = 2 + rng.below(2);
        b.short_match(1 + rng.below(std::min(127u, reach)), length);
        written += length;
        after_match = have_offset = true;
        break;
      }
      case 4: {
        std::uint32_t offset = 1 + rng.below(reach);
        const std::uint32_t edge = edges[rng.below(std::size(edges))];
        if (rng.below(3) == 0 && edge <= reach) offset = edge;
        if (!reached && written >= window) offset = window;
        reached = reached || offset == window;
        const std::uint32_t length = bias(offset) + 2 + rng.below(longest);
        b.long_match(offset >> 8, static_cast<std::uint8_t>(offset & 0xFF), length - bias(offset), after_match);
        written += length;
        after_match = have_offset = true;
        break;
      }
      default: {
        const std::uint32_t length = 2 + rng.below(longest);
        b.repeat_match(length);
        written += length;
        after_match = true;
        break;
      }
    }
  }
  return b.end().bytes();
}

struct Built {
  std::uint32_t window;
  std::uint32_t longest;
  int tokens;
};

// Small windows, where the ring goes round often within a stream of a few
// kilobytes; the edges of the near byte's reach and of the length classes.
constexpr Built small_windows[] = {{1, 40, 300}, {2, 20, 300}, {15, 60, 300}, {16, 60, 300},
                                   {127, 400, 300}, {128, 400, 300}, {1280, 3000, 300}};
// Windows up to the packer's, with fewer piece lengths.
constexpr Built large_windows[] = {{31999, 70000, 120}, {32000, 70000, 120}, {91904, 200000, 80}};

TEST(DepackStream, BuiltStreamsInPiecesOfEveryLengthWithARingOfTheirWindow) {
  std::uint64_t seed = 1;
  for (const Built& c : small_windows) {
    const Bytes stream = built_stream(seed++, c.window, c.longest, c.tokens);
    SCOPED_TRACE("window " + std::to_string(c.window) + ", " + std::to_string(stream.size()) + " bytes");
    ASSERT_EQ(testing::stream_reach(stream).largest, c.window);
    const Whole whole = depack_whole(stream, 20000000);
    ASSERT_EQ(whole.status, DEPACK_OK);
    ASSERT_GT(whole.out.size(), 4u * c.window);
    const auto n = size_of(whole.out);
    for (std::uint32_t piece = 1; piece <= 300; ++piece) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      expect_as_whole(feed_by(stream, c.window, n, piece, piece % 2 ? Ending::with_last_piece : Ending::after_it,
                              piece <= 2),
                      whole);
      if (HasFailure()) return;
    }
    expect_as_whole(feed_mixed(stream, c.window, no_limit, seed, 300, true), whole);
    expect_as_whole(feed_mixed(stream, n, n, seed, 300), whole);
    expect_as_whole(feed_by(stream, c.window + 1, n, 1), whole);
  }
}

TEST(DepackStream, BuiltStreamsWithWindowsUpToThePackersInSampledPieces) {
  std::uint64_t seed = 100;
  for (const Built& c : large_windows) {
    const Bytes stream = built_stream(seed++, c.window, c.longest, c.tokens);
    SCOPED_TRACE("window " + std::to_string(c.window) + ", " + std::to_string(stream.size()) + " bytes");
    ASSERT_EQ(testing::stream_reach(stream).largest, c.window);
    const Whole whole = depack_whole(stream, 40000000);
    ASSERT_EQ(whole.status, DEPACK_OK);
    ASSERT_GT(whole.out.size(), 4u * c.window);
    const auto n = size_of(whole.out);
    for (const std::uint32_t piece : {1u, 2u, 3u, 5u, 64u, 255u, 256u, 257u})
      expect_as_whole(feed_by(stream, c.window, n, piece), whole);
    expect_as_whole(feed_mixed(stream, c.window, n, seed), whole);
    expect_as_whole(feed_mixed(stream, n, n, seed), whole);
  }
}

TEST(DepackStream, ARingOneByteShortOfTheWindowStopsAtTheTokenThatReachesBeyondIt) {
  std::uint64_t seed = 200;
  for (const Built& c : small_windows) {
    if (c.window == 1) continue;
    const Bytes stream = built_stream(seed++, c.window, c.longest, c.tokens);
    SCOPED_TRACE("window " + std::to_string(c.window));
    const testing::Reach reach = testing::stream_reach(stream, c.window - 1);
    ASSERT_NE(reach.before_beyond, testing::Reach::npos);
    const Whole whole = depack_whole(stream, 20000000);
    for (const std::uint32_t piece : {1u, 3u, 256u}) {
      const Fed f = feed_by(stream, c.window - 1, no_limit, piece, Ending::with_last_piece, true);
      EXPECT_EQ(f.status, DEPACK_STREAM_WINDOW);
      expect_short_ring(f, whole, reach);
    }
  }
}

// Streams after the first byte 0x61 (one byte written), and after "ab".
StreamBuilder after_a() { return StreamBuilder(0x61); }
StreamBuilder after_ab() { return StreamBuilder(0x61).literal(0x62); }

struct Damage {
  const char* fault;
  Bytes stream;
  std::uint32_t capacity;
};

TEST(DepackStream, DamagedCutAndFullStreamsGiveDepackRunsVerdict) {
  const std::uint64_t big = 0xFFFFFFFFull;
  const std::vector<Damage> cases = {
      {"empty", {}, 100},
      {"first byte only", {0x61}, 100},
      {"tag byte without the end marker's byte", {0x61, 0xC0}, 100},
      {"limit zero", {0x61, 0xC0, 0x00}, 0},
      {"end marker with the limit reached", {0x61, 0xC0, 0x00}, 1},
      {"end marker byte 1, and bytes after it", {0x61, 0xC0, 0x01, 0x55, 0x66}, 10},
      {"literal past the limit", after_a().literal(0x62).end().bytes(), 1},
      {"near byte past the limit", after_a().near_byte(1).end().bytes(), 1},
      {"near byte 0 past the limit", after_a().near_byte(0).end().bytes(), 1},
      {"near byte 0", after_a().near_byte(0).near_byte(1).end().bytes(), 10},
      {"near byte beyond the output", after_a().near_byte(2).end().bytes(), 100},
      {"short match reaching the first byte", after_ab().short_match(2, 2).end().bytes(), 100},
      {"short match beyond the output", after_ab().short_match(3, 2).end().bytes(), 100},
      {"long match beyond the output", after_ab().long_match(0, 3, 7, false).end().bytes(), 100},
      {"match past the limit", after_ab().long_match(0, 2, 7, false).end().bytes(), 10},
      {"match to the limit", after_ab().long_match(0, 2, 7, false).end().bytes(), 11},
      {"repeat match before any match", after_ab().repeat_match(2).end().bytes(), 100},
      {"repeat match", after_ab().short_match(2, 2).literal(0x63).repeat_match(5).end().bytes(), 100},
      {"gamma 2 after a match", after_ab().short_match(2, 2).long_match(0, 4, 2, true).end().bytes(), 100},
      {"high part 2^24 - 1", after_ab().long_match((1u << 24) - 1, 0xFF, 2, false).end().bytes(), 100},
      // Each of these would wrap, past 32 bits, to offset 1 or 2, which is
      // within the output.
      {"high part 2^24", after_ab().long_match(1u << 24, 1, 2, false).end().bytes(), 100},
      {"high part of 33 bits", after_ab().long_match(big + 1, 2, 2, false).end().bytes(), 100},
      {"long match with offset 0", after_ab().long_match(0, 0, 4, false).end().bytes(), 100},
      {"length wrapping to 0", after_ab().long_match(0, 1, big - 1, false).end().bytes(), 100},
      {"length wrapping to 1", after_ab().long_match(0, 1, big, false).end().bytes(), 100},
      {"length of 33 bits", after_ab().long_match(0, 1, big + 1, false).end().bytes(), 100},
      {"largest repeat length", after_ab().short_match(1, 2).literal(0x63).repeat_match(big).end().bytes(), 100},
      {"repeat length of 33 bits",
       after_ab().short_match(1, 2).literal(0x63).repeat_match(big + 1).end().bytes(), 100},
      {"cut inside a long match", Bytes{0x61, 0xA5}, 100},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.fault);
    const Whole whole = depack_whole(c.stream, c.capacity);
    // Every cut of the stream too, each of them with the end of the input
    // told with its last piece and after it.
    for (std::size_t keep = 0; keep <= c.stream.size(); ++keep) {
      const Bytes cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(keep));
      const Whole cut_whole = keep == c.stream.size() ? whole : depack_whole(cut, c.capacity);
      const std::uint32_t ring = std::max(c.capacity, 1u);
      for (const std::uint32_t piece : {1u, 2u, 1000u}) {
        SCOPED_TRACE("cut to " + std::to_string(keep) + ", pieces of " + std::to_string(piece));
        expect_as_whole(feed_by(cut, ring, c.capacity, piece, Ending::with_last_piece, true), cut_whole);
        expect_as_whole(feed_by(cut, ring, c.capacity, piece, Ending::after_it), cut_whole);
      }
    }
  }
}

TEST(DepackStream, ATokenIsCheckedWholeAndAgainstTheOutputBeforeTheRing) {
  // ring, limit, stream: with a ring of 1 byte, a match of offset 2 is
  // beyond the ring, one of offset 3 beyond the output too.
  struct Order {
    const char* what;
    Bytes stream;
    std::uint32_t limit;
    int status;
  };
  // The last byte is the tag byte with the last bits of the length's code.
  Bytes cut_length = after_ab().long_match(0, 2, 300, false).bytes();
  cut_length.pop_back();
  const std::vector<Order> cases = {
      {"beyond the output and the ring", after_ab().long_match(0, 3, 7, false).end().bytes(), 100,
       DEPACK_STREAM_DAMAGED},
      {"beyond the ring, and past the limit", after_ab().long_match(0, 2, 7, false).end().bytes(), 5,
       DEPACK_STREAM_WINDOW},
      {"beyond the ring, then a length cut short", cut_length, 100, DEPACK_STREAM_DAMAGED},
      {"beyond the ring, with a length of 33 bits",
       after_ab().long_match(0, 2, 0x100000000ull, false).end().bytes(), 100, DEPACK_STREAM_DAMAGED},
      {"near byte beyond the ring", after_ab().near_byte(2).end().bytes(), 100, DEPACK_STREAM_WINDOW},
      {"near byte 0 reaches nothing", after_ab().near_byte(0).end().bytes(), 100, DEPACK_STREAM_END},
      {"offset 1 is within the ring", after_ab().short_match(1, 3).end().bytes(), 100, DEPACK_STREAM_END},
  };
  for (const Order& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::uint32_t piece : {1u, 100u}) {
      const Fed f = feed_by(c.stream, 1, c.limit, piece);
      EXPECT_EQ(f.status, c.status);
      // The tokens before the failing one come out whole.
      if (c.status != DEPACK_STREAM_END) {
        EXPECT_EQ(f.out, testing::bytes_of("ab"));
      }
    }
  }
}

TEST(DepackStream, RefusesANullRingOrOneOfNoBytesAndReadsANullPieceAsEmpty) {
  const Bytes stream{0x61, 0xC0, 0x00};
  std::uint8_t ring[4];
  DepackStream s;
  depack_stream_init(&s, nullptr, 4, no_limit);
  EXPECT_EQ(depack_stream_run(&s, stream.data(), 3, 1), DEPACK_STREAM_DAMAGED);
  EXPECT_EQ(s.consumed, 0u);
  depack_stream_init(&s, ring, 0, no_limit);
  EXPECT_EQ(depack_stream_run(&s, stream.data(), 3, 1), DEPACK_STREAM_DAMAGED);
  EXPECT_EQ(depack_stream_run(nullptr, stream.data(), 3, 1), DEPACK_STREAM_DAMAGED);
  depack_stream_init(nullptr, ring, 4, no_limit);

  depack_stream_init(&s, ring, 4, no_limit);
  EXPECT_EQ(depack_stream_run(&s, nullptr, 5, 0), DEPACK_STREAM_NEED_INPUT);
  EXPECT_EQ(s.consumed, 0u);
  EXPECT_EQ(depack_stream_run(&s, stream.data(), 3, 0), DEPACK_STREAM_END);
  EXPECT_EQ(s.consumed, 3u);
  EXPECT_EQ(s.total, 1u);
  EXPECT_EQ(ring[0], 0x61);
  depack_stream_init(&s, ring, 4, no_limit);
  EXPECT_EQ(depack_stream_run(&s, nullptr, 5, 1), DEPACK_STREAM_DAMAGED);
}

TEST(DepackStream, StreamsOfAPackedInputWithRepeatsCloseByInARingOfTheirReach) {
  // Random bytes and copies from at most max_back bytes back: the packer
  // takes those, and the rare chance matches further back; the ring is
  // whatever the stream reaches, measured.
  std::vector<std::uint8_t> work(pack_work_size(0));
  for (const std::uint32_t max_back : {40u, 700u, 5000u}) {
    SCOPED_TRACE("copies from up to " + std::to_string(max_back) + " bytes back");
    Rng rng{max_back};
    Bytes input;
    while (input.size() < 300000) {
      if (input.size() < max_back || rng.below(3) == 0) {
        for (std::uint32_t i = 1 + rng.below(8); i != 0; --i) input.push_back(rng.byte());
      } else {
        const std::size_t from = input.size() - 1 - rng.below(max_back);
        const std::uint32_t length = 3 + rng.below(60);
        for (std::uint32_t i = 0; i < length; ++i) input.push_back(input[from + i]);
      }
    }
    const auto n = size_of(input);
    Bytes stream(pack_max_size(n));
    const int packed = pack_buffer(input.data(), stream.data(), n, work.data(), nullptr, nullptr);
    ASSERT_GT(packed, 0);
    stream.resize(static_cast<std::size_t>(packed));
    const std::uint32_t window = std::max(testing::stream_reach(stream).largest, 1u);
    ASSERT_LT(window, n / 3) << "the ring would not go round";
    for (const std::uint32_t piece : {1u, 7u, 256u}) {
      const Fed f = feed_by(stream, window, n, piece);
      EXPECT_EQ(f.status, DEPACK_STREAM_END);
      EXPECT_TRUE(f.out == input);
      EXPECT_EQ(f.consumed, stream.size());
    }
    const Fed mixed = feed_mixed(stream, window, no_limit, max_back);
    EXPECT_EQ(mixed.status, DEPACK_STREAM_END);
    EXPECT_TRUE(mixed.out == input);
  }
}

TEST(DepackStreamGolden, EveryStreamInPiecesWithARingOfItsWindowAndOfItsOutput) {
  if (!testing::golden_present()) GTEST_SKIP() << "golden folder absent: " << testing::golden_dir();
  std::uint64_t seed = 300;
  for (const std::string& name : testing::golden_names()) {
    SCOPED_TRACE(name);
    const Bytes input = testing::golden_input(name);
    const Bytes stream = testing::golden_stream(name);
    const auto n = size_of(input);
    const std::uint32_t window = std::max(testing::stream_reach(stream).largest, 1u);
    const Whole whole = depack_whole(stream, n);
    ASSERT_EQ(whole.status, DEPACK_OK);
    ASSERT_TRUE(whole.out == input);
    for (const std::uint32_t ring : {window, n}) {
      SCOPED_TRACE("ring of " + std::to_string(ring));
      for (const std::uint32_t piece : {1u, 256u}) expect_as_whole(feed_by(stream, ring, n, piece), whole);
      expect_as_whole(feed_mixed(stream, ring, n, seed++), whole);
    }
    // One byte short of the output is no room, after the tokens that fit.
    if (n > 1) {
      expect_as_whole(feed_mixed(stream, window, n - 1, seed++), depack_whole(stream, n - 1));
    }
    // Cut anywhere, the stream is damaged once the input ends, after the
    // tokens before the cut.
    Rng rng{seed++};
    for (int i = 0; i < 4; ++i) {
      const Bytes cut(stream.begin(), stream.begin() + rng.below(size_of(stream)));
      expect_as_whole(feed_mixed(cut, window, n, seed++), depack_whole(cut, n));
    }
    if (window > 1 && window < n) {
      const testing::Reach reach = testing::stream_reach(stream, window - 1);
      const Fed f = feed_mixed(stream, window - 1, n, seed++);
      EXPECT_EQ(f.status, DEPACK_STREAM_WINDOW);
      expect_short_ring(f, whole, reach);
    }
  }
}

TEST(DepackStreamGolden, TwentyMillionZerosThroughASmallRing) {
  const Bytes stream = testing::read_file(testing::golden_dir() / "packed" / "zeros-20000000.kvx");
  if (stream.empty()) GTEST_SKIP() << "zeros-20000000.kvx absent in " << testing::golden_dir();
  // Its window is one byte, which the ring goes round 20 million times;
  // the built streams hold rings of one byte to every piece length, so
  // here the rings are a little larger, for the run time.
  ASSERT_EQ(testing::stream_reach(stream).largest, 1u);
  for (const std::uint32_t ring : {64u, 4096u}) {
    const Fed f = feed_mixed(stream, ring, no_limit, ring);
    EXPECT_EQ(f.status, DEPACK_STREAM_END);
    EXPECT_EQ(f.out.size(), 20000000u);
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), 0), 20000000);
  }
}

TEST(DepackStreamGolden, MutatedStreamsGiveDepackRunsVerdict) {
  if (!testing::golden_present()) GTEST_SKIP() << "golden folder absent: " << testing::golden_dir();
  Rng rng{400};
  for (const char* name : {"html", "geo.protodata", "synth-far.bin", "synth-runs.bin"}) {
    SCOPED_TRACE(name);
    const Bytes original = testing::golden_stream(name);
    ASSERT_FALSE(original.empty());
    const std::uint32_t window = std::max(testing::stream_reach(original).largest, 1u);
    const std::uint32_t capacity = size_of(testing::golden_input(name)) + 1000;
    for (int i = 0; i < 60; ++i) {
      Bytes stream = original;
      // Mostly within the first bytes, where a fault leaves the rest to
      // decode, and anywhere after.
      for (std::uint32_t k = 1 + rng.below(3); k != 0; --k) {
        const std::size_t at = rng.below(2) == 0 ? rng.below(std::min(size_of(stream), 64u)) : rng.below(size_of(stream));
        switch (rng.below(4)) {
          case 0: stream[at] = static_cast<std::uint8_t>(stream[at] ^ (1u << rng.below(8))); break;
          case 1: stream[at] = rng.byte(); break;
          case 2: stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), rng.byte()); break;
          default: stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at)); break;
        }
      }
      SCOPED_TRACE("mutation " + std::to_string(i));
      const Whole whole = depack_whole(stream, capacity);
      expect_as_whole(feed_mixed(stream, capacity, capacity, rng.next()), whole);
      // The first bytes of a mutated stream may reach further back than the
      // original's: then the ring falls short there.
      expect_short_ring(feed_mixed(stream, window, capacity, rng.next()), whole, testing::stream_reach(stream, window));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace korvox
