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
// positions, sorted again when queries pass the block's end.
//
// Sorting costs about as much as entering the whole window, once per block,
// which pays only where queries walk long runs. The finder therefore weighs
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
#include "match.h"

#include "cost.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvox {
namespace {

// Byte offsets of the tables in the work memory, in the chain layout.
constexpr std::uint32_t heads_offset = 368664;

// The sorted layout, in words of the work memory: run starts of the 65,536
// pairs, 16 bits each (two a word), then the sorted positions.
constexpr std::uint32_t work_words = 655360 / 4;
constexpr std::uint32_t pair_count = 65536;
constexpr std::uint32_t start_words = pair_count / 2;
// A sorted word: the position less sorted_lo in the low bits, above them the
// byte after the pair and seven bits hashed from the bytes after that.
constexpr std::uint32_t rel_bits = 17;
constexpr std::uint32_t rel_mask = (1u << rel_bits) - 1;
constexpr std::uint32_t sorted_capacity = rel_mask;  // 131,071 positions
static_assert(start_words + sorted_capacity <= work_words, "the sorted layout must fit the work memory");
// Run starts are 17-bit numbers kept in 16 bits: they rise with the pair,
// so the 17th bit is set exactly from one pair on (FinderState::high_from).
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
  std::int32_t best_cost = 5;  // match_cost of the empty match
  const PackerState& s;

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
      const std::int32_t cost = match_cost(s, offset, length);
      const std::int32_t t = (2 * (cost - best_cost)) / 13;
      if (length > best.length + static_cast<std::uint32_t>(t)) {
        best = {offset, length};
        best_cost = cost;
        return false;
      }
    }
    if (offset == last_offset) {
      const std::int32_t cost = match_cost(s, offset, length);
      const std::int32_t u = (best_cost - cost) / 6;
      if (length + static_cast<std::uint32_t>(u) >= best.length) {
        best = {offset, length};
        best_cost = cost;
      }
    }
    return false;
  }
};

// --- The chain layout -------------------------------------------------------

KORVOX_INLINE std::uint32_t chain_slot(const PackerState& s, std::uint32_t q) {
  if (q + window_slots <= s.insert_number) return 0;
  if (q > s.window_base) return q - s.window_base;
  return q - s.window_base + window_slots;
}

KORVOX_INLINE void enter_position(PackerState& s) {
  const std::uint32_t slot = s.insert_number - s.window_base;
  std::uint32_t& head = s.heads[s.insert_ptr[0]][s.insert_ptr[1]];
  s.chain[slot] = head;
  head = s.insert_number;
  ++s.insert_number;
  ++s.insert_ptr;
  if (s.insert_number - s.window_base > window_slots) s.window_base = s.insert_number - 1;
}

void clear_heads(PackerState& s) {
  for (std::uint32_t r = 0; r < 256; ++r) std::memset(s.heads[r], 0, 256 * sizeof(std::uint32_t));
}

// Walks the pair's list through the ring. Returns false when a link it
// would need lies below what the ring describes.
Match chain_walk(PackerState& s, Walk& w, std::uint32_t max_offset) {
  std::uint32_t q = s.heads[w.p[0]][w.p[1]];
  // Look-ahead queries may have entered positions at or after p.
  while (q != 0 && q >= w.here) q = s.chain[chain_slot(s, q)];
  std::uint32_t budget = probe_budget;
  std::uint32_t examined = 0;
  while (q != 0 && w.here - q <= max_offset) {
    ++examined;
    if (w.examine(q)) break;
    q = s.chain[chain_slot(s, q)];
    if (--budget == 0) break;
  }
  s.finder.examined += examined;
  return w.best;
}

// --- The backward scan ------------------------------------------------------

