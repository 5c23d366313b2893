// SPDX-License-Identifier: MIT
// The walk over a pair's run in the sorted layout.
//
// On text the candidates of a pair are many and, once the best is long,
// most of them share that long prefix with the query and fail only at its
// end, which no word of the pair's own run can tell. But a candidate that
// goes on agrees with the query at every pair up to the best length, so
// the run of the pair some bytes further into the query holds it too,
// shifted by as many positions; the walk moves to such a run when too many
// candidates of its own fail, and that run's words then test the bytes
// just before and at the best length. The words are tested 32 at a time
// with AVX2 where the processor has it, 16 with SSE2 elsewhere, one at a
// time on targets without either.
//
// The walk is a template over its word tests, instantiated once for the
// tests every build has (sorted_walk.cpp) and once with AVX2
// (sorted_walk_avx2.cpp); sorted_walk() picks one by what the processor has.
#pragma once

#include "finder.h"
#include "sorted_layout.h"
#include "walk.h"

#include <cstdint>

namespace korvox::finder {

// Words within which a lookup in a run halves from the middle.
constexpr std::uint32_t near_words = 512;

// Failed candidates after which the walk looks for a sparser run to walk.
constexpr std::uint32_t failures_before_shift = 4;

// The query's pair and its run in the sorted words.
struct PairRun {
  const std::uint32_t* run;   // the sorted words of every pair
  std::uint32_t lo;           // the sorted positions' lowest: a word holds its position less lo
  std::uint32_t share_scale;  // as Finder::share_scale
  std::uint32_t pair;
  std::uint32_t first_index, run_end;  // the pair's run: [first_index, run_end)
};

KORVOX_INLINE PairRun pair_run(Finder& s, std::uint32_t pair) {
  const std::uint32_t first_index = run_start(s, pair);
  const std::uint32_t run_end = pair + 1 < pair_count ? run_start(s, pair + 1) : s.sorted_hi - s.sorted_lo;
  return {sorted_words(s), s.sorted_lo, s.share_scale, pair, first_index, run_end};
}

// The first index in [from, to) of the run [run_from, run_to) whose
// position is at least rel. When the words to search are many the lookup
// starts from rel's share of the sorted positions: a search from the middle
// of a long run misses the cache at every step, where in a few cache lines
// halving takes fewer steps.
KORVOX_INLINE std::uint32_t lower_index_at_share(const PairRun& r, std::uint32_t run_from, std::uint32_t run_to,
                                                 std::uint32_t from, std::uint32_t to, std::uint32_t rel) {
  if (to - from <= near_words) return lower_index(r.run, from, to, rel);
  const std::uint64_t rel_share = std::uint64_t{rel} * r.share_scale >> 16;
  const auto at = run_from + static_cast<std::uint32_t>((run_to - run_from) * rel_share >> 16);
  return lower_index_from(r.run, from, to, rel, at < from ? from : (at >= to ? to - 1 : at));
}

// The index in the pair's run just above the query's own position, found
// from its share of the sorted positions.
KORVOX_INLINE std::uint32_t candidates_top(const PairRun& r, std::uint32_t here) {
  const std::uint32_t run_size = r.run_end - r.first_index;
  const std::uint64_t share = std::uint64_t{here - r.lo} * r.share_scale >> 16;  // of 65,536
  const auto guess = static_cast<std::uint32_t>(run_size * share >> 16);
  return lower_index_from(r.run, r.first_index, r.run_end, here - r.lo,
                          r.first_index + (guess < run_size ? guess : run_size - 1));
}

// The cut of the candidates [first, top) at the window: first moves up
// past the probe budget, then past the candidates the walk cannot take.
// The walk ends at the first candidate that has left the window, when one
// lies in reach: the highest below the window's first position, if it is no
// farther than max_offset. Otherwise max_offset bounds the walk.
KORVOX_INLINE std::uint32_t candidates_first(const Finder& s, const PairRun& r, std::uint32_t top, std::uint32_t here,
                                             std::uint32_t max_offset) {
  std::uint32_t first = top - r.first_index > probe_budget ? top - probe_budget : r.first_index;
  const std::uint32_t lo = r.lo;
  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  const std::uint32_t window_from = s.insert_number - window_slots + 1;
  if (s.insert_number > window_slots + lo && window_from > lowest) {
    const std::uint32_t rel = window_from - lo;
    if (first < top && (r.run[first] & rel_mask) < rel) {
      const std::uint32_t cut = lower_index_at_share(r, r.first_index, r.run_end, first, top, rel);
      first = lowest > lo && cut > first && (r.run[cut - 1] & rel_mask) < lowest - lo ? cut : cut - 1;
    }
  } else if (lowest > lo) {
    const std::uint32_t rel = lowest - lo;
    if (first < top && (r.run[first] & rel_mask) < rel)
      first = lower_index_at_share(r, r.first_index, r.run_end, first, top, rel);
  }
  return first;
}

// The two-byte pre-scan over the candidates below i, down to first. Until
// the best is two bytes long every candidate counts, or until a candidate
// of two bytes has been turned down: as a match of two bytes costs no less
// farther back, from then on those that agree with p in the byte after the
// pair are the ones that count (max_length is above two then), as they do
// with a best of two. True when the search is over; else i is where the
// word walk goes on.
KORVOX_INLINE bool pre_scan(const PairRun& r, Walk& w, std::uint32_t first, std::uint32_t& i, std::uint32_t key) {
  while (i > first && w.best.length < 2) {
    const std::uint32_t v = r.run[--i];
    const std::uint32_t q = r.lo + (v & rel_mask);
    if (w.examine(q)) return true;
    if (w.best.length < 2 && ((v ^ key) & 0xFFu << rel_bits) != 0 && w.here - q != w.last_offset) break;
  }
  return i == first;
}

// Where the word walk stands. The run walked is the pair's own (shift 0)
// or that of the pair shift bytes into p, which holds every candidate's
// position plus shift that agrees with p there. A candidate longer than
// the best agrees with p through the byte at the best length: so, when
// shift + 2 is within the best length, at the pair shift bytes in and the
// byte after it, and when shift + 4 is, in the two hashed bytes too. The
// candidates left are those at positions from and above whose words lie at
// [a, b) in the walked run.
struct RunCursor {
  const std::uint32_t* walked;  // the walked run's words; a, b and the indexes below are into it
  std::uint32_t walked_size;
  std::uint32_t shift;
  std::uint32_t want, mask;  // a word counts when its tail bits under mask are want's
  std::uint32_t from;
  std::uint32_t a, b;
};

KORVOX_INLINE void tighten(RunCursor& c, const Walk& w) {
  c.mask = (w.best.length >= c.shift + tail_covered ? 0x7FFFu : 0xFFu) << rel_bits;
}

// The word walk's count of candidates passed since the best last changed,
// which decides when it looks for a shifted run.
struct Failures {
  std::uint32_t failed;
  std::uint32_t scan_top;  // where the walk stood when the best last changed
  bool may_shift;
};

// Moves the walk to the run of the pair four bytes before the best length
// (two with a best of three or four bytes), when that run is shorter over
// the candidates left, [from, lo + q), by more than the passed words would
// cost here. at is the index of the candidate at q just failed. True when
// it moved.
KORVOX_INLINE bool move_to_shifted_run(Finder& s, const PairRun& r, const Walk& w, RunCursor& c, Failures& f,
                                       std::uint32_t q, std::uint32_t at) {
  const std::uint32_t next_shift = w.best.length >= 5 ? w.best.length - 4 : w.best.length - 2;
  if (w.best.length < 3 || next_shift == c.shift || w.here + next_shift > s.sorted_hi) return false;
  const PairRun next = pair_run(s, pair_word(w.p + next_shift));
  const std::uint32_t start = next.first_index, end = next.run_end;
  const std::uint32_t nb = lower_index_at_share(r, start, end, start, end, q + next_shift);
  const std::uint32_t na = lower_index_at_share(r, start, end, start, nb, c.from + next_shift - r.lo);
  const std::uint32_t left = at - c.a;
  const std::uint64_t scanned = f.scan_top - at;
  if (std::uint64_t{nb - na} * scanned > std::uint64_t{left} * (scanned + 16 * f.failed)) return false;
  c.shift = next_shift;
  c.walked = r.run + start;
  c.walked_size = end - start;
  c.a = na - start;
  c.b = nb - start;
  c.want = tail_bytes(w.p + c.shift, w.p + w.max_length) << rel_bits;
  tighten(c, w);
  f.failed = 0;
  f.scan_top = c.b;
  return true;
}

// The next words that count, Words::width at a time from b down: their
// hits, the block's first index in base; b moves below the block. 0 once
// the words are used up. The last words are read with those below them,
// not counted: the sorted words lie above the table of run starts in the
// work memory.
template <class Words>
KORVOX_INLINE std::uint32_t next_hits(RunCursor& c, std::uint32_t& base) {
  base = c.b - Words::width;
  while (c.b - c.a >= Words::width) {
    const std::uint32_t found = Words::hits(c.walked + base, c.want, c.mask);
    c.b = base;
    if (found != 0) return found;
    base -= Words::width;
  }
  if (c.b == c.a) return 0;
  base = c.b - Words::width;
  const std::uint32_t found = Words::hits(c.walked + static_cast<std::ptrdiff_t>(c.b) - Words::width, c.want, c.mask) &
                              ~0u << (Words::width - (c.b - c.a));
  c.b = c.a;
  return found;
}

// The walk over the cursor's words, highest first. A candidate that
// changes the best tightens the test and the walk goes on below it; too
// many failures in a row may move it to a shifted run. True when the
// search is over.
template <class Words>
KORVOX_INLINE bool walk_words(Finder& s, const PairRun& r, Walk& w, RunCursor& c) {
  const std::uint8_t* const origin_lo = w.origin + r.lo;
  Failures f{0, c.b, true};
  while (c.b > c.a) {
    std::uint32_t base;
    std::uint32_t found = next_hits<Words>(c, base);
    while (found != 0) {
      const auto k = static_cast<std::uint32_t>(31 - __builtin_clz(found));
      found ^= 1u << k;
      const std::uint32_t q = (c.walked[base + k] & rel_mask) - c.shift;
      const std::uint8_t* cand = origin_lo + q;
      if ((c.shift == 0 || pair_word(cand) == r.pair) && w.may_improve(cand)) {
        const Match before = w.best;
        if (w.examine(r.lo + q)) return true;
        if (w.best.offset != before.offset || w.best.length != before.length) {
          tighten(c, w);
          c.b = base + k;
          f = {0, c.b, true};
          break;
        }
      }
      if (++f.failed < failures_before_shift || !f.may_shift) continue;
      f.may_shift = false;
      if (move_to_shifted_run(s, r, w, c, f, q, base + k)) break;
    }
  }
  return false;
}

// After the candidate at the repeat offset: the walk goes on with those
// below it. The repeat rule may have shortened the best below what the
// shifted run covers: then the walk goes back to the pair's own.
KORVOX_INLINE void below_repeat(const PairRun& r, const Walk& w, RunCursor& c, std::uint32_t key,
                                std::uint32_t first, std::uint32_t repeat, std::uint32_t repeat_at,
                                std::uint32_t low) {
  if (c.shift != 0 && w.best.length < c.shift + 2) {
    c.shift = 0;
    c.walked = r.run + r.first_index;
    c.walked_size = r.run_end - r.first_index;
    c.want = key;
  }
  tighten(c, w);
  if (c.shift == 0) {
    c.b = repeat_at;
    c.a = first - r.first_index;
  } else {
    c.b = lower_index(c.walked, 0, c.walked_size, repeat + c.shift - r.lo);
    c.a = lower_index(c.walked, 0, c.b, low + c.shift - r.lo);
  }
  c.from = low;
}

// The walk in three phases: the candidate range cut at the window, the
// two-byte pre-scan, then the word walk with its moves to shifted runs.
template <class Words>
inline Match sorted_walk_using(Finder& s, Walk& w, std::uint32_t max_offset) {
  const PairRun r = pair_run(s, pair_word(w.p));
  // The candidates: [first, top), examined from top - 1 down. p's own
  // position is in the run, at about the share of the sorted positions
  // below it.
  const std::uint32_t top = candidates_top(r, w.here);
  const std::uint32_t first = candidates_first(s, r, top, w.here, max_offset);
  s.examined += top - first;

  std::uint32_t i = top;
  const std::uint32_t key = tail_bytes(w.p, w.p + w.max_length) << rel_bits;
  if (pre_scan(r, w, first, i, key)) return w.best;

  // From here on the candidates are the pair's positions in [low, cursor),
  // and one counts only when it agrees with p up to and including the byte
  // at the best length, or sits at the repeat offset. The candidate at the
  // repeat offset is taken out and examined on its own, between those above
  // it and those below, so that the others are told by their words alone.
  const std::uint32_t low = r.lo + (r.run[first] & rel_mask);
  const std::uint32_t cursor = i < top ? r.lo + (r.run[i] & rel_mask) : w.here;
  std::uint32_t repeat = w.last_offset < w.here ? w.here - w.last_offset : 0;
  if (repeat < low || repeat >= cursor || pair_word(w.origin + repeat) != r.pair) repeat = 0;

  RunCursor c{r.run + r.first_index, r.run_end - r.first_index, 0, key, 0, low, first - r.first_index,
              i - r.first_index};
  tighten(c, w);
  std::uint32_t repeat_at = 0;
  if (repeat != 0) {
    repeat_at = lower_index_near_top(c.walked, c.a, c.b, repeat - r.lo);
    c.from = repeat + 1;
    c.a = repeat_at + 1;
  }
  if (walk_words<Words>(s, r, w, c) || repeat == 0 || w.examine(repeat)) return w.best;
  below_repeat(r, w, c, key, first, repeat, repeat_at, low);
  walk_words<Words>(s, r, w, c);
  return w.best;
}

// Asks the processor for the widest word tests it runs: once per finder,
// at its first sorted walk.
void choose_word_tests(Finder& s);

// The query's walk in the sorted layout, with the word tests chosen.
Match sorted_walk(Finder& s, Walk& w, std::uint32_t max_offset);

}  // namespace korvox::finder
