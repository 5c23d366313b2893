// SPDX-License-Identifier: MIT
// The same stream as pack_buffer, parsed on many threads.
//
// The parse forgets its past quickly: two parses that reach the same pass
// start in the same state (see same_future) choose the same tokens from
// there on. So the input is cut into segments, and a job per segment
// parses it from a guessed state (no last offset, nothing held), its finder
// warmed with the bytes a query there can reach, and keeps its tokens and,
// for the first stretch of the segment, its state at every pass start. The
// true parse, coming out of the segment before, then goes on into the
// segment until it meets one of those states: from there on the guessed
// parse's tokens are the true ones, its end state is the true state at the
// next boundary, and its finder is where the true parse's would be. Where
// they never meet (a repeat offset set long before the boundary and used on
// and on, or one match across the whole stretch), the true parse goes on
// through the segment itself: exact, only not faster.
//
// The work runs in rounds of as many segments as there are threads: the
// guesses, then the meetings at each boundary, then the writing. A
// boundary's meeting assumes the segment before met its own; where that
// one did not, the meeting is made again from the state the true parse
// really had, one after the other.
//
// The tokens are written at the bit level, each stretch by its own job:
// from the counts of control bits and data bytes before a stretch its
// first byte's place and its bit phase follow, and the few control bits
// that fill the tag byte it shares with the stretch before are written
// aside and merged in afterwards, in order.
#include "finder/finder.h"
#include "finder/policy.h"
#include "korvox/pack.h"
#include "driver.h"
#include "parallel.h"
#include "tokens_record.h"
#include "work_memory.h"

#include <cstddef>
#include <cstdint>

namespace korvox {
namespace {

using record::Counts;
using record::Recorder;

// How far into a segment its guessed states are kept for a meeting, and
// the segment lengths: long segments waste less on warming and on the
// stretch before the meeting, short ones balance the threads better and
// take less memory.
constexpr std::uint32_t meet_reach = 16384;
// At most this many of them: the meetings measured lie within a few
// thousand bytes, and most within a hundred.
constexpr std::uint32_t snaps_max = 4096;
constexpr std::uint32_t segment_min = 65536;
constexpr std::uint32_t segment_max = 131072;
// Where the input gives a round fewer segments of segment_min than there
// are threads, threads would sit idle: segments down to this length then
// keep them busy. Each segment warms its finder over the window before it,
// so shorter ones cost more work in all: on two threads 37 KiB segments of
// a 300 KB text were a fifth slower than 64 KiB ones, on 15 threads a
// third faster, and 16 KiB ones gained no more than 32 KiB ones.
constexpr std::uint32_t segment_least = 32768;

// A pass start of a guessed parse: its state, how far its finder had
// entered positions beyond it, and what its tokens had reached.
struct Snap {
  DriverState st;
  std::uint32_t beyond;
  std::uint32_t word;  // words recorded before the pass
  Counts counts;       // their control bits and data bytes
};

// How many positions beyond the pass's own the finder has entered. It
// matters to a query that reaches the window's far end (the second search
// at many held bytes); only after a look-ahead can it be more than none,
// and inside a stretch of unmatched bytes the finder runs ahead of the
// passes without it mattering.
std::uint32_t entered_beyond(const Finder& f, const DriverState& st) {
  if (st.held == 0 && st.ahead_index != st.index) return 0;
  const std::uint32_t position = st.index + 1;
  return f.insert_number > position ? f.insert_number - position : 0;
}

// Whether two parses at the same pass start choose the same tokens from
// there on. The defer decision, the finder's window base and the writer do
// not carry into later passes.
bool same_future(const Snap& a, const DriverState& b, std::uint32_t b_beyond) {
  const DriverState& x = a.st;
  if (x.index != b.index || !(x.parse == b.parse) || x.held != b.held || a.beyond != b_beyond) return false;
  if (x.held != 0 && (!(x.pending == b.pending) || x.pending_index != b.pending_index)) return false;
  const bool x_ahead = x.ahead_index == x.index;
  if (x_ahead != (b.ahead_index == b.index)) return false;
  return !x_ahead || x.ahead == b.ahead;
}

// Keeps the state at every pass start, up to snaps_max of them.
struct RecordHook {
  Recorder* rec;
  const Finder* finder;
  Snap* snaps;
  std::uint32_t count = 0;

