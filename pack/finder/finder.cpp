// SPDX-License-Identifier: MIT
// The match finder.
//
// What it answers. Every position is linked to the earlier positions that
// start with the same two bytes (its pair). A query walks those candidates
// from the most recent backwards, at most probe_budget of them and none
// farther than max_offset, and keeps the best by two rules: a longer match
// must be longer by more than a share of its extra cost, and a match at the
// repeat offset may replace a longer one when it is cheap enough. The
// candidates a query sees are fixed by the input alone (the pair positions
// before it, newest first); only one detail depends on how far positions
// have been entered: a candidate that has left the window of window_slots
// positions behind the newest entered one is still examined, but the walk
// ends there, since its link in the ring may already belong to a newer
// position.
//
// How it answers fast. The plain way keeps a ring `chain` in which the slot
// of each position holds the previous position with its pair, and a table
// `heads` of the latest position of every pair. Walking that list is a
// chain of dependent loads through 368 KB, one cache miss after another, and
// on text a query walks hundreds of candidates. So the finder has a second
// layout of the same work memory: every position of a stretch of input
// (the window behind a block of positions, and the block) sorted by pair,
// then by position, with the table holding where each pair's run ends. The
// candidates of a query are then a run of consecutive words, read as a
// stream, and each word carries beside the position the two bytes after the
// pair. Once the best match is two or more bytes long, a candidate can only
// change the result when it agrees with the query in those bytes (else it is
// no longer than the best) or sits at the repeat offset, so most candidates
// are passed over on that word alone, without touching the input.
//
// The table of run starts takes 16 bits a pair (the 17th bit of a start
// follows from the pair, as starts rise with it), which leaves room for
// 131,071 sorted positions: the window and a block of some 38,000
// positions. When queries pass the block's end, the layout moves on by a
// block: the positions that left the window are dropped and the new block's
// are merged in, the others keeping their words and their order.
//
// On text the candidates of a pair are many and, once the best is long,
// most of them share that long prefix with the query and fail only at its
// end, which no word of the pair's own run can tell. But a candidate that
// goes on agrees with the query at every pair up to the best length, so
// the run of the pair some bytes further into the query holds it too,
// shifted by as many positions; the walk moves to such a run when too many
// candidates of its own fail, and that run's words then test the bytes
// just before and at the best length. The words are tested 32 at a time
// with AVX2 where the processor has it, 16 with SSE2 elsewhere.
//
// Sorting costs more than entering the positions (a whole window at the
// first sort, a block at each one after), which pays only where queries
// walk long runs. The finder therefore weighs
// the candidates it examined against the positions it passed, period by
// period, and moves between the two layouts, rebuilding the one it moves to
// from the input itself. A query that reaches below what the current layout
// describes (a search again at bytes held back far behind) is answered by
// scanning the input backwards for its pair: slower, but the same
// candidates in the same order.
//
// Every layout feeds the candidates to one Walk, which applies the rules of
// acceptance exactly as the plain walk does; the layouts differ only in how
// they skip candidates that provably cannot change the result.
#include "finder.h"

