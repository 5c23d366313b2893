// SPDX-License-Identifier: MIT
// The parse driver, written once for every finder and every sink.
//
// Where this file stands among the packer's files: pack/README.md.
//
// Another parser (one that chooses other tokens) needs no part of this file:
// it asks a finder through find_match with query_limits, sizes tokens with
// match_bits_after and byte_bits, moves a ParseState with parse_after_byte and
// parse_after_match, and hands its tokens to the same sinks.
//
// A finder is any record F with two free functions found by argument lookup:
//   Match find_match(F&, const uint8_t* p, QueryLimits, uint32_t last_offset)
//     the best match at p, (0, 0) when none beats the empty match;
//   UnmatchedRun unmatched_run(F&, const uint8_t* p, uint32_t index,
//                             uint32_t stop, uint32_t length, uint32_t last_offset)
//     how many bytes from p (index bytes into an input of length bytes) find
//     no match, stopping at index stop, and the match that ended the run;
//     unmatched_by_queries() below is the plain way for a finder without a
//     faster one.
// A finder's answers may depend on the queries it was asked before (the
// order of positions entered, its layout), never on where the tokens go.
//
// A sink takes the tokens: byte(p, lookback), bytes(p, count, lookback) for
// bytes coded one by one with rising lookback, match(p, state_before,
// offset, length), and position() for the progress report. BitSink writes
// the stream; a recorder (the parallel packer's in stretch_tokens.h, a
// test's) keeps the tokens instead.
//
// A hook sees the driver's state at the start of every pass (pass() returns
// false to stop the parse), except for the passes it says it has no use
// for: quiet_passes() tells how many of the coming passes it would let by
// without a look, and skip(n) lets n of them by; a run of unmatched
// bytes then goes to the sink in one piece. NoHook lets every pass by and
// compiles away; ProgressHook looks at one pass in 256, for the progress
// calls of pack_buffer; a hook that records every pass lets none by.
//
// DriverState is a plain record: copying it, comparing two, or starting a
// parse from one at any position gives the same passes from there, given a
// finder that answers the same.
//
// The rules. Each pass takes the best match at the current position (cur)
// and, unless cur is at the repeat offset, looks one, two and three positions
// ahead. When a match ahead is better by the cost-weighted rules below, the
// driver defers: it holds the current byte back and keeps the first deferred
// match in reserve (pending). Held bytes are settled later, either as the
// reserve cut to the held length (or a cheaper match of that length found by
// a second search) or one by one as literals and near bytes.
//
// The look-ahead result one position on is stored and becomes the next
// pass's current match without a new search, even when tokens coded in
// between moved last_offset: the output depends on this.
#pragma once

#include "cost.h"
#include "format.h"
#include "query.h"
#include "tokens.h"
#include "tuning.h"

#include <cstdint>

namespace korvox {

inline constexpr std::uint32_t no_index = 0xFFFFFFFFu;

struct DriverState {
  std::uint32_t index;          // bytes before the next pass's position
  ParseState parse;
  Match ahead;                  // the look-ahead's match one position on
  std::uint32_t ahead_index;    // the position it belongs to, no_index when none
  Match pending;                // the reserve: the first match deferred
  std::uint32_t pending_index;  // where the held bytes start
  std::uint32_t held;           // bytes held back
  bool operator==(const DriverState&) const = default;
};

// The state after the first byte, which goes out as it is.
inline constexpr DriverState driver_start{1, parse_start, {0, 0}, no_index, {0, 0}, 0, 0};

struct ParseInput {
  const std::uint8_t* source;
  std::uint32_t length;  // at least 3
};

struct NoHook {
  template <class Sink>
  KORVOX_INLINE bool pass(const DriverState&, const Sink&) {
    return true;
  }
  static constexpr std::uint32_t quiet_passes() { return 0xFFFFFFFFu; }
  static constexpr void skip(std::uint32_t) {}
};

// The plain way to answer unmatched_run: one query per byte.
template <class Finder>
UnmatchedRun unmatched_by_queries(Finder& f, const std::uint8_t* p, std::uint32_t index, std::uint32_t stop,
                           std::uint32_t length, std::uint32_t last_offset) {
  const std::uint32_t from = index;
  for (; index < stop; ++index, ++p) {
    const Match m = find_match(f, p, query_limits(index, length - index), last_offset);
    if (m.length >= 2) return {index - from, m};
  }
  return {index - from, {0, 0}};
}

template <class Finder, class Sink, class Hook>
class Driver {
 public:
  Driver(Finder& finder, Sink& sink, Hook& hook, const ParseInput& in, const DriverState& from)
      : finder_(finder), sink_(sink), hook_(hook), in_(in), st_(from) {}

