// SPDX-License-Identifier: MIT
// The parse driver.
//
// Each pass takes the best match at the current position (cur) and, unless
// cur is at the repeat offset, looks one, two and three positions ahead. When
// a match ahead is better by the cost-weighted rules below, the driver
// defers: it holds the current byte back and keeps the first deferred match
// in reserve (pending). Held bytes are settled later, either as the reserve
// cut to the held length (or a cheaper match of that length found by a
// second search) or one by one as literals and near bytes.
//
// The look-ahead result one position on is stored and becomes the next
// pass's current match without a new search, even when tokens coded in
// between moved last_offset: the output depends on this.
#include "plain_parse.h"

#include "plain_cost.h"
#include "plain_match.h"

namespace korvox::reference {
namespace {

constexpr std::uint32_t none = 0xFFFFFFFFu;

enum class Settle { before_match, reserve_used_up, end_of_input };

struct Driver {
  PackerState& s;
  const ParseInput& in;
  std::uint32_t index = 1;
  Match cur{0, 0};
  Match ahead1{0, 0};
  std::uint32_t ahead1_index = none;
  Match probe{0, 0};
  Match pending{0, 0};
  const std::uint8_t* pending_start = nullptr;
  std::uint32_t held = 0;
  std::uint32_t pass_count = 0;
  std::uint32_t pass_end = 0;

  std::int32_t c(std::uint32_t offset, std::uint32_t length) const {
    return match_cost(s, offset, length);
  }
  std::int32_t c(Match m) const { return match_cost(s, m); }

  bool repeat_ok(std::uint32_t offset) const {
    return offset == s.last_offset && s.last_was_match == 0;
  }

  // The format has no long match this short this far back.
  static bool far_short(std::uint32_t offset, std::uint32_t length) {
    return (length == 2 && offset >= 1280) || (length == 3 && offset >= 32000);
  }

  Match search_ahead(std::uint32_t k) {
    return find_match(s, s.in_pos + k, index + k, in.length - index - k);
  }

  // The lookahead tests against a match two or three positions on; true
  // means defer.
  bool probe_defers(bool& defer) const {
    const std::int32_t d = c(cur) - c(probe);
    const std::int32_t t = static_cast<std::int32_t>(probe.offset) < static_cast<std::int32_t>(cur.offset)
                               ? (2 * d) / 11
                               : d / 4;
    if (static_cast<std::int32_t>(cur.length) < static_cast<std::int32_t>(probe.length) + t) defer = true;
    if (held > 0 && static_cast<std::int32_t>(probe.length) >= static_cast<std::int32_t>(cur.length) &&
        c(probe) < c(cur))
      return true;
    return defer;
  }

  // Decides whether cur waits; false codes it now.
  bool look_ahead() {
    bool defer = false;
    ahead1 = search_ahead(1);
    ahead1_index = index + 1;
    {
      const std::int32_t d = c(cur) - c(ahead1);
      const std::int32_t t = static_cast<std::int32_t>(ahead1.offset) < static_cast<std::int32_t>(cur.offset)
                                 ? d / 4
                                 : (2 * d) / 9;
      if (static_cast<std::int32_t>(cur.length) < static_cast<std::int32_t>(ahead1.length) + t) defer = true;
    }
    if (held > 0 && static_cast<std::int32_t>(ahead1.length) >= static_cast<std::int32_t>(cur.length) &&
        c(ahead1) < c(cur))
      defer = true;
    if (held == 0 && static_cast<std::int32_t>(ahead1.length) < static_cast<std::int32_t>(cur.length) &&
        run_cost(s.in_pos, index, 1) + c(ahead1) + 1 > c(cur)) {
      defer = false;
    } else if (defer) {
      return true;
    }
    if (cur.length <= 2) return false;
    probe = search_ahead(2);
    if (probe_defers(defer)) return true;
    if (cur.length <= 3) return false;
    probe = search_ahead(3);
    return probe_defers(defer);
  }

  void encode_bytes(const std::uint8_t* p, std::uint32_t count, std::uint32_t lookback,
                    std::uint32_t lookback_step) {
    for (std::uint32_t m = 0; m < count; ++m) encode_byte(s, p + m, lookback + m * lookback_step);
  }

  void settle(Settle how) {
    const std::uint32_t k = index - held;
    if (held == 1) {
      encode_byte(s, pending_start, k);
      held = 0;
      return;
    }
    if (how != Settle::end_of_input) {
      probe = find_match(s, pending_start, k, held);
      if (probe.length >= held && c(pending.offset, held) > c(probe.offset, held)) pending = probe;
    }
    const std::int32_t bytes = run_cost(pending_start, k, held);
    const std::int32_t as_match = c(pending.offset, held);
    bool one_by_one = how == Settle::end_of_input ? as_match > bytes : as_match >= bytes;
    // Coding the held bytes as a match would move last_offset away from cur.
    if (how == Settle::before_match && cur.offset == s.last_offset &&
        bytes + c(cur) <= c(cur.offset + 1, cur.length) + as_match)
      one_by_one = true;
    if (!repeat_ok(pending.offset) && far_short(pending.offset, held)) one_by_one = true;
    if (one_by_one) {
      encode_bytes(pending_start, held, k, 1);
    } else {
      encode_match(s, pending.offset, held);
    }
    held = 0;
  }

  // Codes cur at in_pos, settling held bytes first.
  void code_now() {
    if (held > 0) settle(Settle::before_match);
    if (cur.length > 3) {
      encode_match(s, cur.offset, cur.length);
    } else if (c(cur) > run_cost(s.in_pos, index, cur.length) ||
               (!repeat_ok(cur.offset) && far_short(cur.offset, cur.length))) {
      encode_bytes(s.in_pos, cur.length, index, 0);  // every byte gets the first one's lookback
    } else {
      encode_match(s, cur.offset, cur.length);
    }
    s.in_pos += cur.length;
    pass_end = index + cur.length - 1;
  }

  void hold() {
    if (held == 0) {
      pending = cur;
      pending_start = s.in_pos;
    }
    ++held;
    ++s.in_pos;
    pass_end = index;
  }

  bool run() {
    while (index < in.length - 1) {
      if (in.progress != nullptr) {
        ++pass_count;
        if ((pass_count & 0xFFu) == 0 &&
            in.progress(in.length, static_cast<std::uint32_t>(s.in_pos - in.source),
                        static_cast<std::uint32_t>(s.out_pos - in.destination), in.argument) == 0)
          return false;
      }
      cur = index == ahead1_index ? ahead1 : find_match(s, s.in_pos, index, in.length - index);
      if (cur.length < 2) {
        if (held > 0) {
          ++held;
        } else {
          encode_byte(s, s.in_pos, index);
        }
        ++s.in_pos;
        pass_end = index;
      } else if (cur.offset == s.last_offset &&
                 (held <= 1 || c(pending.offset, held) >= run_cost(pending_start, index - held, held))) {
        code_now();
      } else if (look_ahead()) {
        hold();
      } else {
        code_now();
      }
      if (held > 0 && held == pending.length) settle(Settle::reserve_used_up);
      index = pass_end + 1;
    }
    if (held > 0) settle(Settle::end_of_input);
    return true;
  }
};

}  // namespace

bool parse_input(PackerState& s, const ParseInput& in, std::uint32_t& index) {
  Driver driver{s, in};
  driver.index = index;
  const bool finished = driver.run();
  index = driver.index;
  return finished;
}

}  // namespace korvox::reference
