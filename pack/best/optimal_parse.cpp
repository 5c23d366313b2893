// SPDX-License-Identifier: MIT
// The optimal parse.
//
// A token's size depends on the tokens before it in two ways: a match at
// the last offset is a cheap repeat match, but only right after a literal
// or near byte; and a long match's high part is coded one smaller right
// after a match. So the parse walks the input forward and keeps, at every
// position, several arrivals: the cheapest known ways to have coded the
// bytes up to there, each ending in another state (last offset, and whether
// the last token was a match). From each arrival it prices, to the bit,
// the byte as a literal or near byte, every match the finder offers at
// every length, and the repeat match at the arrival's own last offset, and
// offers the results to the arrivals further on. A position keeps the
// `arrivals` cheapest of the states offered to it; with one, the parse is
// the classic shortest path over a single state, and more of them let it
// see chains such as match, literal, repeat match, whose first match only
// pays for itself through the repeat two tokens on.
//
// Every `block` positions the parse settles: it follows the cheapest
// arrival back to where it began, keeps those tokens, and goes on from
// there with that arrival's state alone. A match of `nice` bytes or more
// settles at once: the path to the position before it is kept, and the
// match taken whole (with the cheaper of the arrivals that reach it). Both
// bound the parse's tables by the level, whatever the input's length.
//
// The parse works on one chunk of the input at a time, with the matches
// the finder gave for it, and as if the input ended where the chunk ends:
// chunks are parsed apart, on any thread, and their tokens written in
// order. A chunk's parse starts without a last offset, as the input does;
// its writer then meets the true state, and codes each token by its kind
// in that state. Only the chunk's first match can come out otherwise (a
// repeat match, or a smaller high part, where the parse priced another
// form), and never larger; a repeat match the parse chose reuses a match
// of its own chunk, whose offset the writer has too.
#include "optimal_parse.h"

#include "bits.h"
#include "tokens.h"

#include <cstddef>
#include <cstring>

namespace korvox::best {
namespace {

constexpr std::uint32_t no_cost = 0xFFFFFFFFu;
// Link of an arrival: the length of the token that arrives (1 for a byte),
// the slot of the arrival it left from, and whether it is a match.
constexpr std::uint32_t length_mask = 0xFFFFu;
constexpr std::uint32_t slot_shift = 16;
constexpr std::uint32_t slot_mask = 0x1Fu;
constexpr std::uint32_t match_flag = 1u << 31;
static_assert(arrivals_max <= slot_mask + 1);
// Matches gather gives at most: the pair's, the triple's and the ring's.
constexpr std::uint32_t candidates_max = 2 + found_ring;

// What the tables and the size bound take from every level: a token priced
// in a block fits the link's length field, and a match of nice bytes costs
// less than coding its bytes alone (at most 120 bits against 9 a byte), so
// no parse writes more than pack_max_size allows.
constexpr bool levels_fit() {
  for (const Level& l : levels)
    if (l.nice < 16 || l.nice > length_mask || l.arrivals < 1 || l.arrivals > arrivals_max || l.block < 1)
      return false;
  return true;
}
static_assert(levels_fit(), "a level outside what the parse's tables hold");

struct Arrival {
  std::uint32_t cost;    // bits from where the parse began
  std::uint32_t offset;  // last offset after the arriving token
  std::uint32_t link;
};

KORVOX_INLINE std::uint32_t link_of(std::uint32_t length, std::uint32_t slot, std::uint32_t flag) {
  return length | slot << slot_shift | flag;
}

// A token that reaches nice bytes or more, and the arrival it leaves from.
struct LongToken {
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  std::uint32_t cost = no_cost;
  std::uint32_t slot = 0;

  void offer(std::uint32_t l, std::uint32_t o, std::uint32_t c, std::uint32_t s) {
    if (l > length || (l == length && c < cost)) *this = {l, o, c, s};
  }
};

std::uint32_t block_of(std::uint32_t length, const Level& level) {
  return length < level.block ? length : level.block;
}

// Positions a block's tables hold: the block and the longest token priced
// in it.
std::uint32_t positions_of(std::uint32_t length, const Level& level) {
  return block_of(length, level) + level.nice;
}

struct Parser {
  const std::uint8_t* source;
  std::uint32_t n;  // where the chunk ends: the parse sees no byte from there on
  std::uint32_t input_end;  // where the input ends
  std::uint32_t nice;
  std::uint32_t slots;  // arrivals per position
  std::uint32_t block;
  FoundChunk found;
  Arrival* arrivals;
  std::uint8_t* counts;
  std::uint32_t* floors;  // per position: the cheapest cost offered so far
  std::uint32_t margin;   // bits above the floor an arrival may cost
  Token* tokens;
  Candidate* candidates;
  ParseState st;
  Token* out;
  std::uint32_t out_count;
  std::uint64_t bits;