#include "cost.h"
#include "work_memory.h"
#include "tuning.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The walk scans 32 words at a time where the processor can, chosen
// when the finder first sorts.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(KORVOX_NO_AVX2_WALK)
#define KORVOX_AVX2_WALK 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace korvox {
namespace {

// The sorted layout (work_memory.h): run starts of the pairs, 16 bits
// each (two a word), then the sorted positions.
constexpr std::uint32_t pair_count = work::pair_count;
constexpr std::uint32_t start_words = work::sorted_offset / sizeof(std::uint32_t);
// A sorted word: the position less sorted_lo in the low bits, above them the
// byte after the pair and seven bits hashed from the bytes after that.
constexpr std::uint32_t rel_bits = 17;
constexpr std::uint32_t rel_mask = (1u << rel_bits) - 1;
constexpr std::uint32_t sorted_capacity = rel_mask;  // 131,071 positions
static_assert(sorted_capacity == work::sorted_capacity, "a sorted word must number every sorted position");
// Run starts are 17-bit numbers kept in 16 bits: they rise with the pair,
// so the 17th bit is set exactly from one pair on (Finder::high_from).
constexpr std::uint32_t high_bit = 0x10000;
// How far behind the block a query may still be answered from the sorted
// layout: the look-ahead and the search again at held bytes look back.
constexpr std::uint32_t sorted_margin = 1024;

// The period over which the chain mode weighs its work, and the candidates
// per position above which sorting pays, below which it stops paying.
constexpr std::uint32_t chain_period = 8192;
// The first period is shorter: on some structured data the long walks
// start at once, and the first weighing moves them to the sorted layout.
constexpr std::uint32_t first_period = 1024;
constexpr std::uint32_t sort_above = 12;
constexpr std::uint32_t chain_below = 4;
// Below sort_above, sorting pays on structured data (markup, records) once
// the candidates number a couple per position, but not on data whose pairs
// rarely recur, where most queries find nothing and the chain mode passes
// them cheaply: there it sorts only when the stretch ahead looks structured
// and is long enough to pay for the sort.
constexpr std::uint32_t sort_structured_above = 1;
// After a sample that did not look structured, the next is taken this far on.
constexpr std::uint32_t unstructured_stretch = 4 * chain_period;

KORVOX_INLINE std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KORVOX_INLINE std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KORVOX_INLINE std::uint32_t pair_at(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// Length of the match between cand and p, known to agree in their first two
// bytes, up to max_length (at least 2). Eight bytes at a time; the first
// differing byte is the lowest set byte of their difference.
KORVOX_INLINE std::uint32_t match_length(const std::uint8_t* cand, const std::uint8_t* p, std::uint32_t max_length) {
  std::uint32_t length = 2;
  while (length + 8 <= max_length) {
    const std::uint64_t diff = load64(cand + length) ^ load64(p + length);
    if (diff != 0) return length + static_cast<std::uint32_t>(__builtin_ctzll(diff)) / 8;
    length += 8;
  }
  while (length < max_length && cand[length] == p[length]) ++length;
  return length;
}

// One query's walk: the rules of acceptance applied to candidates fed most
// recent first. examine() returns true when the search is over.
struct Walk {
  const std::uint8_t* p;
  const std::uint8_t* origin;  // position n is origin + n
  std::uint32_t here;          // position of p
  std::uint32_t max_length;
  std::uint32_t last_offset;
  Match best{0, 0};
  std::int32_t best_cost = empty_match_cost;

  // A candidate whose bytes differ from p's somewhere in the last four up to
  // the best length is no longer than the best, and so changes nothing
  // unless it sits at the repeat offset. With a shorter best the one byte
  // at the best length decides, as the plain quick test does.
  KORVOX_INLINE bool may_improve(const std::uint8_t* cand) const {
    const std::uint32_t n = best.length;
    if (n >= 3) return load32(cand + n - 3) == load32(p + n - 3);
    return cand[n] == p[n];
  }

  KORVOX_INLINE bool examine(std::uint32_t q) {
    const std::uint32_t offset = here - q;
    const std::uint8_t* cand = origin + q;
    if (!may_improve(cand) && offset != last_offset) return false;
    const std::uint32_t length = match_length(cand, p, max_length);
    if (length == max_length) {
      best = {offset, length};
      return true;
    }
    if (length > best.length) {
      const std::int32_t cost = match_cost(last_offset, offset, length);
      const std::int32_t t = tuning::share_of(cost - best_cost, tuning::longer_pays);
      if (length > best.length + static_cast<std::uint32_t>(t)) {
        best = {offset, length};
        best_cost = cost;
        return false;
      }
    }
    if (offset == last_offset) {
      const std::int32_t cost = match_cost(last_offset, offset, length);
      const std::int32_t u = tuning::share_of(best_cost - cost, tuning::repeat_pays);
      if (length + static_cast<std::uint32_t>(u) >= best.length) {
        best = {offset, length};
        best_cost = cost;
      }
    }
    return false;
  }
};

// --- The chain layout -------------------------------------------------------
//
// A ring slot holds two things about its position q. The low link_bits say
// how far back the previous position with q's pair lies, 0 when there is
// none that near (a candidate that far back lies beyond every offset a query
// may take, so losing it ends no walk early). Above them lie the byte after
// q's pair and the low seven bits of the byte after that: the tail that the
// walk tests a candidate by without touching the input. On binary data a
// pair recurs mostly by chance, its candidates agree in the pair alone, and
// the tail tells their exact length, 2 or 3, from the ring word that the
// walk reads for the link anyway. Positions too near the input's end for a
// tail get none; no query that weighs tails can reach them as candidates.
// The heads table is indexed by the pair as it lies in memory (first byte
// low), so that one load gives pair and tail.

constexpr std::uint32_t link_bits = 17;
constexpr std::uint32_t link_mask = (1u << link_bits) - 1;
static_assert(match_limit < link_mask, "every link a walk can follow must fit its field");

// How far ahead of a query the heads entry of a later one is prefetched, in
// positions (8 and 16 measured alike, 32 a little slower).
constexpr std::uint32_t far_ahead = 8;

KORVOX_INLINE std::uint32_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pairs and tails are read as little-endian words (the first byte lowest).
static_assert(std::endian::native == std::endian::little,
              "the match finder reads pairs and tails as little-endian words");

// A tail as the ring keeps it, from the four bytes at a position.
KORVOX_INLINE std::uint32_t tail_of(std::uint32_t four_bytes) { return four_bytes >> 16 & 0x7FFFu; }

// The ring slot of a position q still in the window, counted from the
// position base at which the ring was last re-based.
KORVOX_INLINE std::uint32_t ring_slot(std::uint32_t q, std::uint32_t base) {
  return q > base ? q - base : q - base + window_slots;
}

// The position before q with its pair, from q's ring word; 0 when none.
KORVOX_INLINE std::uint32_t next_candidate(std::uint32_t q, std::uint32_t word) {
  const std::uint32_t back = word & link_mask;
  return back != 0 ? q - back : 0;
}

// The ring word of a position whose previous one with its pair lies back
// positions before it, from the four bytes at the position (as loaded: the
// tail's bits 16 to 30 move up by one to lie above the link).
KORVOX_INLINE std::uint32_t ring_word(std::uint32_t back, std::uint32_t four_bytes) {
  return (back <= link_mask ? back : 0) | (four_bytes << 1 & ~link_mask);
}

KORVOX_INLINE std::ptrdiff_t room_at(const Finder& s, const std::uint8_t* at) {
  return s.end - at;
}

// How many positions from at on, before end, have four bytes that all equal
// the byte at at, given that at's four do: 1 or more. Reads up to end + 2.
KORVOX_INLINE std::uint32_t run_positions(const std::uint8_t* at, const std::uint8_t* end) {
  const std::uint8_t byte = *at;
  const std::uint64_t bytes = 0x0101010101010101ull * byte;
  const std::uint8_t* q = at + 4;  // the byte that ends the next position's four
  const std::uint8_t* const q_end = end + 3;
  while (q_end - q >= 8 && load64(q) == bytes) q += 8;
  while (q < q_end && *q == byte) ++q;
  return static_cast<std::uint32_t>(q - (at + 3));
}

// Enters the positions from insert_ptr up to p. Those with four bytes left
// in the input go in with their tails, a stretch up to the ring's end at a
// time, all bounds in registers; the last three without.
void enter_positions(Finder& s, const std::uint8_t* p) {
  std::uint32_t* const ring = s.chain;
  std::uint32_t* const heads = s.heads;
  std::uint32_t x = s.insert_number;
  std::uint32_t base = s.window_base;
  const std::uint8_t* at = s.insert_ptr;
  const std::ptrdiff_t room = room_at(s, at);
  const std::ptrdiff_t count = p - at;
  const std::uint8_t* tailed_end = room - 3 < count ? at + (room > 3 ? room - 3 : 0) : p;
  while (at < p) {
    // Positions x up to base + window_slots fill the ring without re-basing it.
    const std::ptrdiff_t before_wrap = base + window_slots - x + 1;
    std::ptrdiff_t n = (at < tailed_end ? tailed_end : p) - at;
    if (n > before_wrap) n = before_wrap;
    if (at < tailed_end) {
      for (const std::uint8_t* stretch_end = at + n; at < stretch_end; ++at, ++x) {
        const std::uint32_t four = load32(at);
        std::uint32_t& head = heads[four & 0xFFFFu];
        if (head == x - 1 && four == (four & 0xFFu) * 0x01010101u) {
          // Inside a run of one byte, where long matches leave many
          // positions to enter at once: each links to the one before it and
          // has the same tail, so their words are all the same. A run of
          // m positions ends m + 3 bytes on.
          const std::uint32_t m = run_positions(at, stretch_end);
          std::fill_n(ring + (x - base), m, ring_word(1, four));
          head = x + m - 1;
          at += m - 1;
          x += m - 1;
          continue;
        }
        ring[x - base] = ring_word(x - head, four);  // x - 0 when there is none: the link leads to 0
        head = x;
      }
    } else {
      for (const std::uint8_t* stretch_end = at + n; at < stretch_end; ++at, ++x) {
        std::uint32_t& head = heads[load16(at)];
        ring[x - base] = ring_word(x - head, 0);
        head = x;
      }
    }
    if (x - base > window_slots) base = x - 1;
  }
  s.insert_number = x;
  s.window_base = base;
  s.insert_ptr = at;
}

void clear_heads(Finder& s) { std::memset(s.heads, 0, work::heads_bytes); }

// How far back the first rule of Walk::examine takes, over the empty match,
// a candidate whose tail differs from the query's by diff (bits of the tail
// field; the candidate at the repeat offset aside, and the length short of
// max_length): one of length 2 below class_far, where a long match of that
// length loses its code, one of length 3 below class_very_far likewise. When
// the tails agree the candidate may be longer, and any offset may count.
KORVOX_INLINE std::uint32_t taken_below(std::uint32_t diff) {
  if ((diff & 0xFFu) != 0) return format::class_far;
  if ((diff & 0x7F00u) != 0) return format::class_very_far;
  return ~0u;
}

// What the walk past differing candidates needs: the ring, the positions
// whose words have left the window (up to cut), the lowest position in
// reach and the one at the repeat offset.
struct SkipBounds {
  const std::uint32_t* ring;
  std::uint32_t base;
  std::uint32_t cut;
  std::uint32_t lowest;
  std::uint32_t repeat_q;
};

// From q on, the first candidate that agrees with p at the best length (the
// four bytes up to it, or the one byte at it: at holds origin plus that
// byte's index, want p's bytes there) or sits at the repeat offset: the only
// ones Walk::examine does not pass over. Each candidate passed costs one of
// the budget; 0 when the budget or the reach runs out first. A loop of its
// own with the bounds in locals: inside the walk's loop, beside the state of
// Walk::examine, they were read from the stack on every step.
template <bool Wide, bool AllIn>
KORVOX_INLINE std::uint32_t skip_differing(const SkipBounds& b, const std::uint8_t* at, std::uint32_t want,
                                           std::uint32_t q, std::uint32_t& budget) {
  const std::uint32_t* const ring = b.ring;
  const std::uint32_t base = b.base;
  const std::uint32_t cut = b.cut;
  const std::uint32_t lowest = b.lowest;
  const std::uint32_t repeat_q = b.repeat_q;
  std::uint32_t left = budget;
  for (;;) {
    const bool agree = Wide ? load32(at + q) == want : at[q] == want;
    if (agree || q == repeat_q) break;
    q = next_candidate(q, ring[AllIn || q > cut ? ring_slot(q, base) : 0]);
    if (--left == 0 || q < lowest) {
      q = 0;
      break;
    }
  }
  budget = left;
  return q;
}

// Where no candidate in reach can have left the window (the query lies less
// than window_slots - max_offset behind the newest entered position, as
// nearly all do), the ring words need no test for it.
template <bool Wide>
KORVOX_INLINE std::uint32_t skip_differing(const SkipBounds& b, const std::uint8_t* at, std::uint32_t want,
                                           std::uint32_t q, std::uint32_t& budget) {
  return b.lowest > b.cut ? skip_differing<Wide, true>(b, at, want, q, budget)
                          : skip_differing<Wide, false>(b, at, want, q, budget);
}

// Walks the pair's list through the ring. The tables' bounds are read once:
// the walk stores nothing, yet the compiler could not know that.
KORVOX_INLINE Match chain_walk(Finder& s, const std::uint8_t* p, std::uint32_t here, std::uint32_t max_offset,
                               std::uint32_t max_length, std::uint32_t last_offset) {
  const std::uint32_t* ring = s.chain;
  const std::uint32_t base = s.window_base;
  const std::uint32_t newest = s.insert_number;
  // The ring word of q, 0 once q has left the window (slot 0 holds 0).
  const auto word_of = [&](std::uint32_t q) {
    return ring[q + window_slots > newest ? ring_slot(q, base) : 0];
  };
  std::uint32_t q = s.heads[load16(p)];
  // Look-ahead queries may have entered positions at or after p.
  while (q >= here) q = next_candidate(q, word_of(q));
  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  if (q < lowest) return {0, 0};

  // Where no candidate in reach can have left the window (the query lies
  // less than window_slots - max_offset behind the newest entered position,
  // as nearly all do), the ring words need no test for it.
  const bool all_in = lowest + window_slots > newest;
  const auto word_in_reach = [&](std::uint32_t q_in_reach) {
    return all_in ? ring[ring_slot(q_in_reach, base)] : word_of(q_in_reach);
  };

  Walk w{p, s.pos_origin, here, max_length, last_offset};
  std::uint32_t budget = probe_budget;
  // While the best is the empty match, the tails tell which candidates it
  // outweighs, where the match can run past them. Once a match is taken,
  // Walk::examine passes over the rest about as fast from the input, which
  // on data with such matches tends to be in the cache.
  if (max_length >= 4) {
    const std::uint32_t key = tail_of(load32(p));
    for (;;) {
      const std::uint32_t word = word_in_reach(q);
      const std::uint32_t offset = here - q;
      // A word of 0 is one that left the window (or a tail of two zeros).
      const bool any = word == 0 || offset == w.last_offset;
      if (any || offset < taken_below((word >> link_bits) ^ key)) {
        if (w.examine(q)) {
          s.examined += probe_budget - budget + 1;
          return w.best;
        }
        if (w.best.length != 0) {
          q = next_candidate(q, word);
          if (--budget == 0 || q < lowest) {
            s.examined += probe_budget - budget;
            return w.best;
          }
          break;
        }
      }
      q = next_candidate(q, word);
      if (--budget == 0 || q < lowest) {
        s.examined += probe_budget - budget;
        return w.best;
      }
    }
  }
  // A candidate that differs from p in the four bytes up to the best length
  // (in the byte at it, for a shorter best) is no longer than the best, and
  // only the repeat rule may take it: the same test as Walk::examine's first,
  // with p's side read once per best.
  const SkipBounds bounds{ring, base, newest > window_slots ? newest - window_slots : 0, lowest,
                          here - last_offset};
  for (;;) {
    const std::uint32_t n = w.best.length;
    q = n >= 3 ? skip_differing<true>(bounds, s.pos_origin + (n - 3), load32(p + n - 3), q, budget)
               : skip_differing<false>(bounds, s.pos_origin + n, p[n], q, budget);
    if (q == 0) break;
    if (w.examine(q)) {
      --budget;
      break;
    }
    q = next_candidate(q, word_of(q));
    if (--budget == 0 || q < lowest) break;
  }
  s.examined += probe_budget - budget;
  return w.best;
}

// Brings in the heads entry that the query far_ahead positions on reads
// first. (Prefetching the newest candidate's ring word as well, from the
// heads entry of a nearer position, measured slower.)
KORVOX_INLINE void prefetch_ahead(const Finder& s, const std::uint8_t* p) {
  if (room_at(s, p) <= static_cast<std::ptrdiff_t>(far_ahead + 1)) return;
  __builtin_prefetch(s.heads + load16(p + far_ahead));
}

// --- The backward scan ------------------------------------------------------

// The pair's candidates found by reading the input backwards from p: for
// queries below what the tables describe.
Match scan_walk(Finder& s, Walk& w, std::uint32_t max_offset) {
  const std::uint32_t pair = pair_at(w.p);
  const std::uint32_t lowest = w.here > max_offset ? w.here - max_offset : 1;
  const std::uint32_t cut = s.insert_number > window_slots ? s.insert_number - window_slots : 0;
  std::uint32_t budget = probe_budget;
  for (std::uint32_t q = w.here - 1; q >= lowest; --q) {
    if (pair_at(w.origin + q) != pair) continue;
    if (w.examine(q) || q <= cut || --budget == 0) break;
  }
  return w.best;
}

// --- The sorted layout ------------------------------------------------------

KORVOX_INLINE std::uint16_t* starts(Finder& s) { return reinterpret_cast<std::uint16_t*>(s.chain); }
KORVOX_INLINE std::uint32_t* sorted(Finder& s) { return s.chain + start_words; }

// Where the run of a pair starts, and so where the run before it ends.
KORVOX_INLINE std::uint32_t run_start(Finder& s, std::uint32_t pair) {
  return starts(s)[pair] | (pair >= s.high_from ? high_bit : 0u);
}

// What a sorted word keeps of the bytes after a position's pair: the byte
// right after it, and seven bits drawn from the hashed_tail bytes after
// that. A candidate that agrees with the query up to the best length
// agrees with it in the first; in the seven bits too once the best length
// covers the hashed bytes. Bytes past the input's end count as 0: no query
// that uses them can have a candidate that reaches them.
constexpr std::uint32_t hashed_tail = 2;  // measured best of 1 to 4 on text and markup
// A candidate longer than the best agrees with p up to and including the
// byte at the best length, so all bits count from this best length on.
constexpr std::uint32_t tail_covered = 2 + hashed_tail;

KORVOX_INLINE std::uint32_t tail_hash(std::uint32_t bytes) {
  if constexpr (hashed_tail == 1) return bytes & 0x7Fu;
  return (bytes * 0x9E3779B1u) >> 25;
}

KORVOX_INLINE std::uint32_t tail_bytes(const std::uint8_t* q, const std::uint8_t* end) {
  const std::uint32_t b2 = q + 2 < end ? q[2] : 0u;
  std::uint32_t rest = 0;
  for (std::uint32_t k = 0; k < hashed_tail; ++k) rest |= (q + 3 + k < end ? std::uint32_t{q[3 + k]} : 0u) << 8 * k;
  return b2 | tail_hash(rest) << 8;
}

// First index in [from, to) whose position is at least rel; positions rise
// along a run.
KORVOX_INLINE std::uint32_t lower_index(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                        std::uint32_t rel) {
  // The answer lies in [from, from + size]; each step halves the size
  // without a branch to mispredict.
  std::uint32_t size = to - from;
  if (size == 0) return from;
  while (size > 1) {
    const std::uint32_t half = size / 2;
    from = (run[from + half] & rel_mask) < rel ? from + half : from;
    size -= half;
  }
  return from + ((run[from] & rel_mask) < rel ? 1u : 0u);
}

// The same for a position that most likely lies near the top: steps down
// from there by doubling strides, then halves the last one.
KORVOX_INLINE std::uint32_t lower_index_near_top(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                                 std::uint32_t rel) {
  std::uint32_t stride = 1;
  while (to - from > stride && (run[to - stride] & rel_mask) >= rel) {
    to -= stride;
    stride *= 2;
  }
  return lower_index(run, to - from > stride ? to - stride : from, to, rel);
}

// The same from a guess in [from, to): strides out from it, doubling, to
// the side where the position lies, then halves the last stride. Close to
// the guess the lookups stay in few cache lines.
KORVOX_INLINE std::uint32_t lower_index_from(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                             std::uint32_t rel, std::uint32_t guess) {
  if ((run[guess] & rel_mask) >= rel) return lower_index_near_top(run, from, guess + 1, rel);
  std::uint32_t low = guess + 1;  // every index below low holds a lower position
  std::uint32_t stride = 1;
  while (to - low > stride && (run[low + stride - 1] & rel_mask) < rel) {
    low += stride;
    stride *= 2;
  }
  return lower_index(run, low, to - low > stride ? low + stride : to, rel);
}

// Building the layout. The positions [lo, hi) are sorted by pair with a
// counting sort, in place of the layout before whenever that one holds a
// part of them: for a block further on, the positions [old_lo, old_hi)
// become [lo, hi), and those in both keep their words (less the shift of
// lo) and their order within each run. Then only the block's new positions
// are counted and placed, and the kept words are moved in two sweeps over
// the pairs: the first drops from each run the positions below lo and packs
// the rest to the bottom, the second, from the last pair down, moves each
// run's kept words up to where the run now starts, which leaves room above
// them for the run's new positions. Between the sweeps the table holds the
// runs' counts, kept and new together (there is no room for two tables);
// the second sweep tells the kept words of a pair by their positions' pairs.
// The new positions are then dropped in from the lowest up, each at its
// run's cursor, kept in the slot of its pair; at the end the table is
// shifted by one pair to hold the starts.
//
// Numbers in the table have 17 bits and are kept in 16. Counts: at most one
// pair can count 65,536 or more (of fewer than 131,072 positions), and that
// pair is noted when its count wraps. Cursors rise with the pair: those from
// one pair on lie at 65,536 or above, and the one run whose cursor passes
// 65,536 keeps it on the side.

// Four table slots from table + k at once.
KORVOX_INLINE std::uint64_t four_slots(const std::uint16_t* table, std::uint32_t k) {
  std::uint64_t v;
  std::memcpy(&v, table + k, sizeof v);
  return v;
}

// Where the positions of a pair are looked up: the pair's two bytes as they
// lie in memory, first byte low.
KORVOX_INLINE std::uint32_t key_at(const std::uint8_t* p) { return load16(p); }

// The first sweep. Drops from every run the positions below lo, packs the
// rest to the bottom with their positions less the new lo, and leaves the
// table holding the runs' counts. Returns the words kept; big is set to the
// pair whose count passes 65,535, if one does.
std::uint32_t keep_from(Finder& s, std::uint32_t lo, std::uint32_t& big) {
  const Finder& f = s;
  std::uint16_t* const table = starts(s);
  std::uint32_t* const words = sorted(s);
  const std::uint32_t shift = lo - f.sorted_lo;
  const std::uint32_t old_size = f.sorted_hi - f.sorted_lo;
  const std::uint32_t high_from = f.high_from;
  std::uint32_t kept_all = 0;
  std::uint32_t start = 0;  // where the run of pair k starts
  const auto start_of = [&](std::uint32_t j) {
    return j < pair_count ? table[j] | (j >= high_from ? high_bit : 0u) : old_size;
  };
  for (std::uint32_t k = 0; k < pair_count;) {
    const std::uint32_t end = start_of(k + 1);
    if (end == start) {
      // Empty runs come in stretches: sixteen at once when the run of the
      // pair sixteen on starts here too (starts rise with the pair).
      if (k + 16 <= pair_count && start_of(k + 16) == start) {
        std::memset(table + k, 0, 16 * sizeof(std::uint16_t));
        k += 16;
      } else {
        table[k++] = 0;
      }
      continue;
    }
    std::uint32_t i = start;
    if ((words[i] & rel_mask) < shift) i = lower_index(words, i, end, shift);
    const std::uint32_t kept = end - i;
    std::uint32_t* const to = words + kept_all;
    const std::uint32_t* const from = words + i;
    for (std::uint32_t j = 0; j < kept; ++j) to[j] = from[j] - shift;
    kept_all += kept;
    if (kept >= high_bit) big = k;
    table[k] = static_cast<std::uint16_t>(kept);
    start = end;
    ++k;
  }
  return kept_all;
}

// Adds the positions [from, to) to the counts.
void count_block(Finder& s, std::uint32_t from, std::uint32_t to, std::uint32_t& big) {
  std::uint16_t* const table = starts(s);
  const std::uint8_t* const origin = s.pos_origin;
  for (std::uint32_t q = from; q < to; ++q) {
    const std::uint32_t key = key_at(origin + q);
    if (++table[key] == 0) big = key;
  }
}

struct Cursors {
  std::uint32_t high_from = pair_count;         // first pair whose run starts at 65,536 or above
  std::uint32_t cursor_high_from = pair_count;  // first pair whose cursor starts there
  std::uint32_t split = pair_count;             // the pair whose cursor passes 65,536, if one does
  std::uint32_t split_cursor = 0;
};

// The second sweep. With the table holding counts and the kept words packed
// below kept, moves each run's kept words to where the run starts in a
// layout of size words, and leaves in each pair's slot its cursor: the end
// of its kept words.
Cursors spread_runs(Finder& s, std::uint32_t lo, std::uint32_t size, std::uint32_t kept, std::uint32_t big) {
  std::uint16_t* const table = starts(s);
  std::uint32_t* const words = sorted(s);
  const std::uint8_t* const origin_lo = s.pos_origin + lo;
  const auto key_of = [&](std::uint32_t word) { return key_at(origin_lo + (word & rel_mask)); };
  Cursors c;
  std::uint32_t next = size;  // where the run of pair k starts
  std::uint32_t top = kept;   // the kept words below top are those of the pairs below k
  std::uint32_t k = pair_count;
  // Empty runs come in stretches: sixteen at once when the counts of the
  // sixteen pairs below k are all 0.
  const auto skip_empty = [&] {
    if (k < 16 || (big < k && big >= k - 16) ||
        (four_slots(table, k - 16) | four_slots(table, k - 12) | four_slots(table, k - 8) | four_slots(table, k - 4)) != 0)
      return false;
    k -= 16;
    const std::uint64_t four = (next & 0xFFFFu) * 0x0001000100010001u;
    for (std::uint32_t j = 0; j < 16; j += 4) std::memcpy(table + k + j, &four, sizeof four);
    if (next >= high_bit) c.high_from = c.cursor_high_from = k;
    return true;
  };
  while (k > 0 && top != 0) {
    if (table[k - 1] == 0 && skip_empty()) continue;
    --k;
    const std::uint32_t count = table[k] + (k == big ? high_bit : 0u);
    const std::uint32_t start = next - count;
    std::uint32_t run_kept = 0;
    if (count != 0 && key_of(words[top - 1]) == k) {
      // The pair's kept words end at top; those below them have lower pairs.
      const std::uint32_t floor = top > count ? top - count : 0;
      std::uint32_t a = floor;
      if (key_of(words[floor]) != k) {
        std::uint32_t b = top - 1;  // the first of them lies in (a, b]
        ++a;
        while (a < b) {
          const std::uint32_t mid = a + (b - a) / 2;
          if (key_of(words[mid]) == k) {
            b = mid;
          } else {
            a = mid + 1;
          }
        }
      }
      run_kept = top - a;
      if (start != a) std::memmove(words + start, words + a, run_kept * sizeof(std::uint32_t));
      top = a;
    }
    const std::uint32_t cursor = start + run_kept;
    table[k] = static_cast<std::uint16_t>(cursor);
    if (cursor >= high_bit) {
      c.cursor_high_from = k;
    } else if (next > high_bit) {
      c.split = k;
      c.split_cursor = cursor;
    }
    if (start >= high_bit) c.high_from = k;
    next = start;
  }
  // Below the lowest kept word the runs hold new positions only, and their
  // cursors are their starts.
  while (k > 0) {
    if (table[k - 1] == 0 && skip_empty()) continue;
    --k;
    const std::uint32_t start = next - table[k] - (k == big ? high_bit : 0u);
    table[k] = static_cast<std::uint16_t>(start);
    if (start >= high_bit) {
      c.high_from = c.cursor_high_from = k;
    } else if (next > high_bit) {
      c.split = k;
      c.split_cursor = start;
    }
    next = start;
  }
  return c;
}

// Drops the positions [from, to) in at their runs' cursors, from the lowest
// up, so that each run ends in increasing order; leaves in each pair's slot
// the end of its run.
void place_block(Finder& s, std::uint32_t lo, std::uint32_t from, std::uint32_t to, Cursors& c) {
  std::uint16_t* const table = starts(s);
  std::uint32_t* const words = sorted(s);
  const std::uint8_t* const origin = s.pos_origin;
  // The runs whose cursors lie at 65,536 or above keep them less 65,536.
  std::uint32_t* const high_words = words + high_bit;
  const auto place = [&](std::uint32_t key, std::uint32_t word) {
    if (key == c.split) {
      words[c.split_cursor++] = word;
      return;
    }
    std::uint32_t* const run = key >= c.cursor_high_from ? high_words : words;
    const std::uint32_t at = table[key];
    table[key] = static_cast<std::uint16_t>(at + 1);
    run[at] = word;
  };
  // Positions with eight bytes left in the input read them at once; only
  // the last few read their tail bytes one by one.
  static_assert(hashed_tail == 2, "the placing below reads two hashed bytes");
  const auto input_end = static_cast<std::uint32_t>(s.end - origin);
  constexpr std::uint32_t margin = 8;
  const std::uint32_t safe = input_end - to >= margin ? to : (input_end > from + margin ? input_end - margin : from);
  std::uint32_t q = from;
  for (; q < safe; ++q) {
    const std::uint64_t v = load64(origin + q);
    const auto low = static_cast<std::uint32_t>(v);
    const std::uint32_t next_byte = low << (rel_bits - 16) & 0xFFu << rel_bits;
    const std::uint32_t hashed = tail_hash(static_cast<std::uint32_t>(v >> 24) & 0xFFFFu) << (rel_bits + 8);
    place(low & 0xFFFFu, (q - lo) | next_byte | hashed);
  }
  for (; q < to; ++q) place(key_at(origin + q), (q - lo) | tail_bytes(origin + q, s.end) << rel_bits);
  if (c.split != pair_count) table[c.split] = static_cast<std::uint16_t>(c.split_cursor);
}

void build_sorted(Finder& s, std::uint32_t lo, std::uint32_t hi) {
  Finder& f = s;
  std::uint16_t* const table = starts(s);
  std::uint32_t big = pair_count;
  std::uint32_t kept = 0;
  std::uint32_t from = lo;
  if (f.sorted != 0 && f.sorted_lo <= lo && lo < f.sorted_hi && f.sorted_hi <= hi) {
    kept = keep_from(s, lo, big);
    from = f.sorted_hi;
  } else {
    std::memset(table, 0, pair_count * sizeof(std::uint16_t));
  }
  count_block(s, from, hi, big);
  Cursors c = spread_runs(s, lo, hi - lo, kept, big);
  place_block(s, lo, from, hi, c);
  // Each slot holds the end of its pair's run: the start of the next one's.
  std::memmove(table + 1, table, (pair_count - 1) * sizeof(std::uint16_t));
  table[0] = 0;
  f.high_from = c.high_from;
  f.sorted_lo = lo;
  f.sorted_hi = hi;
  f.share_scale = 0xFFFFFFFFu / (hi - lo);
  f.valid_from = lo;
}

// The word tests of the walk, 16 or 32 words at a time: bit k of
// hits() stands for the word at words + k, set when it agrees with want
// under mask.
#if defined(__SSE2__)
struct Sse2Words {
  static constexpr std::uint32_t width = 16;
  static inline std::uint32_t hits(const std::uint32_t* words, std::uint32_t want, std::uint32_t mask) {
    const __m128i want4 = _mm_set1_epi32(static_cast<int>(want & mask));
    const __m128i mask4 = _mm_set1_epi32(static_cast<int>(mask));
    std::uint32_t found = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * part));
      const __m128i h = _mm_cmpeq_epi32(_mm_and_si128(v, mask4), want4);
      found |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(h))) << (4 * part);
    }
    return found;
  }
};
#endif