  bool pass(const DriverState& st, const Recorder&) {
    if (count == snaps_max) return false;
    rec->cut_here();
    snaps[count++] = {st, entered_beyond(*finder, st), rec->used, rec->n};
    return true;
  }
  static constexpr std::uint32_t quiet_passes() { return 0; }
  static constexpr void skip(std::uint32_t) {}
};

// Stops the true parse at the first pass start where it meets a kept one.
struct MeetHook {
  const Snap* snaps;
  std::uint32_t count;
  const Finder* finder;
  std::uint32_t next = 0;
  std::uint32_t met = 0xFFFFFFFFu;

  bool pass(const DriverState& st, const Recorder&) {
    while (next < count && snaps[next].st.index < st.index) ++next;
    if (next < count && snaps[next].st.index == st.index && same_future(snaps[next], st, entered_beyond(*finder, st))) {
      met = next;
      return false;
    }
    return true;
  }
  static constexpr std::uint32_t quiet_passes() { return 0; }
  static constexpr void skip(std::uint32_t) {}
};

// One segment's parse and the stretch of the stream it yields: its words
// from piece_word on, then the words of the true parse's way into the next
// segment (overlap).
struct Slot {
  void* tables;  // the finder's work memory
  Finder finder;
  DriverState state;  // where the parse on this slot's finder stands
  std::uint32_t* words;
  std::uint32_t* overlap;
  Snap* snaps;
  std::uint32_t start, end;  // the segment's passes: [start, end)
  std::uint32_t nwords, nsnaps, noverlap;
  Counts counts;          // of all nwords
  Counts overlap_counts;  // of the overlap
  // The exact part: from this word, at this position, after this state.
  std::uint32_t piece_word;
  std::uint32_t piece_position;
  ParseState piece_parse;
  Counts piece_before;  // counts of the words before piece_word
  bool met;             // the exact part came from a meeting (or the first segment)
  // Placement, then what the write left for the merge.
  std::uint64_t out, ctrl_before;
  std::uint8_t carry;
  std::uint32_t carry_bits;
  std::uint8_t* last_tag;  // the last tag byte the write reserved, null when none
  std::uint32_t last_have;
};

struct Job {
  Slot* carrier;  // the finder and state of the true parse at the boundary
  Slot* owner;    // the segment before the boundary: where the overlap goes
  Slot* target;   // the segment after it
};

constexpr std::uint32_t threads_max = 64;
// Segments per thread in a round: a round waits for its slowest guess, and
// the segments of mixed inputs differ in cost many times over, so a thread
// that drew cheap ones takes more (on 2 and 15 threads, 4 gained over 2 and
// 3 a tenth and more; 6 gained no more).
constexpr std::uint32_t segments_per_thread = 4;
constexpr std::uint32_t round_max = threads_max * segments_per_thread;

struct Context {
  const std::uint8_t* source;
  std::uint32_t length;
  std::uint8_t* destination;
  std::uint32_t segment;
  std::uint32_t reach;  // kept states per segment: meet_reach, or less for short segments
  std::uint32_t segments;
  std::uint32_t threads;
  std::uint32_t round_segments;  // segments guessed in one round
  Slot* slots;
  std::uint32_t slot_count;
  Slot* round[round_max];       // the current round's new segments
  Job meets[round_max];
  Slot* writes[round_max + 1];  // the stretches the current round writes
};

std::uint32_t segment_length(std::uint32_t length, std::uint32_t threads) {
  const std::uint64_t round = std::uint64_t{threads} * segments_per_thread;
  const std::uint64_t per_round = round * segment_max;
  const std::uint64_t rounds = (length + per_round - 1) / per_round;
  std::uint64_t s = (length + rounds * round - 1) / (rounds * round);
  if (s < segment_min) {
    // Small for its round: one segment per thread where that is shorter.
    s = (length + threads - 1) / threads;
    if (s < segment_least) s = segment_least;
    if (s > segment_min) s = segment_min;
  }
  if (s > segment_max) s = segment_max;
  return static_cast<std::uint32_t>(s);
}

constexpr std::uint32_t round_up(std::uint32_t n, std::uint32_t a) { return (n + a - 1) / a * a; }

constexpr std::uint32_t reach_of(std::uint32_t segment) { return segment < meet_reach ? segment : meet_reach; }

// One slot's memory: finder tables, words, overlap words, snaps. A
// segment's words and its overlap take a word per byte they cover at most,
// and a few for the token that crosses the segment's end.
constexpr std::uint32_t words_bytes(std::uint32_t segment) { return round_up((segment + 64) * 4, 64); }
constexpr std::uint32_t overlap_bytes(std::uint32_t segment) { return round_up((reach_of(segment) + 64) * 4, 64); }
constexpr std::uint32_t snaps_bytes(std::uint32_t segment) {
  const std::uint32_t count = reach_of(segment) < snaps_max ? reach_of(segment) : snaps_max;
  return round_up(count * static_cast<std::uint32_t>(sizeof(Snap)), 64);
}
constexpr std::uint32_t finder_bytes = round_up(work::size, 64);
constexpr std::uint32_t records_bytes = round_up(sizeof(Slot) * (round_max + 2) + sizeof(Context) + 64, 64);

std::uint32_t slot_bytes(std::uint32_t segment) {
  return finder_bytes + words_bytes(segment) + overlap_bytes(segment) + snaps_bytes(segment);
}

std::uint32_t effective_threads(std::uint32_t threads) {
  if (threads == 0) return 1;
  return threads < threads_max ? threads : threads_max;
}

bool runs_alone(std::uint32_t length, std::uint32_t threads) { return threads <= 1 || length < 2 * segment_min; }

const ParseInput input_of(const Context& c) { return {c.source, c.length}; }

// The bytes the parse leaves once its passes have reached the input's end.
void close_parse(Driver<Finder, Recorder, NoHook>& d, Recorder& rec, const Context& c) {
  d.finish();
  for (std::uint32_t index = d.state().index; index < c.length; ++index) rec.byte(c.source + index, index);
}

bool is_last(const Context& c, const Slot& s) { return s.end == c.length - 1; }

// The guess: the segment's passes from a state with nothing known.
void guess(Context& c, Slot& s) {
  const std::uint32_t from = s.start + 1 > match_limit ? s.start + 1 - match_limit : 1;
  finder_init_at(s.finder, s.tables, c.source, c.source + c.length, from);
  // The layout is weighed first a short way into the segment, as a finder
  // at the input's start does; weighed at the first query, with no work
  // seen since the warming, it would keep the chain layout for a whole
  // period, which on text costs several times the sorted walk.
  if (s.start > 1) {
    s.finder.period_start = s.start + 1;
    s.finder.period_end = s.start + 1 + finder::first_period;
  }
  DriverState st = s.start == 1 ? driver_start : DriverState{s.start, parse_start, {0, 0}, no_index, {0, 0}, 0, 0};
  Recorder rec{s.words};
  const ParseInput in = input_of(c);
  {
    RecordHook hook{&rec, &s.finder, s.snaps};
    Driver<Finder, Recorder, RecordHook> d{s.finder, rec, hook, in, st};
    d.run(s.start + c.reach < s.end ? s.start + c.reach : s.end);
    st = d.state();
    s.nsnaps = hook.count;
  }
  NoHook none;
  Driver<Finder, Recorder, NoHook> d{s.finder, rec, none, in, st};
  d.run(s.end);
  if (is_last(c, s)) close_parse(d, rec, c);
  s.state = d.state();
  s.nwords = rec.used;
  s.counts = rec.n;
  s.met = s.start == 1;
  s.piece_word = 0;
  s.piece_position = s.start;
  s.piece_parse = parse_start;
  s.piece_before = {0, 0};
}

// The true parse from the carrier into the target segment, up to the
// meeting. False when they did not meet within the kept states.
bool meet(Context& c, const Job& j) {
  Slot& t = *j.target;
  t.met = false;
  Recorder rec{j.owner->overlap};
  MeetHook hook{t.snaps, t.nsnaps, &j.carrier->finder};
  Driver<Finder, Recorder, MeetHook> d{j.carrier->finder, rec, hook, input_of(c), j.carrier->state};
  const bool stopped = !d.run(t.start + c.reach < t.end ? t.start + c.reach : t.end);
  j.owner->noverlap = rec.used;
  j.owner->overlap_counts = rec.n;
  j.carrier->state = d.state();
  if (!stopped) return false;
  const Snap& m = t.snaps[hook.met];
  t.piece_word = m.word;
  t.piece_position = m.st.index - m.st.held;
  t.piece_parse = m.st.parse;
  t.piece_before = m.counts;
  t.met = true;
  return true;
}

// Where the meeting failed: the true parse goes on through the rest of the
// target segment, its words replacing the guess.
void go_through(Context& c, const Job& j) {
  Slot& t = *j.target;
  const DriverState from = j.carrier->state;
  Recorder rec{t.words};
  NoHook none;
  Driver<Finder, Recorder, NoHook> d{j.carrier->finder, rec, none, input_of(c), from};
  d.run(t.end);
  if (is_last(c, t)) close_parse(d, rec, c);
  j.carrier->state = d.state();
  t.nwords = rec.used;
  t.counts = rec.n;
  t.piece_word = 0;
  t.piece_position = from.index - from.held;
  t.piece_parse = from.parse;
  t.piece_before = {0, 0};
  t.met = false;
}

Counts piece_counts(const Slot& s) {
  return {s.counts.ctrl - s.piece_before.ctrl + s.overlap_counts.ctrl,
          s.counts.data - s.piece_before.data + s.overlap_counts.data};
}

// Writes a slot's exact stretch at its place.
void write_piece(Context& c, Slot& s) {
  const std::uint32_t phase = static_cast<std::uint32_t>(s.ctrl_before % 8);
  s.carry = 0;
  BitWriter w{c.destination + s.out, &s.carry, phase == 0 ? 1u : 9 - phase};
  const std::uint8_t* p = c.source + s.piece_position;
  const ParseState st = record::replay(w, s.words + s.piece_word, s.nwords - s.piece_word, p, s.piece_parse);
  record::replay(w, s.overlap, s.noverlap, p, st);
  const std::uint64_t ctrl = piece_counts(s).ctrl;
  s.carry_bits = phase == 0 ? 0 : static_cast<std::uint32_t>(ctrl < 8 - phase ? ctrl : 8 - phase);
  s.last_tag = w.tag_ptr == &s.carry ? nullptr : w.tag_ptr;
  s.last_have = 9 - w.bits_left;
}

extern "C" void guess_job(void* jobs, std::uint32_t i) {
  auto& c = *static_cast<Context*>(jobs);
  guess(c, *c.round[i]);
}

extern "C" void meet_job(void* jobs, std::uint32_t i) {
  auto& c = *static_cast<Context*>(jobs);
  meet(c, c.meets[i]);
}

extern "C" void write_job(void* jobs, std::uint32_t i) {
  auto& c = *static_cast<Context*>(jobs);
  write_piece(c, *c.writes[i]);
}

void run_jobs(PackRunFn run, void* runner, std::uint32_t count, PackJobFn job, Context& c) {
  if (count == 0) return;
  if (run == nullptr || count == 1) {
    for (std::uint32_t i = 0; i < count; ++i) job(&c, i);
    return;
  }
  run(count, job, &c, runner);
}

// The stream's place: control bits and data bytes so far, and the tag byte
// still taking bits with how many it holds.
struct Merge {
  std::uint64_t ctrl;
  std::uint64_t data;
  std::uint8_t* open_tag;
  std::uint32_t open_have;
};

std::uint64_t output_at(const Merge& m) { return m.data + (m.ctrl + 7) / 8; }

int pack_parallel(Context& c, PackRunFn run, void* runner, ProgressFn progress, void* argument) {
  c.destination[0] = c.source[0];  // the first byte goes out as it is
  Merge merge{0, 1, nullptr, 0};
  Slot* prev = nullptr;     // the segment whose stretch waits for its overlap
  Slot* carrier = nullptr;  // the true parse at the next boundary
  for (std::uint32_t first = 0; first < c.segments; first += c.round_segments) {
    const std::uint32_t count = c.segments - first < c.round_segments ? c.segments - first : c.round_segments;
    // Slots for the new segments, leaving the waiting stretch and the
    // carrier alone.
    std::uint32_t next_slot = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      Slot* s = c.slots + next_slot++;
      while (s == prev || s == carrier) s = c.slots + next_slot++;
      const std::uint32_t k = first + i;
      s->start = k == 0 ? 1 : k * c.segment;
      s->end = k + 1 == c.segments ? c.length - 1 : (k + 1) * c.segment;
      s->noverlap = 0;
      s->overlap_counts = {0, 0};
      c.round[i] = s;
    }
    run_jobs(run, runner, count, guess_job, c);

    // The meetings, each assuming the segment before met its own.
    std::uint32_t meetings = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (first + i == 0) continue;
      Slot* before = i == 0 ? prev : c.round[i - 1];
      c.meets[meetings++] = {i == 0 ? carrier : before, before, c.round[i]};
    }
    run_jobs(run, runner, meetings, meet_job, c);
    // In order: where the carrier assumed was not the true parse, or the
    // meeting failed, the true parse takes over.
    if (first == 0) carrier = c.round[0];
    for (std::uint32_t i = 0; i < meetings; ++i) {
      Job j = c.meets[i];
      if (j.carrier != carrier) {
        j.carrier = carrier;
        meet(c, j);
      }
      if (j.target->met) {
        carrier = j.target;
      } else {
        go_through(c, j);
      }
    }

