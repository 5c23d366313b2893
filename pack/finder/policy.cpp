// SPDX-License-Identifier: MIT
// The layout policy.
//
// Sorting costs more than entering the positions (a whole window at the
// first sort, a block at each one after), which pays only where queries
// walk long runs. The finder therefore weighs the candidates it examined
// against the positions it passed, period by period, and moves between the
// two layouts, rebuilding the one it moves to from the input itself. The
// choice changes only the speed: every layout gives every query the same
// answer.
#include "policy.h"

#include "chain.h"
#include "sorted_layout.h"
#include "sorted_walk.h"
#include "work_memory.h"

#include <cstring>

namespace korvox::finder {

namespace {

// The period over which the chain mode weighs its work, and the candidates
// per position above which sorting pays, below which it stops paying.
constexpr std::uint32_t chain_period = 8192;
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
// The sample of the data ahead: pieces of piece_positions positions spread
// over a window's length, structured when more than structured_eighths
// eighths of their pairs were seen before in the sample.
constexpr std::uint32_t sample_pieces = 16;
constexpr std::uint32_t piece_positions = 128;
constexpr std::uint32_t structured_eighths = 3;
// A sort pays for itself only when it serves a stretch of at least this
// share (one in sort_serves_one_in) of the positions it sorts.
constexpr std::uint32_t sort_serves_one_in = 4;

struct SortRange {
  std::uint32_t lo, hi;
};

// What a sort at here covers: the window behind it and the look-back margin,
// then as far ahead as the layout holds (positions before the input's last
// have a pair).
SortRange sort_range(const Finder& s, std::uint32_t here) {
  const std::uint32_t lo = here > sorted_margin + match_limit ? here - sorted_margin - match_limit : 1;
  const auto pairs_end = static_cast<std::uint32_t>(s.end - s.pos_origin) - 1;
  return {lo, pairs_end - lo < sorted_capacity ? pairs_end : lo + sorted_capacity};
}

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
  s.layout = Layout::chain;
}

void sort_from(Finder& s, std::uint32_t here) {
  const SortRange r = sort_range(s, here);
  build_sorted(s, r.lo, r.hi);
  s.layout = Layout::sorted;
  if (s.word_tests == WordTests::unknown) choose_word_tests(s);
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
  constexpr std::uint32_t pieces = sample_pieces;
  constexpr std::uint32_t piece = piece_positions;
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
  return 8 * repeats > structured_eighths * sampled;
}

// Whether a sort at here would serve a stretch of at least a quarter of
// the positions it sorts.
bool worth_sorting(const Finder& s, std::uint32_t here) {
  const SortRange r = sort_range(s, here);
  return here < r.hi && sort_serves_one_in * (r.hi - here) >= r.hi - r.lo;
}

}  // namespace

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
  if (f.layout == Layout::sorted) {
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
  f.period_end = f.layout == Layout::sorted ? f.sorted_hi : here + chain_period;
}

}  // namespace korvox::finder
