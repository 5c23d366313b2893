// SPDX-License-Identifier: MIT
// A sink that keeps a parse's tokens instead of writing them, and the replay
// that writes kept tokens as the stream BitSink would have written.
//
// For work that parses a stretch before it knows what comes before it (a
// parse of one segment among several, started from a guessed state): the
// tokens wait until the stretch is known to follow on, then go out. The
// tokens land in memory the caller gives; count goes on past capacity, so a
// caller sees that the memory was short.
#pragma once

#include "bit_writer.h"
#include "inline.h"
#include "tokens.h"

#include <cstdint>

namespace korvox {

struct Token {
  std::uint32_t index;     // bytes before the first byte it codes
  std::uint32_t offset;    // 0 for a byte coded alone
  std::uint32_t length;    // 1 for a byte coded alone
  std::uint32_t lookback;  // for a byte: the bytes back its near-byte test may look
  bool operator==(const Token&) const = default;
};

struct TokenRecorder {
  const std::uint8_t* source;
  Token* tokens;
  std::uint32_t capacity;
  std::uint32_t count = 0;
  std::uint32_t coded = 0;  // bytes the kept tokens code, for the progress report

  KORVOX_INLINE void keep(const Token& t) {
    if (count < capacity) tokens[count] = t;
    ++count;
    coded += t.length;
  }
  KORVOX_INLINE void byte(const std::uint8_t* p, std::uint32_t lookback) {
    keep({static_cast<std::uint32_t>(p - source), 0, 1, lookback});
  }
  KORVOX_INLINE void bytes(const std::uint8_t* p, std::uint32_t count_of, std::uint32_t lookback) {
    for (std::uint32_t i = 0; i < count_of; ++i) byte(p + i, lookback + i);
  }
  KORVOX_INLINE void match(const std::uint8_t* p, const ParseState&, std::uint32_t offset, std::uint32_t length) {
    keep({static_cast<std::uint32_t>(p - source), offset, length, 0});
  }
  // No output is written: the progress report counts what the tokens code.
  const std::uint8_t* position() const { return source + coded; }
};

// Writes tokens kept from a parse that began in state st, and leaves st as
// the parse left it.
inline void replay(BitWriter& w, ParseState& st, const std::uint8_t* source, const Token* tokens,
                   std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const Token& t = tokens[i];
    if (t.offset == 0) {
      put_byte(w, source + t.index, t.lookback);
      parse_after_byte(st);
    } else {
      put_match(w, st, t.offset, t.length);
      parse_after_match(st, t.offset);
    }
  }
}

}  // namespace korvox
