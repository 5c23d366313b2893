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
// Link of an arrival: the length of the token that arrives (1 for a byte)
// and the slot of the arrival it left from.
constexpr std::uint32_t length_mask = 0xFFFFu;
constexpr std::uint32_t slot_shift = 16;
// Matches gather gives at most: the pair's, the triple's and the ring's.
constexpr std::uint32_t candidates_max = 2 + found_ring;
// Positions ahead of the parse whose matches are fetched.
constexpr std::uint32_t gather_ahead = 8;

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

// An arrival's state in one word, so that one compare tells two states
// apart: twice the last offset, plus one when the last token was a match.
// Offsets stay below 2^27 (reach_log_max), so the word never wraps; the
// state before any match, with no last offset, is a word no offset gives.
constexpr std::uint32_t state_none = 0xFFFFFFFEu;
static_assert(reach_log_max < 31);

KORVOX_INLINE std::uint32_t state_of(std::uint32_t offset, std::uint32_t after_match) {
  return offset == format::no_offset ? state_none : offset * 2 + after_match;
}
KORVOX_INLINE std::uint32_t offset_of(std::uint32_t state) {
  return state == state_none ? format::no_offset : state >> 1;
}
// A byte keeps the last offset and ends the run of matches.
KORVOX_INLINE std::uint32_t after_byte(std::uint32_t state) { return state & ~1u; }

// The arrivals at one position side by side: one relax reads one record.
// An empty slot costs no_cost, so it gives way first, and its state matches
// none offered. The cheapest cost offered at each position lies apart, in
// a row of its own: most offers go no further than the test against it.
template <std::uint32_t S>
struct Cell {
  std::uint32_t cost[S];
  std::uint32_t state[S];
  std::uint32_t link[S];
};

// Floors start far above any block's cost, yet low enough that the margin
// added to them stays within 32 bits.
constexpr std::uint32_t floor_start = 0x7F7F7F7Fu;
constexpr std::uint32_t state_empty = 0xFFFFFFFFu;
// Cells made ready at once, beyond those the next position's tokens reach.
constexpr std::uint32_t ready_stretch = 1024;

KORVOX_INLINE std::uint32_t link_of(std::uint32_t length, std::uint32_t slot) { return length | slot << slot_shift; }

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

std::uint64_t cell_bytes(const Level& level) { return 12 * std::uint64_t{level.arrivals}; }

KORVOX_INLINE std::uint32_t floor_log2(std::uint32_t v) { return 31 - static_cast<std::uint32_t>(__builtin_clz(v)); }

// The tables every offer reads and writes. The parse copies them into a
// local before it weighs a position: its stores into the cells then cannot
// be taken for stores into the tables' addresses or the margin, which stay
// in registers.
template <std::uint32_t S>
struct Board {
  Cell<S>* cells;
  std::uint32_t* floors;  // per position: the cheapest cost offered so far
  std::uint32_t margin;   // bits above the floor an arrival may cost

  // Offers an arrival at r. One that costs more than margin bits above the
  // cheapest offered there is dropped at once: its last offset would have
  // to save that much later. Of arrivals in the same state the cheaper
  // stays; when all slots are taken, the dearest gives way to a cheaper one.
  KORVOX_INLINE void relax(std::uint32_t r, std::uint32_t cost, std::uint32_t state, std::uint32_t link) const {
    if (cost <= floors[r] + margin) take(r, cost, state, link);
  }

  // relax past the test against the floor.
  KORVOX_INLINE void take(std::uint32_t r, std::uint32_t cost, std::uint32_t state, std::uint32_t link) const {
    Cell<S>& a = cells[r];
    // The slot of the same state, else the dearest, and whether the offer
    // goes in: chosen and written without branches, which the costs
    // offered make hard to foresee.
    const std::uint32_t floor = floors[r];
    floors[r] = cost < floor ? cost : floor;
    std::uint32_t t = 0;
    for (std::uint32_t i = 1; i < S; ++i) t = a.cost[i] >= a.cost[t] ? i : t;
    for (std::uint32_t i = 0; i < S; ++i) t = a.state[i] == state ? i : t;
    const std::uint32_t in = 0u - static_cast<std::uint32_t>(cost < a.cost[t]);
    a.cost[t] = (cost & in) | (a.cost[t] & ~in);
    a.state[t] = (state & in) | (a.state[t] & ~in);
    a.link[t] = (link & in) | (a.link[t] & ~in);
  }