// The pair's candidates found by reading the input backwards from p: for
// queries below what the tables describe.
Match scan_walk(PackerState& s, Walk& w, std::uint32_t max_offset) {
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

KORVOX_INLINE std::uint16_t* starts(PackerState& s) { return reinterpret_cast<std::uint16_t*>(s.chain); }
KORVOX_INLINE std::uint32_t* sorted(PackerState& s) { return s.chain + start_words; }

// Where the run of a pair starts, and so where the run before it ends.
KORVOX_INLINE std::uint32_t run_start(PackerState& s, std::uint32_t pair) {
  return starts(s)[pair] | (pair >= s.finder.high_from ? high_bit : 0u);
}

// What a sorted word keeps of the bytes after a position's pair: the byte
// right after it, and seven bits drawn from the hashed_tail bytes after
// that. A candidate that agrees with the query up to the best length
// agrees with it in the first; in the seven bits too once the best length
// covers the hashed bytes. Bytes past the input's end count as 0: no query
// that uses them can have a candidate that reaches them.
constexpr std::uint32_t hashed_tail = 2;  // measured best of 1 to 4 on text and markup
constexpr std::uint32_t tail_covered = 3 + hashed_tail;  // best length from which all bits count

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

// The same away from the input's end.
KORVOX_INLINE std::uint32_t tail_bytes(const std::uint8_t* q) {
  std::uint32_t rest = 0;
  for (std::uint32_t k = 0; k < hashed_tail; ++k) rest |= std::uint32_t{q[3 + k]} << 8 * k;
  return q[2] | tail_hash(rest) << 8;
}

// Sorts the positions [lo, hi) by pair with a counting sort: counts, then
// run ends, then each position dropped into place from the back so that
// every run ends up in increasing order; the table is left holding every
// run's start, and so the end of the run before it.
//
// The table has 16 bits a pair for numbers of 17. A count passes 65,535 for
// at most one pair, as fewer than 131,072 positions are sorted: that pair is
// noted when its count wraps. While positions are dropped, a run's cursor
// lies between its start and its end: below 65,536 for the runs before the
// one that holds index 65,536 (split), at 65,536 or above for the runs
// after it (high_from on), so 16 bits and the pair tell it; the split run's
// cursor is kept whole on the side.
void build_sorted(PackerState& s, std::uint32_t lo, std::uint32_t hi) {
  std::uint16_t* start = starts(s);
  std::uint32_t* out = sorted(s);
  const std::uint8_t* origin = s.pos_origin;
  std::memset(start, 0, pair_count * sizeof(std::uint16_t));
  std::uint32_t big = pair_count;  // the pair whose count wrapped, if any
  for (std::uint32_t q = lo; q < hi; ++q) {
    const std::uint32_t pair = pair_at(origin + q);
    if (++start[pair] == 0) big = pair;
  }
  std::uint32_t total = 0;
  std::uint32_t high_from = pair_count;
  std::uint32_t split_end = hi - lo;
  for (std::uint32_t k = 0; k < pair_count; ++k) {
    if (total >= high_bit && high_from == pair_count) {
      high_from = k;
      split_end = total;
    }
    total += start[k] + (k == big ? high_bit : 0u);
    start[k] = static_cast<std::uint16_t>(total);
  }
  const std::uint32_t split = high_from - 1;
  const auto place = [&](std::uint32_t pair, std::uint32_t word) {
    if (pair == split) {
      out[--split_end] = word;
      return;
    }
    const std::uint32_t at = (start[pair] | (pair >= high_from ? high_bit : 0u)) - 1;
    start[pair] = static_cast<std::uint16_t>(at);
    out[at] = word;
  };
  // Only the last positions read past the input for their tail bytes.
  const auto input_end = static_cast<std::uint32_t>(s.finder.end - origin);
  const std::uint32_t margin = tail_covered + 1;
  const std::uint32_t safe = input_end - hi >= margin ? hi : (input_end > lo + margin ? input_end - margin : lo);
  for (std::uint32_t q = hi; q-- > safe;) {
    const std::uint8_t* at = origin + q;
    place(pair_at(at), (q - lo) | tail_bytes(at, s.finder.end) << rel_bits);
  }
  for (std::uint32_t q = safe; q-- > lo;) {
    const std::uint8_t* at = origin + q;
    place(pair_at(at), (q - lo) | tail_bytes(at) << rel_bits);
  }
  start[split] = static_cast<std::uint16_t>(split_end);  // below 65,536
  s.finder.high_from = high_from;
  s.finder.sorted_lo = lo;
  s.finder.sorted_hi = hi;
  s.finder.valid_from = lo;
}

// First index in [from, to) whose position is at least rel; positions rise
// along a run.
KORVOX_INLINE std::uint32_t lower_index(const std::uint32_t* run, std::uint32_t from, std::uint32_t to,
                                        std::uint32_t rel) {
  while (from < to) {
    const std::uint32_t mid = from + (to - from) / 2;
    if ((run[mid] & rel_mask) < rel) {
      from = mid + 1;
    } else {
      to = mid;
    }
  }
  return from;
}

Match sorted_walk(PackerState& s, Walk& w, std::uint32_t max_offset) {
  const std::uint32_t* run = sorted(s);
  const std::uint32_t pair = pair_at(w.p);
  const std::uint32_t lo = s.finder.sorted_lo;
  const std::uint32_t first_index = run_start(s, pair);
  const std::uint32_t run_end = pair + 1 < pair_count ? run_start(s, pair + 1) : s.finder.sorted_hi - lo;

  // The candidates: [first, top), examined from top - 1 down.
  const std::uint32_t top = lower_index(run, first_index, run_end, w.here - lo);
  std::uint32_t first = top - first_index > probe_budget ? top - probe_budget : first_index;
  const std::uint32_t lowest = w.here > max_offset ? w.here - max_offset : 1;
  if (lowest > lo) first = lower_index(run, first, top, lowest - lo);
  // The walk ends at the first candidate that has left the window, when
  // one lies in reach.
  if (s.insert_number > window_slots + lo && s.insert_number - window_slots + 1 > lowest) {
    const std::uint32_t cut = lower_index(run, first, top, s.insert_number - window_slots - lo + 1);
    if (cut > first) first = cut - 1;
  }
  s.finder.examined += top - first;

  std::uint32_t i = top;
  // Until the best is two bytes long every candidate counts.
  while (i > first && w.best.length < 2) {
    --i;
    if (w.examine(lo + (run[i] & rel_mask))) return w.best;
  }
  if (i == first) return w.best;

  // From here on a candidate counts only when its two bytes after the pair
  // agree with p's as far as the best length reaches, or at the repeat
  // offset. Both tests read the sorted word alone.
  const std::uint32_t key = tail_bytes(w.p, w.p + w.max_length);
  const std::uint32_t repeat_rel =
      w.last_offset < w.here && w.here - w.last_offset >= lo ? w.here - w.last_offset - lo : ~0u;
  const std::uint32_t want = key << rel_bits;
  std::uint32_t mask = 0;
  const auto tighten = [&] { mask = (w.best.length >= tail_covered ? 0x7FFFu : 0xFFu) << rel_bits; };
  // Examines the candidate at index k when its word counts; true ends the search.
  const auto step = [&](std::uint32_t k) {
    const std::uint32_t v = run[k];
    if (((v ^ want) & mask) != 0 && (v & rel_mask) != repeat_rel) return false;
    if (w.examine(lo + (v & rel_mask))) return true;
    tighten();  // the repeat rule may also shorten the best
    return false;
  };
  tighten();
#if defined(__SSE2__)
  // Eight words at a time: in text nearly all of them are passed over. A
  // group with words that count continues at the highest of them, and the
  // search goes on below it with the test as the best now stands. The word
  // at the repeat offset, one at most, is found once by its position and
  // added to its group's words, so the groups test the bytes alone.
  std::uint32_t repeat_index = ~0u;
  if (repeat_rel != ~0u && i >= first + 8) {
    const std::uint32_t k = lower_index(run, first, i, repeat_rel);
    if (k < i && (run[k] & rel_mask) == repeat_rel) repeat_index = k;
  }
  const std::uint8_t* const origin_lo = w.origin + lo;
  const __m128i want4 = _mm_set1_epi32(static_cast<int>(want));
  const __m128i zero = _mm_setzero_si128();
  const auto hits = [&](__m128i words, __m128i mask4) {
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(words, want4), mask4), zero);
  };
  while (i >= first + 8) {
    const std::uint32_t base = i - 8;
    const __m128i mask4 = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i low = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + base)), mask4);
    const __m128i high = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + base + 4)), mask4);
    // Bit k stands for the word at base + k.
    auto found = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(low)) |
                                            _mm_movemask_ps(_mm_castsi128_ps(high)) << 4);
    if (repeat_index - base < 8) found |= 1u << (repeat_index - base);
    if (found == 0) {
      i = base;
      continue;
    }
    // The words that count, highest first, until one changes the best.
    i = base;
    for (std::uint32_t left = found; left != 0;) {
      const auto k = static_cast<std::uint32_t>(31 - __builtin_clz(left));
      left &= ~(1u << k);
      // The quick test of examine(), here where most words end.
      const std::uint32_t rel = run[base + k] & rel_mask;
      if (rel != repeat_rel && !w.may_improve(origin_lo + rel)) continue;
      const Match before = w.best;
      if (w.examine(lo + rel)) return w.best;
      if (w.best.offset != before.offset || w.best.length != before.length) {
        i = base + k;
        tighten();
        break;
      }
    }
  }