  const DriverState& state() const { return st_; }

  // The passes from the state's index up to stop (at most the input's length
  // less one). False when the hook asked to stop.
  bool run(std::uint32_t stop) {
    while (st_.index < stop) {
      if (!hook_.pass(st_, sink_)) return false;
      const std::uint8_t* const p = at(st_.index);
      cur_ = st_.index == st_.ahead_index ? st_.ahead : search(p, st_.index, in_.length - st_.index);
      if (cur_.length < 2) {
        if (st_.held > 0) {
          ++st_.held;
          pass_end_ = st_.index;
        } else {
          code_byte(p, st_.index);
          if (!code_unmatched(st_.index + 1, stop)) return false;
        }
      } else if (cur_.offset == st_.parse.last_offset &&
                 (st_.held <= 1 || cost(st_.pending.offset, st_.held) >=
                                       run_cost(at(st_.pending_index), st_.index - st_.held, st_.held))) {
        code_now();
      } else if (look_ahead()) {
        hold();
      } else {
        code_now();
      }
      if (st_.held > 0 && st_.held == st_.pending.length) settle(Settle::reserve_used_up);
      st_.index = pass_end_ + 1;
    }
    return true;
  }

  // Settles the bytes still held once the passes have reached the input's
  // end.
  void finish() {
    if (st_.held > 0) settle(Settle::end_of_input);
  }

 private:
  enum class Settle { before_match, reserve_used_up, end_of_input };

  const std::uint8_t* at(std::uint32_t index) const { return in_.source + index; }

  std::int32_t cost(std::uint32_t offset, std::uint32_t length) const {
    return match_cost(st_.parse.last_offset, offset, length);
  }
  std::int32_t cost(Match m) const { return match_cost(st_.parse.last_offset, m); }

  Match search(const std::uint8_t* p, std::uint32_t before, std::uint32_t after) {
    return find_match(finder_, p, query_limits(before, after), st_.parse.last_offset);
  }

  void code_byte(const std::uint8_t* p, std::uint32_t lookback) {
    sink_.byte(p, lookback);
    parse_after_byte(st_.parse);
  }

  KORVOX_INLINE void code_match(const std::uint8_t* p, std::uint32_t offset, std::uint32_t length) {
    sink_.match(p, st_.parse, offset, length);
    parse_after_match(st_.parse, offset);
  }

  bool repeat_ok(std::uint32_t offset) const {
    return offset == st_.parse.last_offset && st_.parse.last_was_match == 0;
  }

  // The format has no long match this short this far back.
  static bool far_short(std::uint32_t offset, std::uint32_t length) {
    return (length == 2 && offset >= format::class_far) || (length == 3 && offset >= format::class_very_far);
  }

  Match search_ahead(std::uint32_t k) {
    return search(at(st_.index + k), st_.index + k, in_.length - st_.index - k);
  }

  // Whether a match ahead is longer than cur by more than its share of what
  // it saves.
  bool ahead_wins(Match ahead, tuning::Share nearer, tuning::Share not_nearer) const {
    const std::int32_t d = cost(cur_) - cost(ahead);
    const std::int32_t t = static_cast<std::int32_t>(ahead.offset) < static_cast<std::int32_t>(cur_.offset)
                               ? tuning::share_of(d, nearer)
                               : tuning::share_of(d, not_nearer);
    return static_cast<std::int32_t>(cur_.length) < static_cast<std::int32_t>(ahead.length) + t;
  }

  // With bytes held, a match ahead at least as long and cheaper always wins.
  bool held_ahead_wins(Match ahead) const {
    return st_.held > 0 && static_cast<std::int32_t>(ahead.length) >= static_cast<std::int32_t>(cur_.length) &&
           cost(ahead) < cost(cur_);
  }

  // The lookahead tests against a match two or three positions on; true
  // means defer.
  bool probe_defers(bool& defer) const {
    if (ahead_wins(probe_, tuning::later_nearer, tuning::later_not_nearer)) defer = true;
    if (held_ahead_wins(probe_)) return true;
    return defer;
  }