#if defined(KORVOX_AVX2_WALK)
struct Avx2Words {
  static constexpr std::uint32_t width = 32;
  __attribute__((target("avx2"))) static inline std::uint32_t hits(const std::uint32_t* words, std::uint32_t want,
                                                                  std::uint32_t mask) {
    const __m256i want8 = _mm256_set1_epi32(static_cast<int>(want & mask));
    const __m256i mask8 = _mm256_set1_epi32(static_cast<int>(mask));
    std::uint32_t found = 0;
    for (int part = 0; part < 4; ++part) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * part));
      const __m256i h = _mm256_cmpeq_epi32(_mm256_and_si256(v, mask8), want8);
      found |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(h))) << (8 * part);
    }
    return found;
  }
};
#endif

#if defined(__SSE2__)
using BaseWords = Sse2Words;
#else
struct BaseWords {
  static constexpr std::uint32_t width = 1;
  static KORVOX_INLINE std::uint32_t hits(const std::uint32_t* words, std::uint32_t want, std::uint32_t mask) {
    return ((words[0] ^ want) & mask) == 0 ? 1u : 0u;
  }
};
#endif

// Words within which a lookup in a run halves from the middle.
constexpr std::uint32_t near_words = 512;

// Failed candidates after which the walk looks for a sparser run to walk.
constexpr std::uint32_t heavy_hits = 4;

