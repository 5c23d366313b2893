// SPDX-License-Identifier: MIT
// The depacker through its public calls: the example streams, every kind of
// damage with its status, the bytes consumed, the measuring call, unpacking
// in place, and the golden streams. Built once for each decoder.
#include "common/golden.h"
#include "common/stream_builder.h"
#include "korvox/depack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// Whole results compared and printed: the record is the C header's, in the
// global namespace, where lookup of its operators looks.
static bool operator==(const DepackResult& a, const DepackResult& b) {
  return a.status == b.status && a.length == b.length && a.consumed == b.consumed &&
         a.in_place_margin == b.in_place_margin;
}

static std::ostream& operator<<(std::ostream& os, const DepackResult& r) {
  return os << "{status " << r.status << ", length " << r.length << ", consumed " << r.consumed << ", margin "
            << r.in_place_margin << "}";
}

namespace korvox {
namespace {

using testing::bytes_of;
using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t fail = 0xFFFFFFFFu;
constexpr std::uint8_t canary = 0xEE;

struct Unpacked {
  std::uint32_t result;
  Bytes out;  // the whole destination, canaries included
};

std::uint32_t size_of(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

Unpacked unpack(const Bytes& stream, std::uint32_t capacity) {
  Unpacked u{0, Bytes(capacity + 16, canary)};
  u.result = depack_buffer(stream.data(), size_of(stream), u.out.data(), capacity);
  return u;
}

DepackResult measure(const Bytes& stream, std::uint32_t capacity = 0xFFFFFFFFu) {
  return depack_measure(stream.data(), size_of(stream), capacity);
}

// A buffer of size bytes of canaries with the stream in its last bytes (as
// much of the stream as fits).
Bytes laid_out(const Bytes& stream, std::uint32_t size) {
  Bytes buffer(size, canary);
  const std::size_t n = std::min<std::size_t>(stream.size(), size);
  std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n),
            buffer.end() - static_cast<std::ptrdiff_t>(n));
  return buffer;
}

// Unpacks in place in a buffer of buffer_size bytes with the stream at its
// end; the buffer after the call is kept for the checks.
struct InPlace {
  DepackResult result;
  Bytes buffer;
};

// Both forms of the call, each on a buffer of its own: they must agree.
InPlace unpack_in_place(const Bytes& stream, std::uint32_t buffer_size) {
  InPlace p{{}, laid_out(stream, buffer_size)};
  p.result = depack_in_place(p.buffer.data(), buffer_size, size_of(stream));
  InPlace to{{}, laid_out(stream, buffer_size)};
  depack_in_place_to(to.buffer.data(), buffer_size, size_of(stream), &to.result);
  EXPECT_EQ(to.result, p.result);
  EXPECT_TRUE(to.buffer == p.buffer);
  return p;
}

// The smallest in-place buffer for the stream works; one byte less is
// refused before anything is written, so the packed bytes stay as they were.
// Bytes after the end marker sit in the buffer too and need room of their own.
void expect_in_place_at_the_margin(const Bytes& stream, const Bytes& unpacked) {
  const auto n = size_of(unpacked);
  const DepackResult measured = measure(stream);
  ASSERT_EQ(measured.status, DEPACK_OK);
  const std::uint32_t smallest = n + measured.in_place_margin + (size_of(stream) - measured.consumed);
  ASSERT_GE(smallest, stream.size());

  const InPlace fits = unpack_in_place(stream, smallest);
  ASSERT_EQ(fits.result.status, DEPACK_OK);
  EXPECT_EQ(fits.result.length, n);
  EXPECT_EQ(fits.result.consumed, measured.consumed);
  EXPECT_EQ(fits.result.in_place_margin, measured.in_place_margin);
  EXPECT_TRUE(std::equal(unpacked.begin(), unpacked.end(), fits.buffer.begin()));

  const InPlace short_one = unpack_in_place(stream, smallest - 1);
  EXPECT_NE(short_one.result.status, DEPACK_OK);
  EXPECT_EQ(short_one.result.length, 0u);
  EXPECT_TRUE(short_one.buffer == laid_out(stream, smallest - 1));
}

struct Example {
  const char* name;
  Bytes input;
  Bytes stream;
  // Worked out by hand: P - U plus the most by which the bytes written after
  // a token lead the first packed byte still to be read (the tag byte held
  // while it has bits left). For hello3, the long match leaves 17 bytes
  // written while the tag byte B6 at 8 still has three bits: 10 - 17 + 9.
  std::uint32_t in_place_margin;
};

std::vector<Example> examples() {
  return {
      {"a", bytes_of("a"), {0x61, 0xC0, 0x00}, 2},  // the buffer must hold the stream
      {"ab", bytes_of("ab"), {0x61, 0x60, 0x62, 0x00}, 3},
      {"aa", bytes_of("aa"), {0x61, 0xE3, 0x80, 0x00}, 3},
      {"aaa", bytes_of("aaa"), {0x61, 0xD8, 0x02, 0x00}, 3},
      {"abcabc", bytes_of("abcabc"), {0x61, 0x36, 0x62, 0x63, 0x07, 0x00}, 5},
      {"hello3", bytes_of("hello hello hello"), {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00}, 2},
      {"zeros20", Bytes(20, 0), {0x00, 0xA5, 0x01, 0x6C, 0x00}, 2},
  };
}

TEST(Depack, ExamplesUnpackWithExactCapacityAndFailOneShort) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    const auto n = static_cast<std::uint32_t>(e.input.size());
    const Unpacked exact = unpack(e.stream, n);
    ASSERT_EQ(exact.result, n);
    EXPECT_EQ(Bytes(exact.out.begin(), exact.out.begin() + n), e.input);
    EXPECT_EQ(exact.out[n], canary);

