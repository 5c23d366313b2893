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

template <class Words>
inline Match sorted_walk_using(Finder& s, Walk& w, std::uint32_t max_offset) {
  const std::uint32_t* run = sorted_words(s);
  const std::uint32_t pair = pair_word(w.p);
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
  if (repeat < low || repeat >= cursor || pair_word(w.origin + repeat) != pair) repeat = 0;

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
        if ((shift == 0 || pair_word(cand) == pair) && w.may_improve(cand)) {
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
        if (++failed < failures_before_shift || !may_shift) continue;
        may_shift = false;
        const std::uint32_t next_shift = w.best.length >= 5 ? w.best.length - 4 : w.best.length - 2;
        if (w.best.length < 3 || next_shift == shift || w.here + next_shift > s.sorted_hi) continue;
        // Moves when the other run is shorter over the candidates left,
        // [from, lo + q), by more than the passed words would cost here.
        const std::uint32_t next_pair = pair_word(w.p + next_shift);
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

// Asks the processor for the widest word tests it runs: once per finder,
// at its first sorted walk.
void choose_word_tests(Finder& s);

// The query's walk in the sorted layout, with the word tests chosen.
Match sorted_walk(Finder& s, Walk& w, std::uint32_t max_offset);

}  // namespace korvox::finder