template <class Words>
inline Match walk_sorted(Finder& s, Walk& w, std::uint32_t max_offset) {
  const std::uint32_t* run = sorted(s);
  const std::uint32_t pair = key_at(w.p);
  const std::uint32_t lo = s.sorted_lo;
  const std::uint32_t first_index = run_start(s, pair);
  const std::uint32_t run_end = pair + 1 < pair_count ? run_start(s, pair + 1) : s.sorted_hi - lo;

  // The candidates: [first, top), examined from top - 1 down.
  // p's own position is in the run, at about the share of the sorted
  // positions below it.
  const std::uint32_t run_size = run_end - first_index;
  const std::uint64_t share = std::uint64_t{w.here - lo} * s.share_scale >> 16;  // of 65,536
  const auto guess = static_cast<std::uint32_t>(run_size * share >> 16);
  const std::uint32_t top = lower_index_from(run, first_index, run_end, w.here - lo,
                                             first_index + (guess < run_size ? guess : run_size - 1));
  std::uint32_t first = top - first_index > probe_budget ? top - probe_budget : first_index;
  // The other lookups of a position in a run, [from, to) of the run at
  // [run_from, run_to), start from its share of the sorted positions too
  // when the words to search are many: a search from the middle of a long
  // run misses the cache at every step, where in a few cache lines halving
  // takes fewer steps.
  const std::uint32_t share_scale = s.share_scale;
  const auto lower_index_at_share = [&](std::uint32_t run_from, std::uint32_t run_to, std::uint32_t from,
                                        std::uint32_t to, std::uint32_t rel) {
    if (to - from <= near_words) return lower_index(run, from, to, rel);
    const std::uint64_t rel_share = std::uint64_t{rel} * share_scale >> 16;
    const auto at = run_from + static_cast<std::uint32_t>((run_to - run_from) * rel_share >> 16);
    return lower_index_from(run, from, to, rel, at < from ? from : (at >= to ? to - 1 : at));
  };
  const std::uint32_t lowest = w.here > max_offset ? w.here - max_offset : 1;
  // The walk ends at the first candidate that has left the window, when
  // one lies in reach: the highest below the window's first position, if
  // it is no farther than max_offset. Otherwise max_offset bounds the walk.
  const std::uint32_t window_from = s.insert_number - window_slots + 1;
  if (s.insert_number > window_slots + lo && window_from > lowest) {
    const std::uint32_t rel = window_from - lo;
    if (first < top && (run[first] & rel_mask) < rel) {
      const std::uint32_t cut = lower_index_at_share(first_index, run_end, first, top, rel);
      first = lowest > lo && cut > first && (run[cut - 1] & rel_mask) < lowest - lo ? cut : cut - 1;
    }
  } else if (lowest > lo) {
    const std::uint32_t rel = lowest - lo;
    if (first < top && (run[first] & rel_mask) < rel)
      first = lower_index_at_share(first_index, run_end, first, top, rel);
  }
  s.examined += top - first;

  std::uint32_t i = top;
  // Until the best is two bytes long every candidate counts, or until a
  // candidate of two bytes has been turned down: as a match of two bytes
  // costs no less farther back, from then on those that agree with p in
  // the byte after the pair are the ones that count (max_length is above
  // two then), as they do with a best of two.
  const std::uint32_t key = tail_bytes(w.p, w.p + w.max_length) << rel_bits;
  while (i > first && w.best.length < 2) {
    const std::uint32_t v = run[--i];
    const std::uint32_t q = lo + (v & rel_mask);
    if (w.examine(q)) return w.best;
    if (w.best.length < 2 && ((v ^ key) & 0xFFu << rel_bits) != 0 && w.here - q != w.last_offset) break;
  }
  if (i == first) return w.best;

  // From here on the candidates are the pair's positions in [low, cursor),
  // and one counts only when it agrees with p up to and including the byte
  // at the best length, or sits at the repeat offset. The candidate at the
  // repeat offset is taken out and examined on its own, between those above
  // it and those below, so that the others are told by their words alone.
  const std::uint32_t low = lo + (run[first] & rel_mask);
  const std::uint32_t cursor = i < top ? lo + (run[i] & rel_mask) : w.here;
  std::uint32_t repeat = w.last_offset < w.here ? w.here - w.last_offset : 0;
  if (repeat < low || repeat >= cursor || key_at(w.origin + repeat) != pair) repeat = 0;

  // The run walked is the pair's own (shift 0) or that of the pair shift
  // bytes into p, which holds every candidate's position plus shift that
  // agrees with p there. A candidate longer than the best agrees with p
  // through the byte at the best length: so, when shift + 2 is within the
  // best length, at the pair shift bytes in and the byte after it, and when
  // shift + 4 is, in the two hashed bytes too. When the candidates of the
  // query's pair mostly share a long prefix with p and fail at its end, the
  // walk moves to the run of the pair four bytes before the best length (two
  // with a best of three or four bytes), which finds the few that go on. A
  // candidate found there is checked for the query's pair.
  std::uint32_t shift = 0;
  const std::uint32_t* walked = run + first_index;  // indexes below are into the walked run
  std::uint32_t walked_size = run_end - first_index;
  std::uint32_t want = key;
  std::uint32_t mask = 0;
  const auto tighten = [&] {
    mask = (w.best.length >= shift + tail_covered ? 0x7FFFu : 0xFFu) << rel_bits;
  };
  tighten();
  const std::uint8_t* const origin_lo = w.origin + lo;

  // The candidates above the one at the repeat offset, if there is one,
  // then it, then those below: the candidates at positions from and above
  // whose words lie at [a, b) in the walked run.
  std::uint32_t from = low;
  std::uint32_t a = first - first_index;
  std::uint32_t b = i - first_index;
  std::uint32_t repeat_at = 0;
  if (repeat != 0) {
    repeat_at = lower_index_near_top(walked, a, b, repeat - lo);
    from = repeat + 1;
    a = repeat_at + 1;
  }
  for (;;) {
    std::uint32_t failed = 0;    // candidates passed since the best last changed
    std::uint32_t scan_top = b;  // where the walk stood then
    bool may_shift = true;
    while (b > a) {
      std::uint32_t base = b - Words::width;
      std::uint32_t found = 0;
      while (b - a >= Words::width) {
        found = Words::hits(walked + base, want, mask);
        b = base;
        if (found != 0) break;
        base -= Words::width;
      }
      if (found == 0) {
        if (b == a) break;
        // The last words, with those below them read but not counted: the
        // sorted words lie above the table of run starts in the work memory.
        base = b - Words::width;
        found = Words::hits(walked + static_cast<std::ptrdiff_t>(b) - Words::width, want, mask) &
                ~0u << (Words::width - (b - a));
        b = a;
      }
      // The words that count, highest first, until one changes the best.
      while (found != 0) {
        const auto k = static_cast<std::uint32_t>(31 - __builtin_clz(found));
        found ^= 1u << k;
        const std::uint32_t q = (walked[base + k] & rel_mask) - shift;
        const std::uint8_t* cand = origin_lo + q;
        if ((shift == 0 || key_at(cand) == pair) && w.may_improve(cand)) {
          const Match before = w.best;
          if (w.examine(lo + q)) return w.best;
          if (w.best.offset != before.offset || w.best.length != before.length) {
            tighten();
            b = base + k;
            failed = 0;
            scan_top = b;
            may_shift = true;
            break;
          }
        }
        if (++failed < heavy_hits || !may_shift) continue;
        may_shift = false;
        const std::uint32_t next_shift = w.best.length >= 5 ? w.best.length - 4 : w.best.length - 2;
        if (w.best.length < 3 || next_shift == shift || w.here + next_shift > s.sorted_hi) continue;
        // Moves when the other run is shorter over the candidates left,
        // [from, lo + q), by more than the passed words would cost here.
        const std::uint32_t next_pair = key_at(w.p + next_shift);
        const std::uint32_t start = run_start(s, next_pair);
        const std::uint32_t end =
            next_pair + 1 < pair_count ? run_start(s, next_pair + 1) : s.sorted_hi - lo;
        const std::uint32_t nb = lower_index_at_share(start, end, start, end, q + next_shift);
        const std::uint32_t na = lower_index_at_share(start, end, start, nb, from + next_shift - lo);
        const std::uint32_t left = base + k - a;
        const std::uint64_t scanned = scan_top - base - k;
        if (std::uint64_t{nb - na} * scanned > std::uint64_t{left} * (scanned + 16 * failed)) continue;
        shift = next_shift;
        walked = run + start;
        walked_size = end - start;
        a = na - start;
        b = nb - start;
        want = tail_bytes(w.p + shift, w.p + w.max_length) << rel_bits;
        tighten();
        failed = 0;
        scan_top = b;
        break;
      }
    }
    if (repeat == 0) return w.best;
    if (w.examine(repeat)) return w.best;
    // The repeat rule may have shortened the best below what the shifted
    // run covers: then the walk goes back to the pair's own.
    if (shift != 0 && w.best.length < shift + 2) {
      shift = 0;
      walked = run + first_index;
      walked_size = run_end - first_index;
      want = key;
    }
    tighten();
    if (shift == 0) {
      b = repeat_at;
      a = first - first_index;
    } else {
      b = lower_index(walked, 0, walked_size, repeat + shift - lo);
      a = lower_index(walked, 0, b, low + shift - lo);
    }
    from = low;
    repeat = 0;
  }
}

