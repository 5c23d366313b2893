// SPDX-License-Identifier: MIT
// Building the sorted layout in place, for a first stretch or one block on.
#include "sorted_layout.h"

#include <cstring>

namespace korvox::finder {

namespace {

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

// The first sweep. Drops from every run the positions below lo, packs the
// rest to the bottom with their positions less the new lo, and leaves the
// table holding the runs' counts. Returns the words kept; big is set to the
// pair whose count passes 65,535, if one does.
std::uint32_t keep_from(Finder& s, std::uint32_t lo, std::uint32_t& big) {
  const Finder& f = s;
  std::uint16_t* const table = starts(s);
  std::uint32_t* const words = sorted_words(s);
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
    const std::uint32_t key = pair_word(origin + q);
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
  std::uint32_t* const words = sorted_words(s);
  const std::uint8_t* const origin_lo = s.pos_origin + lo;
  const auto key_of = [&](std::uint32_t word) { return pair_word(origin_lo + (word & rel_mask)); };
  Cursors c;
  std::uint32_t next = size;  // where the run of pair k starts
  std::uint32_t top = kept;   // the kept words below top are those of the pairs below k
  std::uint32_t k = pair_count;
  // Empty runs come in stretches: sixteen at once when the counts of the
  // sixteen pairs below k are all 0.
  const auto skip_empty = [&] {
    if (k < 16 || (big < k && big >= k - 16) ||
        (four_slots(table, k - 16) | four_slots(table, k - 12) | four_slots(table, k - 8) |
         four_slots(table, k - 4)) != 0)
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
  std::uint32_t* const words = sorted_words(s);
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
  for (; q < to; ++q) place(pair_word(origin + q), (q - lo) | tail_bytes(origin + q, s.end) << rel_bits);
  if (c.split != pair_count) table[c.split] = static_cast<std::uint16_t>(c.split_cursor);
}

}  // namespace

void build_sorted(Finder& s, std::uint32_t lo, std::uint32_t hi) {
  Finder& f = s;
  std::uint16_t* const table = starts(s);
  std::uint32_t big = pair_count;
  std::uint32_t kept = 0;
  std::uint32_t from = lo;
  if (f.layout == Layout::sorted && f.sorted_lo <= lo && lo < f.sorted_hi && f.sorted_hi <= hi) {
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

}  // namespace korvox::finder