  Arrival* at(std::uint32_t r) const { return arrivals + std::size_t{r} * slots; }

  // Offers an arrival at r. One that costs more than margin bits above the
  // cheapest offered there is dropped at once: its last offset would have
  // to save that much later. Of arrivals in the same state the cheaper
  // stays; when all slots are taken, the dearest gives way to a cheaper one.
  KORVOX_INLINE void relax(std::uint32_t r, std::uint32_t cost, std::uint32_t offset, std::uint32_t link) {
    if (cost > floors[r] + margin) return;
    if (cost < floors[r]) floors[r] = cost;
    Arrival* a = at(r);
    const std::uint32_t c = counts[r];
    const std::uint32_t flag = link & match_flag;
    std::uint32_t worst = 0, worst_cost = 0;
    for (std::uint32_t i = 0; i < c; ++i) {
      if (a[i].offset == offset && (a[i].link & match_flag) == flag) {
        if (cost < a[i].cost) a[i] = {cost, offset, link};
        return;
      }
      if (a[i].cost >= worst_cost) {
        worst_cost = a[i].cost;
        worst = i;
      }
    }
    if (c < slots) {
      a[c] = {cost, offset, link};
      counts[r] = static_cast<std::uint8_t>(c + 1);
    } else if (cost < worst_cost) {
      a[worst] = {cost, offset, link};
    }
  }

  // Keeps the tokens of the path that ends in slot `slot` at r, back to the
  // start of the chunk.
  void keep_path(std::uint32_t r, std::uint32_t slot) {
    std::uint32_t count = 0;
    while (r > 0) {
      const Arrival& a = at(r)[slot];
      const std::uint32_t length = a.link & length_mask;
      tokens[count++] = {length, a.offset};
      slot = (a.link >> slot_shift) & slot_mask;
      r -= length;
    }
    while (count-- > 0) keep_token(tokens[count]);
  }

  KORVOX_INLINE void keep_token(Token t) {
    out[out_count++] = t;
    if (t.length == 1) {
      parse_after_byte(st);
    } else {
      parse_after_match(st, t.offset);
    }
  }

  // The matches at cur as one search over the three tables would give
  // them: each longer and no nearer than the one before, none past the
  // chunk's end, the last one extended beyond nice as far as the bytes go.
  KORVOX_INLINE std::uint32_t gather(std::uint32_t cur) {
    const std::size_t i = cur - found.begin;
    Candidate* out_c = candidates;
    std::uint32_t count = 0, best = 1;
    const std::uint8_t* p = source + cur;
    const std::uint32_t limit = input_end - cur < nice ? input_end - cur : nice;
    const auto whole = [p, limit](Candidate c, std::uint32_t cap) {
      if (c.length == cap && limit > cap) c.length = match_length(p, p - c.offset, cap, limit);
      return c;
    };
    const Candidate pair = whole(found.near[2 * i], pair_cap), triple = whole(found.near[2 * i + 1], triple_cap);
    if (pair.length > best) {
      out_c[count++] = pair;
      best = pair.length;
    }
    if (triple.length > best) {
      out_c[count++] = triple;
      best = triple.length;
    }
    const std::uint32_t k = found.counts[i];
    const Candidate* ring = found.tree + i * found_ring;
    for (std::uint32_t j = k > found_ring ? k - found_ring : 0; j < k; ++j) {
      const Candidate c = ring[j & (found_ring - 1)];
      if (c.length > best) {
        out_c[count++] = c;
        best = c.length;
      }
    }
    const std::uint32_t avail = n - cur;
    if (best == nice && avail > nice) {
      Candidate& last = out_c[count - 1];
      last.length = match_length(p, p - last.offset, nice, avail);
    } else if (best > avail) {
      // Near the chunk's end: lengths cut to what is left, and the first
      // match that reaches it (the nearest) is the last one kept.
      std::uint32_t j = 0;
      while (out_c[j].length < avail) ++j;
      out_c[j].length = avail;
      count = j + 1;
    }
    return count;
  }