  // Decides whether cur waits; false codes it now.
  bool look_ahead() {
    bool defer = false;
    st_.ahead = search_ahead(1);
    st_.ahead_index = st_.index + 1;
    if (ahead_wins(st_.ahead, tuning::next_nearer, tuning::next_not_nearer)) defer = true;
    if (held_ahead_wins(st_.ahead)) defer = true;
    if (st_.held == 0 && static_cast<std::int32_t>(st_.ahead.length) < static_cast<std::int32_t>(cur_.length) &&
        run_cost(at(st_.index), st_.index, 1) + cost(st_.ahead) + 1 > cost(cur_)) {
      defer = false;
    } else if (defer) {
      return true;
    }
    if (cur_.length <= 2) return false;
    probe_ = search_ahead(2);
    if (probe_defers(defer)) return true;
    if (cur_.length <= 3) return false;
    probe_ = search_ahead(3);
    return probe_defers(defer);
  }

  void settle(Settle how) {
    const std::uint32_t k = st_.index - st_.held;
    const std::uint8_t* const start = at(st_.pending_index);
    const std::uint32_t held = st_.held;
    st_.held = 0;
    if (held == 1) {
      code_byte(start, k);
      return;
    }
    if (how != Settle::end_of_input) {
      probe_ = search(start, k, held);
      if (probe_.length >= held && cost(st_.pending.offset, held) > cost(probe_.offset, held)) st_.pending = probe_;
    }
    const std::int32_t bytes = run_cost(start, k, held);
    const std::int32_t as_match = cost(st_.pending.offset, held);
    bool one_by_one = how == Settle::end_of_input ? as_match > bytes : as_match >= bytes;
    // Coding the held bytes as a match would move last_offset away from cur.
    if (how == Settle::before_match && cur_.offset == st_.parse.last_offset &&
        bytes + cost(cur_) <= cost(cur_.offset + 1, cur_.length) + as_match)
      one_by_one = true;
    if (!repeat_ok(st_.pending.offset) && far_short(st_.pending.offset, held)) one_by_one = true;
    if (one_by_one) {
      sink_.bytes(start, held, k);
      parse_after_byte(st_.parse);
    } else {
      code_match(start, st_.pending.offset, held);
    }
  }

  // Codes cur at the pass's position, settling held bytes first.
  void code_now() {
    if (st_.held > 0) settle(Settle::before_match);
    const std::uint8_t* const p = at(st_.index);
    if (cur_.length > 3) {
      code_match(p, cur_.offset, cur_.length);
    } else if (cost(cur_) > run_cost(p, st_.index, cur_.length) ||
               (!repeat_ok(cur_.offset) && far_short(cur_.offset, cur_.length))) {
      // Every byte gets the first one's lookback.
      for (std::uint32_t m = 0; m < cur_.length; ++m) sink_.byte(p + m, st_.index);
      parse_after_byte(st_.parse);
    } else {
      code_match(p, cur_.offset, cur_.length);
    }
    pass_end_ = st_.index + cur_.length - 1;
  }

  void hold() {
    if (st_.held == 0) {
      st_.pending = cur_;
      st_.pending_index = st_.index;
    }
    ++st_.held;
    pass_end_ = st_.index;
  }

  // The passes from index from on that code a byte alone, as many as the
  // finder's unmatched run gives; the match that ended it waits in ahead for the
  // pass after them.
  bool code_unmatched(std::uint32_t from, std::uint32_t stop) {
    const UnmatchedRun r = unmatched_run(finder_, at(from), from, stop, in_.length, st_.parse.last_offset);
    const std::uint32_t end = from + r.count;
    for (std::uint32_t i = from; i < end;) {
      const std::uint32_t quiet = hook_.quiet_passes();
      if (quiet == 0) {
        st_.index = i;
        if (!hook_.pass(st_, sink_)) return false;
        sink_.byte(at(i), i);
        ++i;
        continue;
      }
      const std::uint32_t n = quiet < end - i ? quiet : end - i;
      sink_.bytes(at(i), n, i);
      hook_.skip(n);
      i += n;
    }
    pass_end_ = from + r.count - 1;
    if (r.match.length >= 2) {
      st_.ahead = r.match;
      st_.ahead_index = from + r.count;
    }
    return true;
  }

  Finder& finder_;
  Sink& sink_;
  Hook& hook_;
  const ParseInput in_;
  DriverState st_;
  Match cur_{0, 0};    // the pass's match
  Match probe_{0, 0};  // a match two or three on, or the second search at held bytes
  std::uint32_t pass_end_ = 0;
};

}  // namespace korvox
