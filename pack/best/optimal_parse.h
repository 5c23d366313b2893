// SPDX-License-Identifier: MIT
// The optimal parse: the cheapest sequence of tokens for a chunk of the
// input, priced to the bit, with the tokens' dependence on the last offset
// and on whether the token before was a match followed through the parse.
#pragma once

#include "bit_writer.h"
#include "found.h"
#include "levels.h"
#include "tokens.h"

#include <cstdint>

namespace korvox::best {

struct Token {
  std::uint32_t length;  // 1: a byte
  std::uint32_t offset;
};

// Bytes of memory one parse's tables take, for chunks of at most chunk
// positions.
std::uint64_t parse_bytes(std::uint32_t chunk, const Level& level);

// Parses the positions of found (at most chunk of them, all after the
// first byte of the length bytes of input) into tokens that cover them exactly, starting
// from parse_start, with tables of parse_bytes(chunk, level) bytes (8-byte
// aligned). out holds one token per position; *count gets how many there
// are. Returns their bits as the parse priced them from parse_start.
std::uint64_t parse_chunk(const std::uint8_t* source, std::uint32_t length, const FoundChunk& found,
                          const Level& level, std::uint32_t chunk, void* tables, Token* out, std::uint32_t* count);

// The writer of the chunks' tokens, in order, each by its kind in the state
// it really meets. A chunk's last token is held until the next chunk comes:
// when that one begins with a match at the same offset, the two are written
// as one match, where that costs no more, so that a long repeat pays little
// for the chunk boundaries it crosses.
struct ChunkWriter {
  BitWriter w;
  ParseState st;
  const std::uint8_t* source;
  Token held;  // length 0: none
  std::uint32_t held_pos;
};

// Writes count tokens that begin at pos, right after the chunk before.
void write_chunk(ChunkWriter& cw, std::uint32_t pos, const Token* tokens, std::uint32_t count);

// Writes the token held back, after the last chunk.
void write_held(ChunkWriter& cw);

}  // namespace korvox::best