#if defined(KORVOX_AVX2_WALK)
__attribute__((flatten, target("avx2"))) Match walk_sorted_avx2(Finder& s, Walk& w, std::uint32_t max_offset) {
  return walk_sorted<Avx2Words>(s, w, max_offset);
}

// Whether the processor has AVX2 and the system saves its registers.
bool avx2_usable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6u) != 6u) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}
#endif

// The walk's parts want to share one frame and registers.
__attribute__((flatten, noinline)) Match walk_sorted_base(Finder& s, Walk& w, std::uint32_t max_offset) {
  return walk_sorted<BaseWords>(s, w, max_offset);
}

Match sorted_walk(Finder& s, Walk& w, std::uint32_t max_offset) {
#if defined(KORVOX_AVX2_WALK)
  if (s.wide == 1) return walk_sorted_avx2(s, w, max_offset);
#endif
  return walk_sorted_base(s, w, max_offset);
}

// --- Choosing the layout ----------------------------------------------------

// Rebuilds the ring and heads from the input for the positions before
// insert_number that a later query can reach.
void build_chain(Finder& s) {
  clear_heads(s);
  s.chain[0] = 0;
  const std::uint32_t target = s.insert_number;
  const std::uint32_t from = target > window_slots ? target - window_slots : 1;
  s.insert_number = from;
  s.insert_ptr = s.pos_origin + from;
  s.window_base = from > 1 ? window_slots * ((from - 1) / window_slots) : 0;
  enter_positions(s, s.pos_origin + target);
  s.valid_from = from;
  s.sorted = 0;
}