#endif
  while (i > first)
    if (step(--i)) return w.best;
  return w.best;
}

// --- Choosing the layout ----------------------------------------------------

// Rebuilds the ring and heads from the input for the positions before
// insert_number that a later query can reach.
void build_chain(PackerState& s) {
  clear_heads(s);
  s.chain[0] = 0;
  const std::uint32_t target = s.insert_number;
  const std::uint32_t from = target > window_slots ? target - window_slots : 1;
  s.insert_number = from;
  s.insert_ptr = s.pos_origin + from;
  s.window_base = from > 1 ? window_slots * ((from - 1) / window_slots) : 0;
  while (s.insert_number < target) enter_position(s);
  s.finder.valid_from = from;
  s.finder.sorted = 0;
}

void sort_from(PackerState& s, std::uint32_t here) {
  const std::uint32_t lo = here > sorted_margin + match_limit ? here - sorted_margin - match_limit : 1;
  // Positions up to the input's length less one have a pair.
  const auto pairs_end = static_cast<std::uint32_t>(s.finder.end - s.pos_origin) - 1;
  const std::uint32_t hi = pairs_end - lo < sorted_capacity ? pairs_end : lo + sorted_capacity;
  build_sorted(s, lo, hi);
  s.finder.sorted = 1;
}

// Called at the start of every query once the period has run out.
void weigh_layout(PackerState& s, std::uint32_t here) {
  FinderState& f = s.finder;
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
  }
  f.examined = 0;
  f.period_start = here;
  f.period_end = f.sorted != 0 ? f.sorted_hi : here + chain_period;
}