    const Unpacked short_one = unpack(e.stream, n - 1);
    EXPECT_EQ(short_one.result, fail);
    for (std::uint32_t i = n - 1; i < short_one.out.size(); ++i) EXPECT_EQ(short_one.out[i], canary) << i;
  }
}

TEST(Depack, FailingTokenWritesNothingAndEarlierTokensStay) {
  // abcabc: the short match of 3 bytes fails with room for 5; the three
  // literal bytes before it are complete.
  const Unpacked u = unpack({0x61, 0x36, 0x62, 0x63, 0x07, 0x00}, 5);
  EXPECT_EQ(u.result, fail);
  EXPECT_EQ(Bytes(u.out.begin(), u.out.begin() + 3), bytes_of("abc"));
  EXPECT_EQ(u.out[3], canary);
  EXPECT_EQ(u.out[4], canary);
}

// A stream built token by token, with the bytes it unpacks to and the
// output length after each token.
struct Tokens {
  StreamBuilder stream;
  Bytes out;
  std::vector<std::size_t> ends;

  explicit Tokens(std::uint8_t first) : stream(first), out{first}, ends{1} {}
  Tokens& literal(std::uint8_t b) {
    stream.literal(b);
    out.push_back(b);
    return ended();
  }
  Tokens& near_byte(unsigned d) {
    stream.near_byte(d);
    out.push_back(d == 0 ? 0 : out[out.size() - d]);
    return ended();
  }
  Tokens& short_match(unsigned offset, unsigned length) {
    stream.short_match(offset, length);
    return copied(offset, length);
  }
  // Offsets of 128 to 255, whose length is stored as it is.
  Tokens& long_match(std::uint8_t offset, unsigned length, bool after_match) {
    stream.long_match(0, offset, length, after_match);
    return copied(offset, length);
  }
  Tokens& near_long_match(std::uint8_t offset, unsigned length, bool after_match) {
    stream.near_long_match(offset, length, after_match);
    return copied(offset, length);
  }
  Tokens& repeat_match(std::size_t offset, unsigned length) {
    stream.repeat_match(length);
    return copied(offset, length);
  }

 private:
  Tokens& copied(std::size_t offset, unsigned length) {
    for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
    return ended();
  }
  Tokens& ended() {
    ends.push_back(out.size());
    return *this;
  }
};

// With any capacity short of the whole, the tokens that fit are written,
// nothing after them.
void expect_cuts_keep_whole_tokens(Tokens& t) {
  const Bytes stream = t.stream.end().bytes();
  const auto n = static_cast<std::uint32_t>(t.out.size());
  const Unpacked whole = unpack(stream, n);
  ASSERT_EQ(whole.result, n);
  ASSERT_TRUE(std::equal(t.out.begin(), t.out.end(), whole.out.begin()));

  std::size_t fits = 0;  // index of the last token end within the capacity
  for (std::uint32_t capacity = 0; capacity < n; ++capacity) {
    while (t.ends[fits + 1] <= capacity) ++fits;
    const std::size_t kept = capacity == 0 ? 0 : t.ends[fits];
    const Unpacked u = unpack(stream, capacity);
    ASSERT_EQ(u.result, fail) << capacity;
    ASSERT_TRUE(std::equal(t.out.begin(), t.out.begin() + static_cast<std::ptrdiff_t>(kept), u.out.begin()))
        << capacity;
    ASSERT_EQ(std::count(u.out.begin() + static_cast<std::ptrdiff_t>(kept), u.out.end(), canary),
              static_cast<std::ptrdiff_t>(u.out.size() - kept))
        << capacity;
    ASSERT_EQ(measure(stream, capacity).status, DEPACK_NO_ROOM) << capacity;
    Bytes out(capacity + 1);
    const DepackResult run = depack_run(stream.data(), size_of(stream), out.data(), capacity);
    ASSERT_EQ(run.status, DEPACK_NO_ROOM) << capacity;
    ASSERT_EQ(run.length, kept) << capacity;
  }
}

