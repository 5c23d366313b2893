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
// The meetings are made one boundary after the other, as the true parse
// runs, but each takes a few hundred bytes of parsing at most, against the
// segment's whole length for a guess. So the work is a pipeline with no
// rounds: every job takes whatever is ready, first the next meeting (one
// job at a time), then a stretch to write, then the next segment to guess
// while a slot of memory is free. A thread waits only where everything
// left is in other threads' hands.
// The lock, the taking and ending of tasks and the waiting are the
// scheduler's (parallel_tasks.h); this file decides what is ready.
//
// The tokens are written at the bit level, each stretch by its own job:
// from the counts of control bits and data bytes before a stretch its
// first byte's place and its bit phase follow, and the few control bits
// that fill the tag byte it shares with the stretch before are written
// aside and merged in afterwards, in order.
#include "finder/finder.h"
#include "korvox/pack.h"
#include "driver.h"
#include "entry.h"
#include "parallel.h"
#include "parallel_tasks.h"
#include "stretch_tokens.h"
#include "work_memory.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace korvox {
namespace {

using stretch::Counts;
using stretch::Recorder;

// How far into a segment its guessed states are kept for a meeting.
constexpr std::uint32_t meet_reach = 16384;
// At most this many of them: meetings lie within a few thousand bytes of
// the boundary, most within a hundred (doc/benchmarks.md).
constexpr std::uint32_t snaps_max = 4096;
// The segment lengths: long segments waste less on warming (each warms its
// finder over the window before it) and on the stretch before the
// meeting, short ones balance the threads better and take less memory. An
// input cut into segments_per_thread segments a thread gets segments of up
// to segment_max, and of at least segment_min where it has that much for
// every thread. Below that, a segment a thread down to segment_least: on
// many threads short segments pay on mid-sized texts, on two long ones do
// (doc/benchmarks.md, "Design measurements").
constexpr std::uint32_t segment_least = 16384;
constexpr std::uint32_t segment_min = 65536;
constexpr std::uint32_t segment_max = 262144;
// Inputs shorter than this are packed on one thread: two segments of them
// would cost more in warming than the second thread gains.
constexpr std::uint32_t shared_from = 131072;
// A guessed parse weighs the finder's layout this far into its segment: a
// finder at the input's start weighs it after first_period positions, but
// one warmed over a whole window walks long chains from the first query
// on, and on text the first period alone then costs as much as the warming.
constexpr std::uint32_t guess_first_period = 64;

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
// from the piece's first word on, then the words of the true parse's way
// into the next segment (the overlap). A slot is filled in four phases, one
// record each, every record written by one task at a time.

// The slot's memory, laid out once when the call starts.
struct SlotMemory {
  void* tables;  // the finder's work memory
  std::uint32_t* words;
  std::uint32_t* overlap;
  Snap* snaps;
};

// The guess: the segment's passes [start, end), and the parse on this
// slot's finder (which the true parse takes over once it meets the guess).
struct SegmentParse {
  Finder finder;
  DriverState state;  // where the parse on this slot's finder stands
  std::uint32_t start, end;
  std::uint32_t nwords, nsnaps;
  Counts counts;  // of all nwords
};

// The meeting: the exact part of the words, from word on, at position,
// after parse; and the overlap, which the meeting into the next segment
// records here.
struct Piece {
  std::uint32_t word;
  std::uint32_t position;
  ParseState parse;
  Counts before;  // counts of the words before word
  bool met;       // the exact part came from a meeting (or the first segment)
  std::uint32_t noverlap;
  Counts overlap_counts;
};

// The placement: where the stretch's bytes start and the control bits
// before it.
struct Placement {
  std::uint64_t out, ctrl_before;
};

// What the write left for the merge.
struct Written {
  std::uint8_t carry;  // the control bits that fill the tag byte the stretch before opened
  std::uint32_t carry_bits;
  std::uint8_t* last_tag;  // the last tag byte the write reserved, null when none
  std::uint32_t last_have;
  bool merged;  // its stretch is written and merged
};

struct Slot {
  SlotMemory memory;
  SegmentParse segment;
  Piece piece;
  Placement place;
  Written written;
};

struct Job {
  Slot* carrier;  // the finder and state of the true parse at the boundary
  Slot* owner;    // the segment before the boundary: where the overlap goes
  Slot* target;   // the segment after it
};

// Slots of memory per thread, and two more: the segment that waits for the
// true parse to come out of it and the finder that carries the true parse.
// A slot is taken by a guess and given back once its stretch is written, so
// the guesses may run ahead of the meetings by a couple of segments a
// thread: where one segment costs many times its neighbours (text after
// runs), the other threads go on guessing while it is parsed. Three cut
// the threads' waiting far below two, four gained little more
// (doc/benchmarks.md), and memory stays a fixed amount per thread.
constexpr std::uint32_t slots_per_thread = 3;
constexpr std::uint32_t slots_max = PACK_THREADS_MAX * slots_per_thread + 2;
// Segments per thread that the input is cut into, where the lengths above
// allow: the last ones to be guessed leave threads idle at the end, for up
// to a segment's time, while long segments waste less on warming; the
// count lies where the measured time is flat (doc/benchmarks.md).
constexpr std::uint32_t segments_per_thread = 8;

// The stream's place: control bits and data bytes so far, and the tag byte
// still taking bits with how many it holds.
struct Merge {
  std::uint64_t ctrl;
  std::uint64_t data;
  std::uint8_t* open_tag;
  std::uint32_t open_have;
};

std::uint64_t output_at(const Merge& m) { return m.data + (m.ctrl + 7) / 8; }

// The jobs share one record of what is done and what is ready, under the
// lock of the scheduler (parallel_tasks.h).
struct Context {
  const std::uint8_t* source;
  std::uint32_t length;
  std::uint8_t* destination;
  std::uint32_t segment;
  std::uint32_t reach;  // kept states per segment: meet_reach, or less for short segments
  std::uint32_t segments;
  ProgressFn progress;
  void* argument;
  Slot* slots;
  std::uint32_t slot_count;