void sort_from(Finder& s, std::uint32_t here) {
  const std::uint32_t lo = here > sorted_margin + match_limit ? here - sorted_margin - match_limit : 1;
  // Positions up to the input's length less one have a pair.
  const auto pairs_end = static_cast<std::uint32_t>(s.end - s.pos_origin) - 1;
  const std::uint32_t hi = pairs_end - lo < sorted_capacity ? pairs_end : lo + sorted_capacity;
  build_sorted(s, lo, hi);
  s.sorted = 1;
#if defined(KORVOX_AVX2_WALK)
  if (s.wide == 0) s.wide = avx2_usable() ? 1u : 2u;
#endif
}

// Whether the stretch ahead of here looks structured: whether more than
// three eighths of the pairs in some 2,048 positions sampled from it (in
// sixteen pieces spread over a window's length) were seen before in the
// sample. Text, markup, records and code come to about half or more,
// compressed or random data to a quarter at most. The chain layout's
// spare work memory beyond the heads holds a bit for each pair.

bool structured_ahead(Finder& s, std::uint32_t here) {
  std::uint8_t* const seen = reinterpret_cast<std::uint8_t*>(s.chain) + work::seen_offset;
  std::memset(seen, 0, work::seen_bytes);
  const auto pairs_end = static_cast<std::uint32_t>(s.end - s.pos_origin) - 1;
  constexpr std::uint32_t pieces = 16;
  constexpr std::uint32_t piece = 128;
  const std::uint32_t span = pairs_end - here < window_slots ? pairs_end - here : window_slots;
  std::uint32_t repeats = 0;
  std::uint32_t sampled = 0;
  for (std::uint32_t k = 0; k < pieces; ++k) {
    const std::uint32_t from =
        here + (span <= pieces * piece ? k * piece : static_cast<std::uint32_t>(std::uint64_t{span} * k / pieces));
    if (from >= pairs_end) break;
    const std::uint32_t to = pairs_end - from > piece ? from + piece : pairs_end;
    for (std::uint32_t q = from; q < to; ++q) {
      const std::uint32_t key = load16(s.pos_origin + q);
      const auto bit = static_cast<std::uint8_t>(1u << (key & 7));
      repeats += (seen[key >> 3] & bit) != 0 ? 1u : 0u;
      seen[key >> 3] = static_cast<std::uint8_t>(seen[key >> 3] | bit);
    }
    sampled += to - from;
  }
  return 8 * repeats > 3 * sampled;
}