// Moves the entered positions on to p: in the chain layout they go into the
// tables, in the sorted layout (which holds them already) only the count.
KORVOX_INLINE void enter_up_to(PackerState& s, const std::uint8_t* p) {
  if (s.insert_ptr >= p) return;
  if (s.finder.sorted == 0) {
    while (s.insert_ptr < p) enter_position(s);
    return;
  }
  s.insert_number += static_cast<std::uint32_t>(p - s.insert_ptr);
  s.insert_ptr = p;
  s.window_base = window_slots * ((s.insert_number - 1) / window_slots);
}

}  // namespace

void match_init(PackerState& s, void* work, const std::uint8_t* source, const std::uint8_t* source_end) {
  auto* base = static_cast<std::uint8_t*>(work);
  s.chain = reinterpret_cast<std::uint32_t*>(base);
  for (std::uint32_t r = 0; r < 256; ++r)
    s.heads[r] = reinterpret_cast<std::uint32_t*>(base + heads_offset + 1024 * r);
  clear_heads(s);
  s.insert_ptr = source;
  s.insert_number = 1;
  s.window_base = 0;
  s.chain[0] = 0;
  s.finder = FinderState{};
  s.finder.end = source_end;
  s.finder.period_end = source_end != nullptr ? first_period : ~0u;
}

Match find_match(PackerState& s, const std::uint8_t* p, std::uint32_t max_offset, std::uint32_t max_length) {
  const auto here = static_cast<std::uint32_t>(p - s.pos_origin);
  if (here >= s.finder.period_end) {
    enter_up_to(s, p);
    weigh_layout(s, here);
  }
  enter_up_to(s, p);

  if (max_length > match_limit) {
    max_length = match_limit;
  } else if (max_length <= 1) {
    return {0, 0};
  }
  if (max_offset > match_limit) max_offset = match_limit;

  Walk w{p, s.pos_origin, here, max_length, s.last_offset, {0, 0}, 5, s};
  const std::uint32_t lowest = here > max_offset ? here - max_offset : 1;
  if (lowest < s.finder.valid_from) return scan_walk(s, w, max_offset);
  if (s.finder.sorted != 0) {
    if (here >= s.finder.sorted_hi) return scan_walk(s, w, max_offset);
    return sorted_walk(s, w, max_offset);
  }
  return chain_walk(s, w, max_offset);
}

}  // namespace korvox
