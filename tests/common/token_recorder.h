// SPDX-License-Identifier: MIT
// A sink for tests that keeps a parse's tokens one record each, and the
// replay that writes kept tokens as the stream BitSink would have written:
// what lets a test compare a parse from any state with the whole one token
// by token. The tokens land in memory the caller gives; count goes on past
// capacity, so a caller sees that the memory was short.
#pragma once

#include "bit_writer.h"
#include "inline.h"
#include "tokens.h"

#include <cstdint>

namespace korvox::testing {

struct KeptToken {
  std::uint32_t index;     // bytes before the first byte it codes
  std::uint32_t offset;    // 0 for a byte coded alone
  std::uint32_t length;    // 1 for a byte coded alone
  std::uint32_t lookback;  // for a byte: the bytes back its near-byte test may look
  bool operator==(const KeptToken&) const = default;
};

struct TokenRecorder {
  const std::uint8_t* source;
  KeptToken* tokens;
  std::uint32_t capacity;
  std::uint32_t count = 0;
  std::uint32_t coded = 0;  // bytes the kept tokens code, for the progress report

  KORVOX_INLINE void keep(const KeptToken& t) {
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
inline void replay(BitWriter& w, ParseState& st, const std::uint8_t* source, const KeptToken* tokens,
                   std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const KeptToken& t = tokens[i];
    put_token(w, st, source + t.index, t.offset, t.length, t.lookback);
  }
}

}  // namespace korvox::testing