  // Offers the match of offset (as state) at every length from `from` to
  // top, from the cost base on, with the gamma code of the length less
  // bias.
  KORVOX_INLINE void relax_lengths(std::uint32_t r, std::uint32_t from, std::uint32_t top, std::uint32_t bias,
                                   std::uint32_t base, std::uint32_t state, std::uint32_t slot) const {
    for (std::uint32_t l = from; l <= top; ++l) relax(r + l, base + gamma_bits(l - bias), state, link_of(l, slot));
  }

};

template <std::uint32_t S>
struct Parser {
  const std::uint8_t* source;
  std::uint32_t n;  // where the chunk ends: the parse sees no byte from there on
  std::uint32_t input_end;  // where the input ends
  std::uint32_t nice;
  std::uint32_t block;
  FoundChunk found;
  Board<S> board;
  Cell<S>* cells;
  std::uint32_t* floors;
  Token* tokens;
  Candidate* candidates;
  ParseState st;
  Token* out;
  std::uint32_t out_count;
  std::uint64_t bits;

  // Inside a long match every position finds the same match again, shorter
  // by the bytes it lies in, and the arrivals it offers are dearer than the
  // ones the match offered from its start: the same state, the same last
  // byte, and the start paid the offset once where each position inside
  // pays it again. A span keeps what one offset offered last, so that a
  // later position offers only lengths no span of its offset covers more
  // cheaply. An offer dearer than one made before in the same state at the
  // same position changes nothing (the floor, a slot's cost, the dearest
  // slot only fall), so the parse is the same without it.
  struct Span {
    std::uint32_t offset;  // 0: none
    std::uint32_t origin;  // the position it was offered from
    std::uint32_t from, top, bias, base;  // lengths from..top, each at base + gamma(length - bias)
  };
  static constexpr std::uint32_t spans_max = 8;
  Span spans[spans_max];
  std::uint32_t span_next;

  // relax_lengths for the lengths from..top at cur (r into the block) that
  // no span covers.
  KORVOX_INLINE void offer_lengths(const Board<S>& b, std::uint32_t cur, std::uint32_t r, std::uint32_t offset, std::uint32_t from,
                                   std::uint32_t top, std::uint32_t bias, std::uint32_t base, std::uint32_t slot) {
    const std::uint32_t state = offset * 2 + 1;
    // Which span has the offset is hard to foresee: all are looked at.
    std::uint32_t at = spans_max;
    for (std::uint32_t i = 0; i < spans_max; ++i) at = spans[i].offset == offset ? i : at;
    if (at == spans_max) {
      b.relax_lengths(r, from, top, bias, base, state, slot);
      spans[span_next] = {offset, cur, from, top, bias, base};
      span_next = (span_next + 1) % spans_max;
      return;
    }
    Span& q = spans[at];
    // Length l here reaches where q's length l + k did; the gamma codes
    // of l - bias and of l + k - q.bias differ by need bits at most.
    const std::uint32_t k = cur - q.origin;
    const std::uint32_t y = k + bias - q.bias;
    const std::uint32_t need = static_cast<std::int32_t>(y) <= 0 ? 0 : 2 * (floor_log2(y) + 1);
    const std::uint32_t lo = q.from > k + from ? q.from - k : from;
    const std::uint32_t hi = q.top - k < top ? q.top - k : top;
    if (base < q.base + need || q.top < k + from || lo > hi) {
      b.relax_lengths(r, from, top, bias, base, state, slot);
      q = {offset, cur, from, top, bias, base};
      return;
    }
    if (lo > from) b.relax_lengths(r, from, lo - 1, bias, base, state, slot);
    if (hi < top) b.relax_lengths(r, hi + 1, top, bias, base, state, slot);
  }