  // Weighs every token from the position cur (r into the block); fills
  // `taken` when one reaches nice bytes.
  KORVOX_INLINE void step(std::uint32_t cur, std::uint32_t r, LongToken& taken) {
    const Arrival* a = at(r);
    const std::uint32_t c = counts[r];
    const std::uint8_t* p = source + cur;
    const std::uint32_t avail = n - cur;

    const std::uint32_t byte = byte_bits(p, cur);
    std::uint32_t best[2] = {no_cost, no_cost};
    std::uint32_t best_slot[2] = {0, 0};
    const std::uint32_t ceiling = floors[r] + margin;
    for (std::uint32_t i = 0; i < c; ++i) {
      if (a[i].cost > ceiling) continue;
      relax(r + 1, a[i].cost + byte, a[i].offset, link_of(1, i, 0));
      const std::uint32_t k = a[i].link >> 31;
      if (a[i].cost < best[k]) {
        best[k] = a[i].cost;
        best_slot[k] = i;
      }
    }

    const std::uint32_t found_count = gather(cur);
    std::uint32_t done = 1;
    for (std::uint32_t j = 0; j < found_count; ++j) {
      const std::uint32_t offset = candidates[j].offset;
      // After a byte at this very offset the token is a repeat match,
      // priced below with the arrival's own state.
      const bool from_byte = best[0] != no_cost && a[best_slot[0]].offset != offset;
      const bool from_match = best[1] != no_cost;
      const std::uint32_t length = candidates[j].length;
      if (length >= nice) {
        const std::uint32_t b0 = from_byte ? offset_match_bits(offset, length, 0) : 0;
        const std::uint32_t b1 = from_match ? offset_match_bits(offset, length, 1) : 0;
        if (b0 != 0 && (b1 == 0 || best[0] + b0 <= best[1] + b1)) {
          taken.offer(length, offset, best[0] + b0, best_slot[0]);
        } else if (b1 != 0) {
          taken.offer(length, offset, best[1] + b1, best_slot[1]);
        }
      }
      // Both arrivals pay the same for the length: the cheaper start is
      // found once per offset, for the short form and for the long one.
      std::uint32_t short_cost = no_cost, short_slot = 0, long_cost = no_cost, long_slot = 0;
      if (from_byte) {
        short_cost = best[0];
        short_slot = best_slot[0];
        long_cost = best[0] + long_offset_bits(offset, 0);
        long_slot = best_slot[0];
      }
      if (from_match) {
        if (best[1] < short_cost) {
          short_cost = best[1];
          short_slot = best_slot[1];
        }
        const std::uint32_t c1 = best[1] + long_offset_bits(offset, 1);
        if (c1 < long_cost) {
          long_cost = c1;
          long_slot = best_slot[1];
        }
      }
      if (long_cost == no_cost) continue;
      const std::uint32_t top = length < nice ? length : nice - 1;
      const std::uint32_t bias = format::long_length_bias(offset);
      std::uint32_t l = done + 1;
      for (; l <= top && is_short(offset, l); ++l)
        relax(r + l, short_cost + short_match_bits, offset, link_of(l, short_slot, match_flag));
      if (l < bias + 2) l = bias + 2;
      for (; l <= top; ++l)
        relax(r + l, long_cost + gamma_bits(l - bias), offset, link_of(l, long_slot, match_flag));
      if (top > done) done = top;
    }

    if (avail < 2) return;
    for (std::uint32_t i = 0; i < c; ++i) {
      if ((a[i].link & match_flag) != 0 || a[i].offset > cur || a[i].cost > ceiling) continue;
      const std::uint32_t offset = a[i].offset;
      const std::uint8_t* q = p - offset;
      if (p[0] != q[0] || p[1] != q[1]) continue;
      const std::uint32_t cap = avail < nice ? avail : nice;
      std::uint32_t length = match_length(p, q, 2, cap);
      if (length >= nice) {
        length = match_length(p, q, nice, avail);
        taken.offer(length, offset, a[i].cost + repeat_bits(length), i);
        continue;
      }
      for (std::uint32_t l = 2; l <= length; ++l)
        relax(r + l, a[i].cost + repeat_bits(l), offset, link_of(l, i, match_flag));
    }
  }

  // The cheapest arrival at r.
  std::uint32_t cheapest(std::uint32_t r) const {
    const Arrival* a = at(r);
    std::uint32_t slot = 0;
    for (std::uint32_t i = 1; i < counts[r]; ++i)
      if (a[i].cost < a[slot].cost) slot = i;
    return slot;
  }