TEST(Depack, LongStreamCutByTheCapacityKeepsWholeTokensOnly) {
  // Every kind of token well before the last 32 source bytes, where the
  // depacker reads without counting, then literals to the end.
  Tokens t(0x61);
  for (unsigned i = 0; i < 140; ++i) t.literal(static_cast<std::uint8_t>(i * 37 + 11));
  t.near_byte(3).near_byte(0).short_match(5, 3).long_match(130, 20, true);
  t.literal(1).literal(2).literal(3).repeat_match(130, 9).near_long_match(7, 30, true).near_byte(1);
  t.near_long_match(50, 12, false).short_match(100, 2).literal(4).repeat_match(100, 17).near_byte(15);
  for (unsigned i = 0; i < 50; ++i) t.literal(static_cast<std::uint8_t>(i * 13 + 5));
  expect_cuts_keep_whole_tokens(t);
}

TEST(Depack, MatchesOfAFewBytesAtOffsetsOfEightAndMoreStopAtTheirEnd) {
  // Matches of 2 to 16 bytes at offsets of 8 and more are copied in words,
  // some of which go aside for the shortest, or, from 16 bytes back, by one
  // store under a mask: cut by the capacity after any of them, nothing
  // lands past its end. Once well before the last 32 source bytes and once
  // within them, where the bit-at-a-time loop reads.
  Tokens t(0x61);
  for (unsigned i = 0; i < 300; ++i) t.literal(static_cast<std::uint8_t>(i * 29 + 3));
  const auto matches = [&t] {
    t.long_match(130, 2, false).long_match(200, 3, true).literal(7).short_match(8, 2).short_match(100, 3);
    t.long_match(255, 4, true).literal(8).long_match(140, 2, false).near_long_match(9, 16, true);
    t.long_match(129, 3, true).near_long_match(12, 7, true).literal(9);
    t.near_long_match(16, 16, false).near_long_match(15, 16, true).near_long_match(16, 15, true);
    t.near_long_match(17, 8, true).literal(10).near_long_match(16, 17, false).long_match(160, 16, true);
    t.near_long_match(31, 9, true).near_long_match(20, 5, true);
  };
  matches();
  for (unsigned i = 0; i < 60; ++i) t.literal(static_cast<std::uint8_t>(i * 17 + 1));
  matches();
  expect_cuts_keep_whole_tokens(t);
}

TEST(Depack, TrailingBytesChangeNothingAndAreNotConsumed) {
  // A few bytes after the stream, and enough that the fast loop reaches the
  // end marker itself.
  for (const std::size_t trailing : {std::size_t{3}, std::size_t{40}}) {
    for (const Example& e : examples()) {
      SCOPED_TRACE(std::string(e.name) + " + " + std::to_string(trailing));
      Bytes longer = e.stream;
      for (std::size_t i = 0; i < trailing; ++i) longer.push_back(static_cast<std::uint8_t>(0xFF - i));
      const auto n = size_of(e.input);
      Bytes out(1000, canary);
      const DepackResult r = depack_run(longer.data(), size_of(longer), out.data(), 1000);
      ASSERT_EQ(r.status, DEPACK_OK);
      EXPECT_EQ(r.length, n);
      EXPECT_EQ(r.consumed, e.stream.size());
      EXPECT_TRUE(std::equal(e.input.begin(), e.input.end(), out.begin()));
      EXPECT_EQ(out[n], canary);
      const DepackResult m = measure(longer);
      EXPECT_EQ(m.status, DEPACK_OK);
      EXPECT_EQ(m.length, n);
      EXPECT_EQ(m.consumed, e.stream.size());
      EXPECT_EQ(m.in_place_margin, e.in_place_margin);
      DepackResult run_to{}, measure_to{};
      Bytes out_to(1000, canary);
      depack_run_to(longer.data(), size_of(longer), out_to.data(), 1000, &run_to);
      depack_measure_to(longer.data(), size_of(longer), 0xFFFFFFFFu, &measure_to);
      EXPECT_EQ(run_to, r);
      EXPECT_EQ(measure_to, m);
      EXPECT_TRUE(out_to == out);
      expect_in_place_at_the_margin(longer, e.input);
    }
  }
  const Bytes marker_one{0x61, 0xC0, 0x01, 0x55};  // end marker byte 0x01
  std::uint8_t out[1];
  const DepackResult r = depack_run(marker_one.data(), 4, out, 1);
  EXPECT_EQ(r.status, DEPACK_OK);
  EXPECT_EQ(r.length, 1u);
  EXPECT_EQ(r.consumed, 3u);
}