  // Keeps the tokens of the path that ends in slot `slot` at r, back to the
  // start of the chunk.
  void keep_path(std::uint32_t r, std::uint32_t slot) {
    std::uint32_t count = 0;
    while (r > 0) {
      const Cell<S>& a = cells[r];
      const std::uint32_t length = a.link[slot] & length_mask;
      tokens[count++] = {length, offset_of(a.state[slot])};
      slot = a.link[slot] >> slot_shift;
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
    // The finder wrote these a round before, too long ago for the cache to
    // hold them still: a few positions on, they are fetched in time.
    if (cur + gather_ahead < found.end) {
      __builtin_prefetch(found.pool + found.first[i + gather_ahead]);
      __builtin_prefetch(found.near + 2 * (i + gather_ahead));
    }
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
    const Candidate* kept = found.pool + found.first[i];
    for (std::uint32_t j = 0, kept_count = k > found_ring ? found_ring : k; j < kept_count; ++j) {
      const Candidate c = kept[j];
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
    const Board<S> b = board;
    const Cell<S>& a = b.cells[r];
    const std::uint8_t* p = source + cur;
    const std::uint32_t avail = n - cur;

    const std::uint32_t byte = byte_bits(p, cur);
    std::uint32_t best[2] = {no_cost, no_cost};
    std::uint32_t best_slot[2] = {0, 0};
    const std::uint32_t ceiling = b.floors[r] + b.margin;
    for (std::uint32_t i = 0; i < S; ++i) {
      if (a.cost[i] > ceiling) continue;
      b.relax(r + 1, a.cost[i] + byte, after_byte(a.state[i]), link_of(1, i));
      const std::uint32_t k = a.state[i] & 1;
      const bool lower = a.cost[i] < best[k];
      best[k] = lower ? a.cost[i] : best[k];
      best_slot[k] = lower ? i : best_slot[k];
    }
    const std::uint32_t byte_state = best[0] != no_cost ? a.state[best_slot[0]] : state_empty;

    const std::uint32_t found_count = gather(cur);
    std::uint32_t done = 1;
    for (std::uint32_t j = 0; j < found_count; ++j) {
      const std::uint32_t offset = candidates[j].offset;
      const std::uint32_t state = offset * 2 + 1;
      // After a byte at this very offset the token is a repeat match,
      // priced below with the arrival's own state.
      const bool from_byte = (best[0] != no_cost) & (byte_state != after_byte(state));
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
      // The arrival after a byte wins ties.
      const std::uint32_t s0 = from_byte ? best[0] : no_cost;
      const std::uint32_t s1 = from_match ? best[1] : no_cost;
      const std::uint32_t l0 = from_byte ? best[0] + long_offset_bits(offset, 0) : no_cost;
      const std::uint32_t l1 = from_match ? best[1] + long_offset_bits(offset, 1) : no_cost;
      const std::uint32_t short_cost = s1 < s0 ? s1 : s0;
      const std::uint32_t short_slot = s1 < s0 ? best_slot[1] : best_slot[0];
      const std::uint32_t long_cost = l1 < l0 ? l1 : l0;
      const std::uint32_t long_slot = l1 < l0 ? best_slot[1] : best_slot[0];
      if (long_cost == no_cost) continue;
      const std::uint32_t top = length < nice ? length : nice - 1;
      const std::uint32_t bias = format::long_length_bias(offset);
      std::uint32_t l = done + 1;
      for (; l <= top && is_short(offset, l); ++l)
        b.relax(r + l, short_cost + short_match_bits, state, link_of(l, short_slot));
      if (l < bias + 2) l = bias + 2;
      if (l <= top) offer_lengths(b, cur, r, offset, l, top, bias, long_cost, long_slot);
      if (top > done) done = top;
    }

    if (avail < 2) return;
    for (std::uint32_t i = 0; i < S; ++i) {
      const std::uint32_t state = a.state[i];
      if (((state & 1) != 0) | (state == state_none) | (a.cost[i] > ceiling)) continue;
      const std::uint32_t offset = state >> 1;
      if (offset > cur) continue;
      const std::uint8_t* q = p - offset;
      if (p[0] != q[0] || p[1] != q[1]) continue;
      const std::uint32_t cap = avail < nice ? avail : nice;
      std::uint32_t length = match_length(p, q, 2, cap);
      if (length >= nice) {
        length = match_length(p, q, nice, avail);
        taken.offer(length, offset, a.cost[i] + repeat_bits(length), i);
        continue;
      }
      // A repeat match costs 4 bits and the gamma code of its length.
      offer_lengths(b, cur, r, offset, 2, length, 0, a.cost[i] + 4, i);
    }
  }

  // Empties the cells from ready up to end.
  void ready_to(std::uint32_t& ready, std::uint32_t end) {
    for (std::uint32_t r = ready; r < end; ++r) {
      Cell<S>& c = cells[r];
      floors[r] = floor_start;
      for (std::uint32_t i = 0; i < S; ++i) {
        c.cost[i] = no_cost;
        c.state[i] = state_empty;
      }
    }
    ready = end;
  }

  // The cheapest arrival at r.
  std::uint32_t cheapest(std::uint32_t r) const {
    const Cell<S>& a = cells[r];
    std::uint32_t slot = 0;
    for (std::uint32_t i = 1; i < S; ++i)
      if (a.cost[i] < a.cost[slot]) slot = i;
    return slot;
  }

  void run() {
    std::uint32_t pos = found.begin;
    while (pos < n) {
      const std::uint32_t s = pos;
      const std::uint32_t stop = n - s < block ? n : s + block;
      // The farthest position a token from the block can reach.
      const std::uint32_t span = n - s < stop - s + nice ? n - s : stop - s + nice - 1;
      // Cells are made ready a stretch at a time, as far as the next
      // position's tokens reach: a block that a long match ends early
      // readies few.
      std::uint32_t ready = 0;
      ready_to(ready, span < ready_stretch ? span + 1 : ready_stretch);
      cells[0].cost[0] = 0;
      cells[0].state[0] = state_of(st.last_offset, st.last_was_match);
      cells[0].link[0] = 0;
      floors[0] = 0;
      for (Span& q : spans) q.offset = 0;
      for (std::uint32_t cur = s;; ++cur) {
        const std::uint32_t r = cur - s;
        if (cur == stop) {
          const std::uint32_t slot = cheapest(r);
          bits += cells[r].cost[slot];
          keep_path(r, slot);
          pos = cur;
          break;
        }
        if (r + nice >= ready && ready <= span) {
          const std::uint32_t want = r + nice + ready_stretch;
          ready_to(ready, want <= span ? want : span + 1);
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

template <std::uint32_t S>
void parse_with(Parser<S>& p, const std::uint8_t* source, std::uint32_t length, const FoundChunk& found,
                const Level& level, std::uint32_t chunk, void* tables, Token* out) {
  static_assert(sizeof(Cell<S>) == 12 * S);
  p.source = source;
  p.n = found.end;
  p.input_end = length;
  p.nice = level.nice;
  p.block = level.block;
  p.board.margin = level.margin;
  p.found = found;
  auto* bytes = static_cast<std::uint8_t*>(tables);
  const std::size_t positions = positions_of(chunk, level);
  p.tokens = reinterpret_cast<Token*>(bytes);
  bytes += positions * sizeof(Token);
  p.candidates = reinterpret_cast<Candidate*>(bytes);
  bytes += std::size_t{candidates_max} * sizeof(Candidate);
  p.cells = reinterpret_cast<Cell<S>*>(bytes);
  bytes += positions * sizeof(Cell<S>);
  p.floors = reinterpret_cast<std::uint32_t*>(bytes);
  p.board.cells = p.cells;
  p.board.floors = p.floors;
  p.st = parse_start;
  p.out = out;
  p.run();
}

template <std::uint32_t S>
std::uint64_t parse_as(const std::uint8_t* source, std::uint32_t length, const FoundChunk& found, const Level& level,
                       std::uint32_t chunk, void* tables, Token* out, std::uint32_t* count) {
  Parser<S> p{};
  parse_with(p, source, length, found, level, chunk, tables, out);
  *count = p.out_count;
  return p.bits;
}

}  // namespace

std::uint64_t parse_bytes(std::uint32_t chunk, const Level& level) {
  const std::uint64_t positions = positions_of(chunk, level);
  return positions * sizeof(Token) + std::uint64_t{candidates_max} * sizeof(Candidate) +
         positions * cell_bytes(level) + positions * sizeof(std::uint32_t);
}

std::uint64_t parse_chunk(const std::uint8_t* source, std::uint32_t length, const FoundChunk& found,
                          const Level& level, std::uint32_t chunk, void* tables, Token* out, std::uint32_t* count) {
  static_assert(arrivals_max == 4, "a parse for each count of arrivals");
  switch (level.arrivals) {
    case 1: return parse_as<1>(source, length, found, level, chunk, tables, out, count);
    case 2: return parse_as<2>(source, length, found, level, chunk, tables, out, count);
    case 3: return parse_as<3>(source, length, found, level, chunk, tables, out, count);
    default: return parse_as<4>(source, length, found, level, chunk, tables, out, count);
  }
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