  void run() {
    std::uint32_t pos = found.begin;
    while (pos < n) {
      const std::uint32_t s = pos;
      const std::uint32_t stop = n - s < block ? n : s + block;
      // The farthest position a token from the block can reach.
      const std::uint32_t span = n - s < stop - s + nice ? n - s : stop - s + nice - 1;
      std::memset(counts, 0, std::size_t{span} + 1);
      // Floors start far above any block's cost, yet low enough that the
      // margin added to them stays within 32 bits.
      std::memset(floors, 0x7F, (std::size_t{span} + 1) * sizeof(std::uint32_t));
      at(0)[0] = {0, st.last_offset, st.last_was_match != 0 ? match_flag : 0};
      counts[0] = 1;
      floors[0] = 0;
      for (std::uint32_t cur = s;; ++cur) {
        const std::uint32_t r = cur - s;
        if (cur == stop) {
          const std::uint32_t slot = cheapest(r);
          bits += at(r)[slot].cost;
          keep_path(r, slot);
          pos = cur;
          break;
        }
        LongToken taken;
        step(cur, r, taken);
        if (taken.length != 0) {
          bits += taken.cost;
          keep_path(r, taken.slot);
          keep_token({taken.length, taken.offset});
          pos = cur + taken.length;
          break;
        }
      }
    }
  }
};

}  // namespace

std::uint64_t parse_bytes(std::uint32_t chunk, const Level& level) {
  const std::uint64_t positions = positions_of(chunk, level);
  const std::uint64_t counts = (positions + 7) / 8 * 8;
  return positions * sizeof(Token) + positions * sizeof(std::uint32_t) +
         std::uint64_t{candidates_max} * sizeof(Candidate) + positions * level.arrivals * sizeof(Arrival) + counts;
}

std::uint64_t parse_chunk(const std::uint8_t* source, std::uint32_t length, const FoundChunk& found,
                          const Level& level, std::uint32_t chunk, void* tables, Token* out, std::uint32_t* count) {
  Parser p{};
  p.source = source;
  p.n = found.end;
  p.input_end = length;
  p.nice = level.nice;
  p.slots = level.arrivals;
  p.block = level.block;
  p.margin = level.margin;
  p.found = found;
  auto* bytes = static_cast<std::uint8_t*>(tables);
  const std::size_t positions = positions_of(chunk, level);
  p.tokens = reinterpret_cast<Token*>(bytes);
  bytes += positions * sizeof(Token);
  p.floors = reinterpret_cast<std::uint32_t*>(bytes);
  bytes += positions * sizeof(std::uint32_t);
  p.candidates = reinterpret_cast<Candidate*>(bytes);
  bytes += std::size_t{candidates_max} * sizeof(Candidate);
  p.arrivals = reinterpret_cast<Arrival*>(bytes);
  bytes += positions * level.arrivals * sizeof(Arrival);
  p.counts = bytes;
  p.st = parse_start;
  p.out = out;
  p.run();
  *count = p.out_count;
  return p.bits;
}

namespace {

// A token of the parse at pos, written by the encoders' put_token.
KORVOX_INLINE void put_token(BitWriter& w, ParseState& st, const std::uint8_t* source, std::uint32_t pos, Token t) {
  korvox::put_token(w, st, source + pos, t.offset, t.length, pos);
}

// Bits of a match as put_match writes it in the state st; 0 where the
// format has no such token.
std::uint32_t match_bits_in(const ParseState& st, Token t) {
  if (st.last_was_match == 0 && t.offset == st.last_offset) return repeat_bits(t.length);
  return offset_match_bits(t.offset, t.length, st.last_was_match);
}

}  // namespace

void write_chunk(ChunkWriter& cw, std::uint32_t pos, const Token* tokens, std::uint32_t count) {
  if (count == 0) return;
  BitWriter w = cw.w;
  std::uint32_t i = 0;
  if (cw.held.length != 0) {
    const Token first = tokens[0];
    bool joined = false;
    if (cw.held.length > 1 && first.length > 1 && first.offset == cw.held.offset) {
      const Token one{cw.held.length + first.length, first.offset};
      const std::uint32_t bits = match_bits_in(cw.st, one);
      if (bits != 0 && bits <= match_bits_in(cw.st, cw.held) + offset_match_bits(first.offset, first.length, 1)) {
        cw.held = one;
        joined = true;
        i = 1;
        pos += first.length;
      }
    }
    if (!joined || i < count) {
      put_token(w, cw.st, cw.source, cw.held_pos, cw.held);
      cw.held.length = 0;
    }
  }
  for (; i + 1 < count; ++i) {
    put_token(w, cw.st, cw.source, pos, tokens[i]);
    pos += tokens[i].length;
  }
  if (i < count) {
    cw.held = tokens[i];
    cw.held_pos = pos;
  }
  cw.w = w;
}

void write_held(ChunkWriter& cw) {
  if (cw.held.length != 0) put_token(cw.w, cw.st, cw.source, cw.held_pos, cw.held);
  cw.held.length = 0;
}

}  // namespace korvox::best