TEST(DepackInPlace, ExamplesAtTheMarginWorkedOutByHand) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(measure(e.stream).in_place_margin, e.in_place_margin);
    expect_in_place_at_the_margin(e.stream, e.input);
  }
}

TEST(DepackInPlace, RefusesWhatItCannotDo) {
  Bytes buffer{0x61, 0xC0, 0x00};
  // A stream longer than the buffer cannot sit at its end.
  EXPECT_EQ(depack_in_place(buffer.data(), 3, 4).status, DEPACK_DAMAGED);
  EXPECT_EQ(depack_in_place(nullptr, 3, 3).status, DEPACK_DAMAGED);
  // The stream's own faults come through with their status, and nothing
  // is written.
  Bytes cut{0x00, 0x61, 0xC0};
  EXPECT_EQ(depack_in_place(cut.data(), 3, 2).status, DEPACK_DAMAGED);
  EXPECT_EQ(cut, (Bytes{0x00, 0x61, 0xC0}));
  // Twenty zeros do not fit in 19 bytes, whatever the margin.
  Bytes zeros(19, 0x77);
  const Bytes stream{0x00, 0xA5, 0x01, 0x6C, 0x00};
  std::copy(stream.begin(), stream.end(), zeros.end() - 5);
  EXPECT_EQ(depack_in_place(zeros.data(), 19, 5).status, DEPACK_NO_ROOM);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), zeros.end() - 5));
  EXPECT_EQ(depack_in_place(buffer.data(), 3, 3).status, DEPACK_OK);
  EXPECT_EQ(buffer[0], 0x61);
}