// Whether a sort at here would serve a stretch of at least a quarter of
// the positions it sorts.
bool worth_sorting(const Finder& s, std::uint32_t here) {
  const std::uint32_t lo = here > sorted_margin + match_limit ? here - sorted_margin - match_limit : 1;
  const auto pairs_end = static_cast<std::uint32_t>(s.end - s.pos_origin) - 1;
  const std::uint32_t hi = pairs_end - lo < sorted_capacity ? pairs_end : lo + sorted_capacity;
  return here < hi && 4 * (hi - here) >= hi - lo;
}

// Called at the start of every query once the period has run out.
void weigh_layout(Finder& s, std::uint32_t here) {
  Finder& f = s;
  // The last position has no pair: nothing is left to find.
  if (here + 1 >= static_cast<std::uint32_t>(f.end - s.pos_origin) - 1) {
    f.period_end = ~0u;
    return;
  }
  const std::uint32_t passed = here > f.period_start ? here - f.period_start : 1;
  const std::uint32_t rate = f.examined / passed;
  if (f.sorted != 0) {
    if (rate < chain_below) {
      build_chain(s);
    } else {
      sort_from(s, here);
    }
  } else if (rate > sort_above) {
    sort_from(s, here);
  } else if (rate > sort_structured_above && here >= f.sample_from && worth_sorting(s, here)) {
    if (structured_ahead(s, here)) {
      sort_from(s, here);
    } else {
      f.sample_from = here + unstructured_stretch;  // data like this tends to go on for a while
    }
  }
  f.examined = 0;
  f.period_start = here;
  f.period_end = f.sorted != 0 ? f.sorted_hi : here + chain_period;
}