    // The stretches now known whole: the waiting one and all but the last
    // new one (all of them in the last round).
    const bool last_round = first + count == c.segments;
    std::uint32_t pieces = 0;
    if (prev != nullptr) c.writes[pieces++] = prev;
    for (std::uint32_t i = 0; i < count - (last_round ? 0 : 1); ++i) c.writes[pieces++] = c.round[i];
    for (std::uint32_t i = 0; i < pieces; ++i) {
      Slot& s = *c.writes[i];
      s.out = output_at(merge);
      s.ctrl_before = merge.ctrl;
      const Counts n = piece_counts(s);
      merge.ctrl += n.ctrl;
      merge.data += n.data;
    }
    run_jobs(run, runner, pieces, write_job, c);
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const Slot& s = *c.writes[i];
      if (s.carry_bits != 0) {
        *merge.open_tag = static_cast<std::uint8_t>(*merge.open_tag << s.carry_bits | s.carry);
        merge.open_have += s.carry_bits;
      }
      if (s.last_tag != nullptr) {
        merge.open_tag = s.last_tag;
        merge.open_have = s.last_have;
      }
    }
    prev = last_round ? nullptr : c.round[count - 1];
    if (progress != nullptr && !last_round) {
      const auto produced = static_cast<std::uint32_t>(output_at(merge));
      if (progress(c.length, prev->start, produced, argument) == 0) return -1;
    }
  }
  BitWriter w{c.destination + output_at(merge), merge.open_tag,
              merge.open_tag == nullptr ? 1u : 9 - merge.open_have};
  put_end_marker(w);
  const std::uint32_t packed = close_stream(w, c.destination);
  if (progress != nullptr && progress(c.length, c.length, packed, argument) == 0) return -1;
  return static_cast<int>(packed);
}

