// SPDX-License-Identifier: MIT
// Tokens kept for writing later, compactly: a sink that records a parse's
// tokens as words and counts the control bits and data bytes they will
// take, and the replay that writes recorded words with a bit writer at any
// bit phase. The parallel packer keeps a whole segment's tokens per thread
// and more, so a word per run of bytes and two per match (against the four
// of a test recorder per token) and the counts, which place a stretch in the
// stream before it is written, are what it needs.
//
// A word with bit 0 clear is a run of bytes coded one by one, its count in
// bits 5 to 31 and the first byte's lookback (cut to the near reach) in
// bits 1 to 4; each next byte of the run looks one further back, as the
// bytes() call of a sink does. A word with bit 0 set is a match: the offset
// above bit 0, the length in the word after it. The form a match takes is
// not kept: the replay follows the parse state from its start, as the
// parse did.
//
// The counts let a stretch's place in the stream be known before anything
// is written: tag bytes fall where the global count of control bits passes
// a multiple of eight, so a stretch's bytes start at the data bytes before
// it plus the tag bytes reserved by the control bits before it.
#pragma once

#include "bit_writer.h"
#include "cost.h"
#include "format.h"
#include "inline.h"
#include "tokens.h"

#include <cstdint>

namespace korvox::stretch {

inline constexpr std::uint32_t reach_cut = format::near_distance_max;
inline constexpr std::uint32_t run_count_max = (1u << 27) - 1;

struct Counts {
  std::uint64_t ctrl;  // control bits
  std::uint64_t data;  // data bytes
};

KORVOX_INLINE std::uint32_t cut(std::uint32_t lookback) { return lookback < reach_cut ? lookback : reach_cut; }

// A byte coded alone takes a data byte when it is a literal (9 bits in
// all), none when it is a near byte (7); every match form but the repeat
// match takes one.
KORVOX_INLINE void count_byte(Counts& n, const std::uint8_t* p, std::uint32_t lookback) {
  const std::uint32_t bits = byte_bits(p, lookback);
  const std::uint32_t data = bits == 9 ? 1 : 0;
  n.ctrl += bits - 8 * data;
  n.data += data;
}

KORVOX_INLINE void count_match(Counts& n, const ParseState& st, std::uint32_t offset, std::uint32_t length) {
  const std::uint32_t data = st.last_was_match == 0 && offset == st.last_offset ? 0 : 1;
  n.ctrl += match_bits_after(st, offset, length) - 8 * data;
  n.data += data;
}

// A sink that records. words must hold one word per input byte the tokens
// cover, plus two: a run takes a word for one byte or more, a match two
// for two or more.
struct Recorder {
  std::uint32_t* words;
  std::uint32_t used = 0;
  Counts n{0, 0};
  std::uint32_t open = no_run;  // the word of a run that the next byte may extend
  static constexpr std::uint32_t no_run = 0xFFFFFFFFu;

  KORVOX_INLINE void add_run(std::uint32_t count, std::uint32_t lookback) {
    if (count == 0) return;
    if (open != no_run) {
      const std::uint32_t w = words[open];
      const std::uint32_t have = w >> 5;
      // The run goes on when the bytes look back as its next ones would.
      if (cut(((w >> 1) & 0xFu) + have) == cut(lookback) && have + count <= run_count_max) {
        words[open] = (have + count) << 5 | (w & 0x1Fu);
        return;
      }
    }
    open = used;
    words[used++] = count << 5 | cut(lookback) << 1;
  }

  KORVOX_INLINE void byte(const std::uint8_t* p, std::uint32_t lookback) {
    count_byte(n, p, lookback);
    add_run(1, lookback);
  }

  void bytes(const std::uint8_t* p, std::uint32_t count, std::uint32_t lookback) {
    for (std::uint32_t i = 0; i < count; ++i) count_byte(n, p + i, lookback + i);
    while (count > run_count_max) {
      add_run(run_count_max, lookback);
      count -= run_count_max;
      lookback += run_count_max;
    }
    add_run(count, lookback);
  }

  KORVOX_INLINE void match(const std::uint8_t*, const ParseState& before, std::uint32_t offset,
                           std::uint32_t length) {
    count_match(n, before, offset, length);
    words[used++] = offset << 1 | 1u;
    words[used++] = length;
    open = no_run;
  }

  // Ends the open run, so that the words so far can be cut off here.
  void cut_here() { open = no_run; }

  // Not a place in an output: a recorder writes none.
  std::uint8_t* position() const { return nullptr; }
};

// Writes count recorded words, the first token at p, after tokens that
// left st; returns the parse state after them.
inline ParseState replay(BitWriter& writer, const std::uint32_t* words, std::uint32_t count,
                         const std::uint8_t*& p, ParseState st) {
  BitWriter w = writer;
  const std::uint8_t* at = p;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t word = words[i];
    if ((word & 1u) != 0) {
      const std::uint32_t length = words[++i];
      put_token(w, st, at, word >> 1, length, 0);
      at += length;
      continue;
    }
    // Each next byte of the run looks one further back; from the near reach
    // on every lookback gives the same token.
    const std::uint32_t run = word >> 5;
    const std::uint32_t lookback = (word >> 1) & 0xFu;
    for (std::uint32_t k = 0; k < run; ++k) put_token(w, st, at + k, 0, 1, lookback + k);
    at += run;
  }
  writer = w;
  p = at;
  return st;
}

}  // namespace korvox::stretch