// Moves the entered positions on to p: in the chain layout they go into the
// tables, in the sorted layout (which holds them already) only the count.
KORVOX_INLINE void enter_up_to(Finder& s, const std::uint8_t* p) {
  if (s.insert_ptr >= p) return;
  if (s.sorted == 0) {
    // A single position with its tail, short of the ring's end, as the
    // driver's look-ahead queries mostly ask for: entered as
    // enter_positions would, without its setup.
    const std::uint8_t* at = s.insert_ptr;
    const std::uint32_t x = s.insert_number;
    const std::uint32_t base = s.window_base;
    if (p - at == 1 && room_at(s, at) > 3 && x - base < window_slots) {
      const std::uint32_t four = load32(at);
      std::uint32_t& head = s.heads[four & 0xFFFFu];
      s.chain[x - base] = ring_word(x - head, four);
      head = x;
      s.insert_number = x + 1;
      s.insert_ptr = p;
      return;
    }
    enter_positions(s, p);
    return;
  }
  s.insert_number += static_cast<std::uint32_t>(p - s.insert_ptr);
  s.insert_ptr = p;
  s.window_base = window_slots * ((s.insert_number - 1) / window_slots);
}

}  // namespace

void finder_init(Finder& s, void* work, const std::uint8_t* source, const std::uint8_t* end) {
  auto* base = static_cast<std::uint8_t*>(work);
  s = Finder{};
  s.chain = reinterpret_cast<std::uint32_t*>(base + work::ring_offset);
  s.heads = reinterpret_cast<std::uint32_t*>(base + work::heads_offset);
  clear_heads(s);
  s.insert_ptr = source;
  s.insert_number = 1;
  s.window_base = 0;
  s.chain[0] = 0;
  s.pos_origin = source - 1;
  s.end = end;
  s.period_end = first_period;
}

Match find_match(Finder& s, const std::uint8_t* p, QueryLimits limits, std::uint32_t last_offset) {
  const auto here = static_cast<std::uint32_t>(p - s.pos_origin);
  if (here >= s.period_end) {
    enter_up_to(s, p);
    weigh_layout(s, here);
  }
  enter_up_to(s, p);

  const std::uint32_t max_offset = limits.max_offset;
  const std::uint32_t max_length = limits.max_length;
  if (max_length <= 1) return {0, 0};

  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  if (s.sorted == 0 && lowest >= s.valid_from) {
    prefetch_ahead(s, p);
    return chain_walk(s, p, here, max_offset, max_length, last_offset);
  }
  Walk w{p, s.pos_origin, here, max_length, last_offset};
  if (lowest < s.valid_from) return scan_walk(s, w, max_offset);
  if (here >= s.sorted_hi) return scan_walk(s, w, max_offset);
  return sorted_walk(s, w, max_offset);
}

namespace {

// The last index from index on (exclusive) up to which the lean loop below
// may run: the chain layout, positions entered up to p exactly, no weighing
// due, tails in for every candidate and room ahead for the prefetch.
KORVOX_INLINE std::uint32_t lean_stop(Finder& s, const std::uint8_t* p, std::uint32_t index,
                                      std::uint32_t stop, std::uint32_t length) {
  const Finder& f = s;
  if (f.sorted != 0) return index;
  enter_up_to(s, p);  // as the query would
  if (s.insert_ptr != p) return index;
  const std::uint32_t lowest = index > match_limit ? index + 1 - match_limit : 1;
  if (lowest < f.valid_from) return index;
  std::uint32_t last = stop;
  if (f.period_end - 1 < last) last = f.period_end - 1;  // the query at index is due to weigh at period_end - 1
  if (length < far_ahead + 2) return index;
  if (length - far_ahead - 2 < last) last = length - far_ahead - 2;
  return last > index ? last : index;
}

// Queries the bytes at index up to last while nothing can be found. A query in the chain layout right behind the positions entered,
// with the empty match as its best, only needs the candidates that the empty
// match does not outweigh: length 2 below class_far, length 3 below
// class_very_far, the repeat offset and any that may be longer. Their tails
// tell them apart, and the walk, the window and the entering of the position
// are done here with every bound in a register; a query that meets such a
// candidate is answered by chain_walk. Its heads entry is the one that
// entering the position updates. Candidates never leave the window here:
// entered positions end right before the query, and the window reaches
// window_slots - match_limit beyond the farthest offset. True when a match
// was found at index (in m).
KORVOX_INLINE bool lean_run(Finder& s, const std::uint8_t*& at, const std::uint8_t* last, std::uint32_t length,
                            std::uint32_t last_offset, Match& m) {
  std::uint32_t* const ring = s.chain;
  std::uint32_t* const heads = s.heads;
  const std::uint8_t* const origin = s.pos_origin;
  std::uint32_t base = s.window_base;
  const std::uint8_t* p = at;
  bool found = false;
  for (; p < last; ++p) {
    __builtin_prefetch(heads + load16(p + far_ahead));
    const auto x = static_cast<std::uint32_t>(p - origin);  // p's position: the first not entered
    const std::uint32_t four = load32(p);
    std::uint32_t& head = heads[four & 0xFFFFu];
    const std::uint32_t newest = head;
    const std::uint32_t lowest = x > match_limit + 1 ? x - match_limit : 1;
    if (newest >= lowest) {
      const std::uint32_t key = tail_of(four);
      std::uint32_t q = newest;
      std::uint32_t count = 0;
      bool weigh = false;
      do {
        ++count;
        const std::uint32_t word = ring[ring_slot(q, base)];
        const std::uint32_t offset = x - q;
        if (offset < taken_below((word >> link_bits) ^ key) || offset == last_offset) {
          weigh = true;
          break;
        }
        const std::uint32_t back = word & link_mask;
        if (back == 0) break;
        q -= back;
      } while (count < probe_budget && q >= lowest);
      if (weigh) {
        s.insert_number = x;
        s.window_base = base;
        s.insert_ptr = p;
        const std::uint32_t index = x - 1;
        const QueryLimits limits = query_limits(index, length - index);
        m = chain_walk(s, p, x, limits.max_offset, limits.max_length, last_offset);
        if (m.length >= 2) {
          found = true;
          break;
        }
      } else {
        s.examined += count;
      }
    }
    ring[x - base] = ring_word(x - newest, four);
    head = x;
    if (x + 1 - base > window_slots) base = x;
  }
  s.insert_number = static_cast<std::uint32_t>(p - origin);
  s.window_base = base;
  s.insert_ptr = p;
  at = p;
  return found;
}

}  // namespace

Stretch unmatched_stretch(Finder& s, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                          std::uint32_t length, std::uint32_t last_offset) {
  const std::uint32_t from = index;
  while (index < stop) {
    const std::uint32_t last = lean_stop(s, p, index, stop, length);
    if (last > index) {
      const std::uint8_t* const run_from = p;
      Match m{0, 0};
      const bool found = lean_run(s, p, p + (last - index), length, last_offset, m);
      index += static_cast<std::uint32_t>(p - run_from);
      if (found) return {index - from, m};
      continue;
    }
    const Match m = find_match(s, p, query_limits(index, length - index), last_offset);
    if (m.length >= 2) return {index - from, m};
    ++index;
    ++p;
  }
  return {index - from, {0, 0}};
}

}  // namespace korvox