// Segments in a round: as many as keep the threads busy, but no more than
// the input has.
std::uint32_t round_segments(std::uint32_t threads, std::uint32_t segments) {
  const std::uint32_t round = threads * segments_per_thread;
  return segments < round ? segments : round;
}

std::uint32_t segment_count(std::uint32_t length, std::uint32_t segment) {
  return length < 3 ? 1 : (length - 1 + segment - 1) / segment;
}

// For an input of length bytes; the most any input takes for length 0.
std::uint32_t work_size_for(std::uint32_t threads, std::uint32_t segment, std::uint32_t length) {
  const std::uint32_t round =
      length == 0 ? threads * segments_per_thread : round_segments(threads, segment_count(length, segment));
  return 64 + records_bytes + (round + 2) * slot_bytes(segment);
}

}  // namespace

std::uint32_t pack_segments_work_size(std::uint32_t threads, std::uint32_t segment) {
  return work_size_for(effective_threads(threads), segment, 0);
}

int pack_segments(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length, void* work,
                  std::uint32_t threads, std::uint32_t segment, PackRunFn run, void* runner, ProgressFn progress,
                  void* argument) {
  if (length < 3) return pack_buffer(source, destination, length, work, progress, argument);
  if (source == nullptr || destination == nullptr || work == nullptr || segment == 0) return -1;
  if (length > PACK_MAX_LENGTH) return -1;
  threads = effective_threads(threads);

  const auto address = reinterpret_cast<std::uintptr_t>(work);
  auto* base = static_cast<std::uint8_t*>(work) + ((64 - address % 64) % 64);
  auto* c = reinterpret_cast<Context*>(base);
  *c = Context{};
  c->source = source;
  c->length = length;
  c->destination = destination;
  c->segment = segment;
  c->reach = reach_of(segment);
  c->segments = segment_count(length, segment);
  c->threads = threads;
  c->round_segments = round_segments(threads, c->segments);
  c->slot_count = c->round_segments + 2;
  c->slots = reinterpret_cast<Slot*>(base + round_up(sizeof(Context), 64));
  std::uint8_t* memory = base + records_bytes;
  const std::uint32_t words = words_bytes(segment);
  for (std::uint32_t i = 0; i < c->slot_count; ++i) {
    Slot& s = c->slots[i];
    s = Slot{};
    s.tables = memory;
    s.words = reinterpret_cast<std::uint32_t*>(memory + finder_bytes);
    s.overlap = reinterpret_cast<std::uint32_t*>(memory + finder_bytes + words);
    s.snaps = reinterpret_cast<Snap*>(memory + finder_bytes + words + overlap_bytes(segment));
    memory += slot_bytes(segment);
  }
  return pack_parallel(*c, run, runner, progress, argument);
}

}  // namespace korvox

extern "C" std::uint32_t pack_parallel_work_size(std::uint32_t n, std::uint32_t threads) {
  using namespace korvox;
  threads = effective_threads(threads);
  if (runs_alone(n, threads)) return pack_work_size(n);
  return work_size_for(threads, segment_length(n, threads), n);
}

extern "C" int pack_buffer_parallel(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                    void* work, std::uint32_t threads, PackRunFn run, void* runner,
                                    ProgressFn progress, void* argument) {
  using namespace korvox;
  threads = effective_threads(threads);
  if (runs_alone(length, threads)) return pack_buffer(source, destination, length, work, progress, argument);
  return pack_segments(source, destination, length, work, threads, segment_length(length, threads), run, runner,
                       progress, argument);
}