TEST(Depack, EveryCutOfAPackedStreamFails) {
  for (const Example& e : examples()) {
    for (std::size_t keep = 0; keep < e.stream.size(); ++keep) {
      const Bytes cut(e.stream.begin(), e.stream.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_EQ(unpack(cut, 1000).result, fail) << e.name << " cut to " << keep;
    }
  }
}

TEST(Depack, NullPointersFail) {
  std::uint8_t out[8];
  const Bytes s{0x61, 0xC0, 0x00};
  const DepackResult refused{DEPACK_DAMAGED, 0, 0, 0};
  EXPECT_EQ(depack_buffer(nullptr, 3, out, 8), fail);
  EXPECT_EQ(depack_buffer(s.data(), 3, nullptr, 8), fail);
  EXPECT_EQ(depack_run(s.data(), 3, nullptr, 8), refused);
  EXPECT_EQ(depack_run(nullptr, 3, out, 8), refused);
  EXPECT_EQ(depack_measure(nullptr, 3, 8), refused);
  DepackResult r{};
  depack_run_to(nullptr, 3, out, 8, &r);
  EXPECT_EQ(r, refused);
  r = {};
  depack_measure_to(nullptr, 3, 8, &r);
  EXPECT_EQ(r, refused);
  r = {};
  depack_in_place_to(nullptr, 3, 3, &r);
  EXPECT_EQ(r, refused);
}

TEST(Depack, WithoutARecordToFillTheToFormsDoNothing) {
  const Bytes s{0x61, 0xC0, 0x00};
  Bytes out(8, canary);
  depack_run_to(s.data(), 3, out.data(), 8, nullptr);
  EXPECT_EQ(std::count(out.begin(), out.end(), canary), 8);
  Bytes buffer = laid_out(s, 8);
  depack_in_place_to(buffer.data(), 8, 3, nullptr);
  EXPECT_TRUE(buffer == laid_out(s, 8));
  depack_measure_to(s.data(), 3, 8, nullptr);  // would fault writing through null
}

struct Case {
  const char* fault;
  Bytes stream;
  std::uint32_t capacity;
  std::uint32_t status;
  std::uint32_t length;  // the unpacked length when the status is DEPACK_OK
};

// Streams after the first byte 0x61 (one byte written).
StreamBuilder after_a() { return StreamBuilder(0x61); }
// Two bytes written, the last token a literal.
StreamBuilder after_ab() { return StreamBuilder(0x61).literal(0x62); }

TEST(Depack, DamageAndLimits) {
  const std::uint64_t big = 0xFFFFFFFFull;
  const std::vector<Case> cases = {
      {"empty source", {}, 100, DEPACK_DAMAGED, 0},
      {"first byte only", {0x61}, 100, DEPACK_DAMAGED, 0},
      {"tag byte without end marker byte", {0x61, 0xC0}, 100, DEPACK_DAMAGED, 0},
      {"capacity zero", {0x61, 0xC0, 0x00}, 0, DEPACK_NO_ROOM, 0},
      {"end marker with a full destination", {0x61, 0xC0, 0x00}, 1, DEPACK_OK, 1},
      {"literal without room", after_a().literal(0x62).end().bytes(), 1, DEPACK_NO_ROOM, 0},
      {"near byte without room", after_a().near_byte(1).end().bytes(), 1, DEPACK_NO_ROOM, 0},
      {"near byte 0 appends a zero", after_a().near_byte(0).end().bytes(), 2, DEPACK_OK, 2},
      {"near byte reaching the first byte", after_a().near_byte(1).end().bytes(), 2, DEPACK_OK, 2},
      {"near byte beyond the output", after_a().near_byte(2).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"short match reaching the first byte", after_ab().short_match(2, 2).end().bytes(), 100, DEPACK_OK, 4},
      {"short match beyond the output", after_ab().short_match(3, 2).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"long match reaching the first byte", after_ab().long_match(0, 2, 7, false).end().bytes(), 100, DEPACK_OK, 11},
      {"long match beyond the output", after_ab().long_match(0, 3, 7, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"match longer than the room", after_ab().long_match(0, 2, 7, false).end().bytes(), 10, DEPACK_NO_ROOM, 0},
      {"repeat match before any match", after_ab().repeat_match(2).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"repeat match at the last offset",
       after_ab().short_match(2, 2).literal(0x63).repeat_match(5).end().bytes(), 100, DEPACK_OK, 10},
      {"repeat match right after a literal",
       after_ab().short_match(2, 3).literal(0x63).repeat_match(2).end().bytes(), 100, DEPACK_OK, 8},
      {"gamma 2 after a match is a long match with high part 0",
       after_ab().short_match(2, 2).long_match(0, 4, 2, true).end().bytes(), 100, DEPACK_OK, 8},
      {"high part 2^24 - 1 passes its check and fails at the offset",
       after_ab().long_match((1u << 24) - 1, 0xFF, 2, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"high part 2^24", after_ab().long_match(1u << 24, 0, 2, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"high part 2^24 whose offset would wrap to 1",
       after_ab().long_match(1u << 24, 1, 2, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"long match with offset 0", after_ab().long_match(0, 0, 4, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"repeat match after a long match with offset 0",
       after_ab().long_match(0, 0, 4, false).literal(0x63).repeat_match(3).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"long match length wrapping to 0", after_ab().long_match(0, 1, big - 1, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"long match length wrapping to 1", after_ab().long_match(0, 1, big, false).end().bytes(), 100, DEPACK_DAMAGED, 0},
      {"stream cut inside a long match", Bytes{0x61, 0xA5}, 100, DEPACK_DAMAGED, 0},
  };
  // Each through depack_buffer and depack_run, and once more with bytes
  // after the end marker, so that the fast loop, which runs only while
  // enough source is left, meets each fault itself. The streams of fewer
  // than three bytes are left out there: bytes after them would be read as
  // the rest of the stream.
  for (const bool padded : {false, true}) {
    for (const Case& c : cases) {
      if (padded && c.stream.size() < 3) continue;
      SCOPED_TRACE(std::string(c.fault) + (padded ? ", with bytes after the end" : ""));
      Bytes stream = c.stream;
      if (padded) stream.resize(stream.size() + 40, 0xFF);
      EXPECT_EQ(unpack(stream, c.capacity).result, c.status == DEPACK_OK ? c.length : fail);
      Bytes out(c.capacity + 1);
      const DepackResult r = depack_run(stream.data(), size_of(stream), out.data(), c.capacity);
      EXPECT_EQ(r.status, c.status);
      if (c.status == DEPACK_OK) {
        EXPECT_EQ(r.length, c.length);
      }
      EXPECT_EQ(measure(stream, c.capacity).status, c.status);
    }
  }
}

// Every call that reports a failure gives the same status, length and
// consumed count: the bytes of the whole tokens before the failing one and
// the packed bytes that gave them, as the builder laid them out, tag bytes
// taken so far included; a tag byte first needed by the failing token is
// not counted.
void expect_failure_everywhere(const Bytes& stream, std::uint32_t capacity, const DepackResult& expected,
                               const Bytes& whole) {
  const auto n = size_of(stream);
  Bytes out(capacity + 16, canary);
  EXPECT_EQ(depack_buffer(stream.data(), n, out.data(), capacity), fail);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.begin()));
  EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(whole.size()), out.end(), canary),
            static_cast<std::ptrdiff_t>(out.size() - whole.size()));
  EXPECT_EQ(depack_run(stream.data(), n, out.data(), capacity), expected) << "depack_run";
  DepackResult r{};
  depack_run_to(stream.data(), n, out.data(), capacity, &r);
  EXPECT_EQ(r, expected) << "depack_run_to";
  EXPECT_EQ(depack_measure(stream.data(), n, capacity), expected) << "depack_measure";
  r = {};
  depack_measure_to(stream.data(), n, capacity, &r);
  EXPECT_EQ(r, expected) << "depack_measure_to";
  if (expected.status == DEPACK_DAMAGED) {
    // Damage does not depend on the room: in place it is found by measuring,
    // with nothing written.
    const InPlace p = unpack_in_place(stream, n + capacity);
    EXPECT_EQ(p.result, (DepackResult{DEPACK_DAMAGED, 0, expected.consumed, 0})) << "depack_in_place";
    EXPECT_TRUE(p.buffer == laid_out(stream, n + capacity));
  }
}

// Whole tokens before the failing one, each ending with the tag byte in
// another state. All hold a match, so that a repeat match has an offset,
// and write 9 to 14 bytes, so that the fast loop runs (from 8) and a near
// byte can reach one byte too far.
struct Lead {
  const char* name;
  void (*build)(Tokens&);
  bool after_match;
};

void literals(Tokens& t, unsigned n) {
  for (unsigned i = 0; i < n; ++i) t.literal(static_cast<std::uint8_t>(i * 37 + 11));
}

const Lead leads[] = {
    {"the tag byte used up", [](Tokens& t) { literals(t, 5); t.short_match(1, 3); }, true},
    {"tag bits held after a short match", [](Tokens& t) { literals(t, 8); t.short_match(2, 2); }, true},
    {"after a near byte", [](Tokens& t) { literals(t, 8); t.short_match(2, 3).near_byte(3); }, false},
    {"after a long match", [](Tokens& t) { literals(t, 7); t.near_long_match(5, 6, false); }, true},
    {"literals after a match", [](Tokens& t) { literals(t, 8); t.short_match(4, 2).literal(9).literal(10); }, false},
};

struct Failing {
  const char* token;
  void (*add)(StreamBuilder&, unsigned written, bool after_match);
  std::uint32_t room;  // the capacity past the whole tokens' bytes
  std::uint32_t status;
  // The source ends within the token, this many bytes before the end of
  // what add lays out; or whole_stream: it goes on to the end marker.
  int cut;
  bool after_byte;  // only where the last token is no match (repeat matches)
};

constexpr int whole_stream = -1;

TEST(Depack, AFailureCountsTheWholeTokensBeforeTheFailingOneInEveryCall) {
  constexpr std::uint32_t lots = 1000;
  const Failing failing[] = {
      {"literal without room", [](StreamBuilder& s, unsigned, bool) { s.literal(0x7A); }, 0, DEPACK_NO_ROOM,
       whole_stream, false},
      {"near byte without room", [](StreamBuilder& s, unsigned, bool) { s.near_byte(1); }, 0, DEPACK_NO_ROOM,
       whole_stream, false},
      {"near byte beyond the output", [](StreamBuilder& s, unsigned w, bool) { s.near_byte(w + 1); }, lots,
       DEPACK_DAMAGED, whole_stream, false},
      {"short match without room", [](StreamBuilder& s, unsigned, bool) { s.short_match(2, 3); }, 2, DEPACK_NO_ROOM,
       whole_stream, false},
      {"short match beyond the output", [](StreamBuilder& s, unsigned w, bool) { s.short_match(w + 1, 2); }, lots,
       DEPACK_DAMAGED, whole_stream, false},
      {"long match without room", [](StreamBuilder& s, unsigned, bool m) { s.near_long_match(5, 40, m); }, 39,
       DEPACK_NO_ROOM, whole_stream, false},
      {"long match beyond the output", [](StreamBuilder& s, unsigned, bool m) { s.long_match(0, 200, 5, m); }, lots,
       DEPACK_DAMAGED, whole_stream, false},
      {"far long match beyond the output", [](StreamBuilder& s, unsigned, bool m) { s.long_match(5000, 7, 5, m); },
       lots, DEPACK_DAMAGED, whole_stream, false},
      {"high part 2^24", [](StreamBuilder& s, unsigned, bool m) { s.long_match(1u << 24, 0, 2, m); }, lots,
       DEPACK_DAMAGED, whole_stream, false},
      {"long match length past 32 bits", [](StreamBuilder& s, unsigned, bool m) { s.long_match(0, 1, 1ull << 32, m); },
       lots, DEPACK_DAMAGED, whole_stream, false},
      {"repeat match without room", [](StreamBuilder& s, unsigned, bool) { s.repeat_match(30); }, 29, DEPACK_NO_ROOM,
       whole_stream, true},
      {"repeat match length past 32 bits", [](StreamBuilder& s, unsigned, bool) { s.repeat_match(1ull << 32); }, lots,
       DEPACK_DAMAGED, whole_stream, true},
      {"source ending after a whole token", [](StreamBuilder&, unsigned, bool) {}, lots, DEPACK_DAMAGED, 0, false},
      {"source ending before a literal's byte", [](StreamBuilder& s, unsigned, bool) { s.bit(false); }, lots,
       DEPACK_DAMAGED, 0, false},
      {"source ending before a long match's low byte",
       [](StreamBuilder& s, unsigned, bool m) { s.bits({1, 0}).gamma(m ? 2 : 3); }, lots, DEPACK_DAMAGED, 0, false},
      {"source ending within a long match's length",
       [](StreamBuilder& s, unsigned, bool m) { s.long_match(0, 1, 1u << 20, m); }, lots, DEPACK_DAMAGED, 1, false},
  };
  for (const Lead& lead : leads) {
    for (const Failing& f : failing) {
      if (f.after_byte && lead.after_match) continue;
      Tokens t(0x61);
      lead.build(t);
      const auto written = static_cast<std::uint32_t>(t.out.size());
      const auto whole = size_of(t.stream.bytes());
      f.add(t.stream, written, lead.after_match);
      const DepackResult expected{f.status, written, whole, 0};
      const std::uint32_t capacity = written + f.room;
      if (f.cut != whole_stream) {
        SCOPED_TRACE(std::string(f.token) + ", " + lead.name);
        Bytes stream = t.stream.bytes();
        stream.resize(stream.size() - static_cast<std::size_t>(f.cut));
        expect_failure_everywhere(stream, capacity, expected, t.out);
        continue;
      }
      // Ending at the end marker the stream is met by the bit-at-a-time
      // step; with bytes after it, by the fast loop.
      Bytes stream = t.stream.end().bytes();
      for (const std::size_t trailing : {std::size_t{0}, std::size_t{40}}) {
        SCOPED_TRACE(std::string(f.token) + ", " + lead.name + ", " + std::to_string(trailing) + " bytes after");
        Bytes longer = stream;
        longer.resize(stream.size() + trailing, 0xFF);
        expect_failure_everywhere(longer, capacity, expected, t.out);
      }
    }
  }
}

TEST(Depack, AFailureAtTheFirstBytesCountsFromTheStart) {
  struct Early {
    const char* fault;
    Bytes stream;
    DepackResult expected;
  };
  const Early cases[] = {
      {"no first byte", {}, {DEPACK_DAMAGED, 0, 0, 0}},
      {"the first byte alone", {0x61}, {DEPACK_DAMAGED, 1, 1, 0}},
      {"a tag byte of the failing token's own", {0x61, 0x00}, {DEPACK_DAMAGED, 1, 1, 0}},
      {"no room for the first byte", {0x61, 0xC0, 0x00}, {DEPACK_NO_ROOM, 0, 0, 0}},
  };
  for (const Early& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::uint32_t capacity = c.expected.status == DEPACK_NO_ROOM ? 0 : 100;
    expect_failure_everywhere(c.stream, capacity, c.expected, Bytes(c.expected.length, 0x61));
  }
}

TEST(Depack, GammaCodesUpToThirtyTwoBits) {
  // 31 bits after the leading 1 is the largest value, read in full: the
  // match then only lacks room. A 32nd bit is damage.
  const std::uint64_t largest = 0xFFFFFFFFull;
  const Bytes too_long = after_ab().long_match(0, 1, largest + 1, false).end().bytes();
  const Bytes longest_ok = after_ab().short_match(1, 2).long_match(0, 1, largest - 2, true).end().bytes();
  EXPECT_EQ(measure(longest_ok, 0xFFFFFFFEu).status, DEPACK_NO_ROOM);
  const Bytes repeat_ok = after_ab().short_match(1, 2).literal(0x63).repeat_match(largest).end().bytes();
  EXPECT_EQ(measure(repeat_ok, 0xFFFFFFFEu).status, DEPACK_NO_ROOM);
  const Bytes repeat_over = after_ab().short_match(1, 2).literal(0x63).repeat_match(largest + 1).end().bytes();
  EXPECT_EQ(measure(repeat_over, 0xFFFFFFFEu).status, DEPACK_DAMAGED);
  EXPECT_EQ(measure(too_long, 0xFFFFFFFEu).status, DEPACK_DAMAGED);
}

TEST(Depack, CopiesForwardSoOverlappingMatchesRepeat) {
  // Offset 2, length 9 after "ab": the two bytes repeat.
  const Bytes stream = after_ab().long_match(0, 2, 7, false).end().bytes();
  const Unpacked u = unpack(stream, 100);
  ASSERT_EQ(u.result, 11u);
  EXPECT_EQ(Bytes(u.out.begin(), u.out.begin() + 11), bytes_of("abababababa"));
}

TEST(Depack, NearByteZeroDistanceAppendsZeroEvenAfterFirstByte) {
  const Unpacked u = unpack(after_a().near_byte(0).near_byte(1).end().bytes(), 10);
  ASSERT_EQ(u.result, 3u);
  EXPECT_EQ(Bytes(u.out.begin(), u.out.begin() + 3), (Bytes{0x61, 0x00, 0x00}));
}

TEST(DepackMeasure, CountsWithoutWritingAndTellsNoRoomFromDamage) {
  const Bytes zeros = {0x00, 0xA5, 0x01, 0x6C, 0x00};
  const DepackResult measured = measure(zeros, 0xFFFFFFFEu);
  EXPECT_EQ(measured.status, DEPACK_OK);
  EXPECT_EQ(measured.length, 20u);
  EXPECT_EQ(measured.consumed, 5u);
  EXPECT_EQ(measure(zeros, 20).status, DEPACK_OK);
  EXPECT_EQ(measure(zeros, 19).status, DEPACK_NO_ROOM);
  EXPECT_EQ(depack_measure(zeros.data(), 4, 100).status, DEPACK_DAMAGED);
}

TEST(DepackGolden, EveryStreamUnpacksToItsInput) {
  if (!testing::golden_present()) GTEST_SKIP() << "golden folder absent: " << testing::golden_dir();
  for (const std::string& name : testing::golden_names()) {
    SCOPED_TRACE(name);
    const Bytes input = testing::golden_input(name);
    const Bytes stream = testing::golden_stream(name);
    const auto n = static_cast<std::uint32_t>(input.size());
    Bytes out(input.size());
    ASSERT_EQ(depack_buffer(stream.data(), size_of(stream), out.data(), n), n);
    EXPECT_TRUE(out == input);

    const DepackResult run = depack_run(stream.data(), size_of(stream), out.data(), n);
    EXPECT_EQ(run.status, DEPACK_OK);
    EXPECT_EQ(run.consumed, stream.size());
    const DepackResult measured = measure(stream);
    EXPECT_EQ(measured.status, DEPACK_OK);
    EXPECT_EQ(measured.length, n);
    EXPECT_EQ(measured.consumed, stream.size());
  }
}

TEST(DepackGolden, CutByTheCapacityEveryCallStopsAtTheSameToken) {
  // Packer streams met by the fast loop at whatever token the room runs
  // out: a capacity of 9 put one of its failures 1 byte apart from the step's.
  if (!testing::golden_present()) GTEST_SKIP() << "golden folder absent: " << testing::golden_dir();
  for (const std::string& name : testing::golden_names()) {
    const Bytes input = testing::golden_input(name);
    const Bytes stream = testing::golden_stream(name);
    const auto n = size_of(input);
    for (const std::uint32_t capacity : {9u, n / 2, n - 1}) {
      if (capacity >= n) continue;
      SCOPED_TRACE(name + " in " + std::to_string(capacity));
      Bytes out(capacity + 1);  // never empty: an empty vector's data() may be null
      const DepackResult run = depack_run(stream.data(), size_of(stream), out.data(), capacity);
      EXPECT_EQ(run.status, DEPACK_NO_ROOM);
      EXPECT_LE(run.length, capacity);
      EXPECT_LT(run.consumed, stream.size());
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + run.length, input.begin()));
      EXPECT_EQ(measure(stream, capacity), run);
    }
  }
}

TEST(DepackGolden, EveryStreamUnpacksInPlaceAtItsMargin) {
  if (!testing::golden_present()) GTEST_SKIP() << "golden folder absent: " << testing::golden_dir();
  for (const std::string& name : testing::golden_names()) {
    SCOPED_TRACE(name);
    expect_in_place_at_the_margin(testing::golden_stream(name), testing::golden_input(name));
  }
}

TEST(DepackGolden, TwentyMillionZeros) {
  const Bytes stream = testing::read_file(testing::golden_dir() / "packed" / "zeros-20000000.kvx");
  if (stream.empty()) GTEST_SKIP() << "zeros-20000000.kvx absent in " << testing::golden_dir();
  const auto size = size_of(stream);
  EXPECT_EQ(measure(stream, 0xFFFFFFFEu).length, 20000000u);
  Bytes out(20000000, 0xAA);
  ASSERT_EQ(depack_buffer(stream.data(), size, out.data(), 20000000), 20000000u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 20000000);
  EXPECT_EQ(depack_buffer(stream.data(), size, out.data(), 19999999), fail);
  expect_in_place_at_the_margin(stream, Bytes(20000000, 0));
}

}  // namespace
}  // namespace korvox

TEST(Version, LibraryAndHeadersAgree) {
  EXPECT_STREQ(korvox_version(), KORVOX_VERSION_STRING);
  const std::string parts = std::to_string(KORVOX_VERSION_MAJOR) + "." + std::to_string(KORVOX_VERSION_MINOR) +
                            "." + std::to_string(KORVOX_VERSION_PATCH);
  EXPECT_EQ(parts, KORVOX_VERSION_STRING);
}