  tasks::Tasks tasks;
  std::uint32_t next_guess = 0;    // the next segment to guess
  std::uint32_t next_meeting = 0;  // the next segment the true parse is to enter
  std::uint32_t placed = 0;        // stretches placed in the stream, segment by segment
  std::uint32_t next_write = 0;    // the next placed stretch to write
  std::uint32_t merged = 0;        // stretches written and merged, in order
  bool meeting = false;            // a job is making the next meeting
  bool stopped = false;            // a progress call said stop
  Slot* carrier = nullptr;         // the true parse's finder and state
  Merge place{0, 1, nullptr, 0};   // after the placed stretches: counts; after the merged: the tag
  std::uint32_t free_count = 0;
  Slot* free_slots[slots_max];
  // Segment k's slot and what became of it, at k modulo slot_count: at most
  // slot_count segments hold a slot at once.
  Slot* of[slots_max];
  bool guessed[slots_max];
  bool written[slots_max];
};

std::uint32_t segment_length(std::uint32_t length, std::uint32_t threads) {
  const std::uint32_t each = length / threads;
  const std::uint32_t least = each < segment_least ? segment_least : each > segment_min ? segment_min : each;
  const std::uint32_t s = length / (threads * segments_per_thread);
  return s < least ? least : s > segment_max ? segment_max : s;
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
constexpr std::uint32_t records_bytes =
    round_up(static_cast<std::uint32_t>(round_up(sizeof(Context), 64) + sizeof(Slot) * slots_max), 64);

std::uint32_t slot_bytes(std::uint32_t segment) {
  return finder_bytes + words_bytes(segment) + overlap_bytes(segment) + snaps_bytes(segment);
}

using entry::planned_threads;

bool runs_alone(std::uint32_t length, std::uint32_t threads) { return threads <= 1 || length < shared_from; }

const ParseInput input_of(const Context& c) { return {c.source, c.length}; }

// The bytes the parse leaves once its passes have reached the input's end.
void close_parse(Driver<Finder, Recorder, NoHook>& d, Recorder& rec, const Context& c) {
  d.finish();
  for (std::uint32_t index = d.state().index; index < c.length; ++index) rec.byte(c.source + index, index);
}

bool is_last(const Context& c, const Slot& s) { return s.segment.end == c.length - 1; }

// The guess: the segment's passes from a state with nothing known.
void guess(Context& c, Slot& s) {
  const std::uint32_t from = s.segment.start + 1 > match_limit ? s.segment.start + 1 - match_limit : 1;
  finder_init_at(s.segment.finder, s.memory.tables, c.source, c.source + c.length, from);
  // The layout is weighed first a short way into the segment (see
  // guess_first_period); weighed at the first query, with no work seen
  // since the warming, it would keep the chain layout for a whole period,
  // which on text costs several times the sorted walk.
  if (s.segment.start > 1) {
    s.segment.finder.period_start = s.segment.start + 1;
    s.segment.finder.period_end = s.segment.start + 1 + guess_first_period;
  }
  DriverState st = s.segment.start == 1 ? driver_start
                                        : DriverState{s.segment.start, parse_start, {0, 0}, no_index, {0, 0}, 0, 0};
  Recorder rec{s.memory.words};
  const ParseInput in = input_of(c);
  {
    RecordHook hook{&rec, &s.segment.finder, s.memory.snaps};
    Driver<Finder, Recorder, RecordHook> d{s.segment.finder, rec, hook, in, st};
    d.run(s.segment.start + c.reach < s.segment.end ? s.segment.start + c.reach : s.segment.end);
    st = d.state();
    s.segment.nsnaps = hook.count;
  }
  NoHook none;
  Driver<Finder, Recorder, NoHook> d{s.segment.finder, rec, none, in, st};
  d.run(s.segment.end);
  if (is_last(c, s)) close_parse(d, rec, c);
  s.segment.state = d.state();
  s.segment.nwords = rec.used;
  s.segment.counts = rec.n;
  s.piece.met = s.segment.start == 1;
  s.piece.word = 0;
  s.piece.position = s.segment.start;
  s.piece.parse = parse_start;
  s.piece.before = {0, 0};
}

// The true parse from the carrier into the target segment, up to the
// meeting. False when they did not meet within the kept states.
bool meet(Context& c, const Job& j) {
  Slot& t = *j.target;
  t.piece.met = false;
  Recorder rec{j.owner->memory.overlap};
  MeetHook hook{t.memory.snaps, t.segment.nsnaps, &j.carrier->segment.finder};
  Driver<Finder, Recorder, MeetHook> d{j.carrier->segment.finder, rec, hook, input_of(c), j.carrier->segment.state};
  const bool stopped = !d.run(t.segment.start + c.reach < t.segment.end ? t.segment.start + c.reach : t.segment.end);
  j.owner->piece.noverlap = rec.used;
  j.owner->piece.overlap_counts = rec.n;
  j.carrier->segment.state = d.state();
  if (!stopped) return false;
  const Snap& m = t.memory.snaps[hook.met];
  t.piece.word = m.word;
  t.piece.position = m.st.index - m.st.held;
  t.piece.parse = m.st.parse;
  t.piece.before = m.counts;
  t.piece.met = true;
  return true;
}

// Where the meeting failed: the true parse goes on through the rest of the
// target segment, its words replacing the guess.
void go_through(Context& c, const Job& j) {
  Slot& t = *j.target;
  const DriverState from = j.carrier->segment.state;
  Recorder rec{t.memory.words};
  NoHook none;
  Driver<Finder, Recorder, NoHook> d{j.carrier->segment.finder, rec, none, input_of(c), from};
  d.run(t.segment.end);
  if (is_last(c, t)) close_parse(d, rec, c);
  j.carrier->segment.state = d.state();
  t.segment.nwords = rec.used;
  t.segment.counts = rec.n;
  t.piece.word = 0;
  t.piece.position = from.index - from.held;
  t.piece.parse = from.parse;
  t.piece.before = {0, 0};
  t.piece.met = false;
}

Counts piece_counts(const Slot& s) {
  return {s.segment.counts.ctrl - s.piece.before.ctrl + s.piece.overlap_counts.ctrl,
          s.segment.counts.data - s.piece.before.data + s.piece.overlap_counts.data};
}

// Writes a slot's exact stretch at its place.
void write_piece(Context& c, Slot& s) {
  const std::uint32_t phase = static_cast<std::uint32_t>(s.place.ctrl_before % 8);
  s.written.carry = 0;
  BitWriter w{c.destination + s.place.out, &s.written.carry, phase == 0 ? 1u : 9 - phase};
  const std::uint8_t* p = c.source + s.piece.position;
  const ParseState st =
      stretch::replay(w, s.memory.words + s.piece.word, s.segment.nwords - s.piece.word, p, s.piece.parse);
  stretch::replay(w, s.memory.overlap, s.piece.noverlap, p, st);
  const std::uint64_t ctrl = piece_counts(s).ctrl;
  s.written.carry_bits = phase == 0 ? 0 : static_cast<std::uint32_t>(ctrl < 8 - phase ? ctrl : 8 - phase);
  s.written.last_tag = w.tag_ptr == &s.written.carry ? nullptr : w.tag_ptr;
  s.written.last_have = 9 - w.bits_left;
}

std::uint32_t ring(const Context& c, std::uint32_t segment) { return segment % c.slot_count; }

Slot* slot_of(Context& c, std::uint32_t segment) { return c.of[ring(c, segment)]; }

void give_back(Context& c, Slot* s) { c.free_slots[c.free_count++] = s; }

// Places the next stretch in the stream (called with the lock held).
void place_next(Context& c) {
  Slot& s = *slot_of(c, c.placed);
  s.place.out = output_at(c.place);
  s.place.ctrl_before = c.place.ctrl;
  const Counts n = piece_counts(s);
  c.place.ctrl += n.ctrl;
  c.place.data += n.data;
  c.written[ring(c, c.placed)] = false;
  ++c.placed;
}

// Merges the written stretches' shared tag bits in order and gives their
// slots back, the carrier's excepted (called with the lock held).
void merge_written(Context& c) {
  while (c.merged < c.placed && c.written[ring(c, c.merged)]) {
    Slot* s = slot_of(c, c.merged);
    if (s->written.carry_bits != 0) {
      *c.place.open_tag = static_cast<std::uint8_t>(*c.place.open_tag << s->written.carry_bits | s->written.carry);
      c.place.open_have += s->written.carry_bits;
    }
    if (s->written.last_tag != nullptr) {
      c.place.open_tag = s->written.last_tag;
      c.place.open_have = s->written.last_have;
    }
    s->written.merged = true;
    if (s != c.carrier) give_back(c, s);
    ++c.merged;
  }
}

// A free slot for segment k's guess (called with the lock held).
Slot* take_slot(Context& c, std::uint32_t k) {
  Slot* s = c.free_slots[--c.free_count];
  c.of[ring(c, k)] = s;
  c.guessed[ring(c, k)] = false;
  s->segment.start = k == 0 ? 1 : k * c.segment;
  s->segment.end = k + 1 == c.segments ? c.length - 1 : (k + 1) * c.segment;
  s->piece.noverlap = 0;
  s->piece.overlap_counts = {0, 0};
  s->written.merged = false;
  return s;
}

// The true parse into segment k, the one job doing so; the lock is not
// held. The stretches before it are then known whole and placed.
void make_meeting(Context& c, std::uint32_t k) {
  Slot* const target = slot_of(c, k);
  Slot* carrier = c.carrier;
  if (k == 0) {
    carrier = target;
  } else {
    const Job j{carrier, slot_of(c, k - 1), target};
    if (!meet(c, j)) go_through(c, j);
    if (target->piece.met) carrier = target;
  }
  tasks::lock(c.tasks);
  Slot* const before = c.carrier;
  c.carrier = carrier;
  if (before != nullptr && before != carrier && before->written.merged) give_back(c, before);
  if (k > 0) place_next(c);
  if (k + 1 == c.segments) place_next(c);
  c.next_meeting = k + 1;
  const std::uint32_t produced = static_cast<std::uint32_t>(output_at(c.place));
  tasks::unlock(c.tasks);
  // One progress call at a time: only the meeting job makes them.
  if (c.progress != nullptr && k > 0 && k + 1 < c.segments &&
      c.progress(c.length, target->segment.start, produced, c.argument) == 0) {
    tasks::lock(c.tasks);
    c.stopped = true;
    tasks::unlock(c.tasks);
  }
}

// One job of the pipeline: takes what is ready until nothing is left, first
// the next meeting (one job at a time), then a stretch to write, then the
// next segment to guess while a slot is free.
void work_on(Context& c) {
  tasks::Tasks& t = c.tasks;
  tasks::lock(t);
  for (;;) {
    merge_written(c);
    if (c.stopped || c.merged == c.segments) break;
    if (!c.meeting && c.next_meeting < c.segments && c.next_meeting < c.next_guess &&
        c.guessed[ring(c, c.next_meeting)]) {
      const std::uint32_t k = c.next_meeting;
      c.meeting = true;
      tasks::run_task(t, [&] { make_meeting(c, k); }, [&] { c.meeting = false; });
      continue;
    }
    if (c.next_write < c.placed) {
      const std::uint32_t k = c.next_write++;
      tasks::run_task(t, [&] { write_piece(c, *slot_of(c, k)); }, [&] { c.written[ring(c, k)] = true; });
      continue;
    }
    if (c.next_guess < c.segments && c.free_count > 0) {
      const std::uint32_t k = c.next_guess++;
      Slot* s = take_slot(c, k);
      tasks::run_task(t, [&] { guess(c, *s); }, [&] { c.guessed[ring(c, k)] = true; });
      continue;
    }
    // Nothing is ready, so what is left waits on tasks other jobs hold,
    // and they take it on as they end theirs. Once every segment has been
    // guessed, what is left is the last meetings and writes: this job then
    // leaves rather than spin, and gives its processor back. Before that
    // it waits for a guess to end or a slot to come free.
    if (t.busy == 0 || c.next_guess == c.segments) break;
    tasks::wait_for_an_end(t);
  }
  tasks::unlock(t);
}

extern "C" void pipeline_job(void* jobs, std::uint32_t) { work_on(*static_cast<Context*>(jobs)); }

int pack_parallel(Context& c, std::uint32_t threads, PackRunFn run, void* runner) {
  c.destination[0] = c.source[0];  // the first byte goes out as it is
  for (std::uint32_t i = c.slot_count; i-- > 0;) give_back(c, c.slots + i);
  // A segment is in one task at a time (its guess, the meeting into it or
  // its write), so a job beyond one a segment would only spin and leave.
  const std::uint32_t jobs = threads < c.segments ? threads : c.segments;
  if (run == nullptr || jobs == 1) {
    work_on(c);
  } else {
    run(jobs, pipeline_job, &c, runner);
  }
  if (c.stopped || c.merged != c.segments) return -1;
  BitWriter w{c.destination + output_at(c.place), c.place.open_tag,
              c.place.open_tag == nullptr ? 1u : 9 - c.place.open_have};
  return entry::end_stream(w, c.destination, c.length, c.progress, c.argument);
}

std::uint32_t segment_count(std::uint32_t length, std::uint32_t segment) {
  return length < 3 ? 1 : (length - 1 + segment - 1) / segment;
}

// Slots for an input of segments segments; the most any input takes for 0.
std::uint32_t slot_count(std::uint32_t threads, std::uint32_t segments) {
  const std::uint32_t most = threads * slots_per_thread + 2;
  return segments != 0 && segments < most ? segments : most;
}

// For an input of length bytes; the most any input takes for length 0.
std::uint32_t work_size_for(std::uint32_t threads, std::uint32_t segment, std::uint32_t length) {
  const std::uint32_t slots = slot_count(threads, length == 0 ? 0 : segment_count(length, segment));
  return 64 + records_bytes + slots * slot_bytes(segment);
}

}  // namespace

std::uint32_t pack_segments_work_size(std::uint32_t threads, std::uint32_t segment, std::uint32_t length) {
  return work_size_for(planned_threads(threads), segment, length);
}

int pack_segments(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length, void* work,
                  std::uint32_t threads, std::uint32_t segment, PackRunFn run, void* runner, ProgressFn progress,
                  void* argument) {
  if (length < 3) return pack_buffer(source, destination, length, work, progress, argument);
  const int checked = entry::check_arguments(source, destination, length, work);
  if (checked != entry::go_on) return checked;
  if (segment == 0) return -1;
  threads = planned_threads(threads);

  std::uint8_t* const base = entry::aligned_work(work, 64);
  auto* c = new (base) Context{};
  c->source = source;
  c->length = length;
  c->destination = destination;
  c->segment = segment;
  c->reach = reach_of(segment);
  c->segments = segment_count(length, segment);
  c->progress = progress;
  c->argument = argument;
  c->slot_count = slot_count(threads, c->segments);
  c->slots = reinterpret_cast<Slot*>(base + round_up(sizeof(Context), 64));
  std::uint8_t* memory = base + records_bytes;
  const std::uint32_t words = words_bytes(segment);
  for (std::uint32_t i = 0; i < c->slot_count; ++i) {
    Slot& s = c->slots[i];
    s = Slot{};
    s.memory.tables = memory;
    s.memory.words = reinterpret_cast<std::uint32_t*>(memory + finder_bytes);
    s.memory.overlap = reinterpret_cast<std::uint32_t*>(memory + finder_bytes + words);
    s.memory.snaps = reinterpret_cast<Snap*>(memory + finder_bytes + words + overlap_bytes(segment));
    memory += slot_bytes(segment);
  }
  return pack_parallel(*c, threads, run, runner);
}

}  // namespace korvox

extern "C" std::uint32_t pack_parallel_work_size(std::uint32_t n, std::uint32_t threads) {
  using namespace korvox;
  threads = planned_threads(threads);
  if (runs_alone(n, threads)) return pack_work_size(n);
  return work_size_for(threads, segment_length(n, threads), n);
}

extern "C" int pack_buffer_parallel(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                    void* work, std::uint32_t threads, PackRunFn run, void* runner,
                                    ProgressFn progress, void* argument) {
  using namespace korvox;
  threads = planned_threads(threads);
  if (runs_alone(length, threads)) return pack_buffer(source, destination, length, work, progress, argument);
  return pack_segments(source, destination, length, work, threads, segment_length(length, threads), run, runner,
                       progress, argument);
}
