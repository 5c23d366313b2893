// SPDX-License-Identifier: MIT
// The entry of the optimal-parse mode: argument checks, the level, the work
// memory, and the rounds of jobs that find and parse the input chunk by
// chunk.
//
// The finder runs one group of chunks ahead of the parse. In each round,
// while the chunks it found in the round before are parsed, one job a
// chunk, it finds the next group: one job or a few enter the positions
// into the finder's tables, each job the lists of its share of the keys
// (the tree of a hash, the newest position of a pair). No job waits for
// another, so any runner and any number of threads gives the same result.
// Between rounds the calling thread writes the parsed chunks in order. A
// group grows from one chunk to as many as there are threads, so that the
// parse starts early; the stream depends on the chunk length alone.
#include "best_chunks.h"

#include "bits.h"
#include "entry.h"
#include "farthest.h"
#include "found.h"
#include "inline.h"
#include "korvox/pack.h"
#include "levels.h"
#include "optimal_parse.h"
#include "tree_finder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvox::best {
namespace {

// The tables want 8-byte words; an unaligned pointer loses up to 7 bytes.
constexpr std::uint64_t alignment_slack = 7;

// Chunks a group holds at most. Each costs two chunks' room for matches
// and a parse's tables, and the finder's trees soon set the pace.
constexpr std::uint32_t group_max = 16;

// Every count the plan derives from the thread count (the group, the
// shares, the jobs of a round) stays small: see entry::planned_threads.
using entry::planned_threads;

bool level_valid(int level) {
  return level >= static_cast<int>(level_min) && level <= static_cast<int>(level_max);
}

// Positions ahead of the finder whose table entries are fetched, and whose
// tree roots' nodes are.
constexpr std::uint32_t keys_ahead = 8;
constexpr std::uint32_t root_ahead = 2;

// The share of the job that enters a key: keys of one cache line of a
// table (16 of them) go to one job, so that no two jobs write one line.
KORVOX_INLINE std::uint32_t partition_of(std::uint32_t key, std::uint32_t shares) {
  const std::uint32_t mixed = (key >> 4) * 2654435761u;
  return static_cast<std::uint32_t>((std::uint64_t{mixed} * shares) >> 32);
}

constexpr std::uint64_t round8(std::uint64_t v) { return (v + 7) / 8 * 8; }

struct Plan {
  std::uint32_t chunk;       // positions per chunk
  std::uint32_t room;        // positions a chunk's tables hold: chunk, or fewer for a short input
  std::uint32_t chunks;      // chunks of the input, counted from position 1
  std::uint32_t group;       // chunks found or parsed per round at most
  std::uint32_t partitions;  // jobs that enter the finder's tables, each its share of the keys
  bool spare;                // the trees have spare slots for partitions above 1
  std::uint64_t finder_bytes, found_each, lane_each;
};

Plan plan_of(std::uint32_t n, const Level& level, std::uint32_t threads, std::uint32_t chunk) {
  Plan p{};
  threads = planned_threads(threads);
  p.chunk = chunk;
  p.chunks = n <= 1 ? 0 : static_cast<std::uint32_t>((std::uint64_t{n} - 1 + chunk - 1) / chunk);
  p.room = n - 1 < chunk ? (n > 1 ? n - 1 : 1) : chunk;
  p.group = threads < group_max ? threads : group_max;
  if (p.chunks < p.group) p.group = p.chunks == 0 ? 1 : p.chunks;
  // A tree entered ahead by one job is searched by another: with the reach
  // shorter than the input, slots are reused, and the spare slots keep a
  // group's worth of nodes apart only while a group spans no more than the
  // reach.
  const std::uint32_t slots = n == 0 ? 0 : tree_reach_slots(n, level);
  const bool reach_holds = slots == n || std::uint64_t{p.group} * chunk <= slots;
  // Spare slots double the tree: not beyond the top level's reach, which
  // bounds the work memory (the shares then are one job).
  const bool spare_fits = slots == n || slots <= (1u << (reach_log_max - 1));
  // Each share walks every position of the group for its keys, a tree
  // whose nodes lie side by side is read by several shares, each fetching
  // the same lines, and neighbouring positions' matches are written by
  // different shares: shares cost more in all than one, and paid (as
  // measured) only beyond four threads, with about half as many as threads.
  p.partitions = reach_holds && spare_fits && threads > 4 ? (threads + 1) / 2 : 1;
  p.spare = p.partitions > 1;
  p.finder_bytes = round8(tree_finder_bytes(n, level, p.spare));
  p.found_each = round8(found_bytes(p.room));
  p.lane_each = round8(parse_bytes(p.room, level)) + round8(std::uint64_t{p.room} * sizeof(Token));
  return p;
}

std::uint64_t work_of(const Plan& p) {
  return alignment_slack + p.finder_bytes + 2 * std::uint64_t{p.group} * p.found_each + p.group * p.lane_each;
}

struct Lane {
  void* tables;
  Token* tokens;
  std::uint32_t count;
  std::uint64_t bits;
};

struct Rounds {
  const std::uint8_t* source;
  std::uint32_t n;
  const Level* level;
  Plan plan;
  TreeFinder finder;
  std::uint8_t* found_memory;
  Lane lanes[group_max];
  std::uint32_t parse_first, parse_count, find_first, find_count;
  bool finder_first;

  FoundChunk found(std::uint32_t c) const {
    FoundChunk f = found_at(found_memory + (c % (2 * plan.group)) * plan.found_each, plan.room);
    f.begin = 1 + c * plan.chunk;
    f.end = n - f.begin <= plan.chunk ? n : f.begin + plan.chunk;
    return f;
  }

  // The lists whose key falls to share (see partition_of) in each of the three
  // tables, over the chunks of the group. The first share also clears what
  // the last positions of the input, too short for a table, would have
  // found.
  void find_share(std::uint32_t share) {
    for (std::uint32_t c = find_first; c < find_first + find_count; ++c) {
      const FoundChunk f = found(c);
      const std::uint32_t last = n - f.end >= 3 ? f.end : n >= 3 ? n - 3 : 0;
      find_run(f, share, f.begin, last > f.begin ? last : f.begin);
      find_tail(f, share, last > f.begin ? last : f.begin);
    }
  }

  // The keys of a position in the three tables, and which of them are this
  // share's.
  struct Keys {
    std::uint32_t pair, triple, tree;
    bool own_pair, own_triple, own_tree;
  };

  KORVOX_INLINE Keys keys_at(std::uint32_t pos, std::uint32_t share) const {
    const std::uint32_t k = plan.partitions;
    Keys e{pair_key(finder, pos), triple_key(finder, pos), tree_hash(finder, pos), true, true, true};
    if (k > 1) {
      e.own_pair = partition_of(e.pair, k) == share;
      e.own_triple = partition_of(e.triple, k) == share;
      e.own_tree = partition_of(e.tree, k) == share;
    }
    return e;
  }

  // Positions from..to, all with four bytes or more left. Without a parse
  // between them the tables' reads follow each other at once: the keys of
  // the positions a few on are worked out early, and their tables' entries
  // fetched.
  void find_run(const FoundChunk& f, std::uint32_t share, std::uint32_t from, std::uint32_t to) {
    Keys ahead[keys_ahead];
    TreeHint hint{};
    for (std::uint32_t pos = from; pos < to && pos < from + keys_ahead; ++pos) ahead[pos % keys_ahead] = keys_at(pos, share);
    for (std::uint32_t pos = from; pos < to; ++pos) {
      const Keys e = ahead[pos % keys_ahead];
      if (pos + keys_ahead < to) {
        const Keys& a = ahead[pos % keys_ahead] = keys_at(pos + keys_ahead, share);
        if (a.own_pair) pair_prefetch(finder, a.pair);
        if (a.own_triple) triple_prefetch(finder, a.triple);
        if (a.own_tree) tree_prefetch_head(finder, a.tree);
      }
      if (pos + root_ahead < to) {
        const Keys& a = ahead[(pos + root_ahead) % keys_ahead];
        if (a.own_tree) tree_prefetch_root(finder, a.tree);
      }
      const std::size_t i = pos - f.begin;
      if (e.own_pair) f.near[2 * i] = pair_enter(finder, pos, e.pair);
      if (e.own_triple) f.near[2 * i + 1] = triple_enter(finder, pos, e.triple);
      if (e.own_tree)
        f.counts[i] = static_cast<std::uint8_t>(tree_enter(finder, pos, e.tree, f.tree + i * found_ring, found_ring - 1, hint));
    }
  }

  // The last three positions of the input, which no tree holds.
  void find_tail(const FoundChunk& f, std::uint32_t share, std::uint32_t from) {
    const std::uint32_t k = plan.partitions;
    for (std::uint32_t pos = from; pos < f.end; ++pos) {
      const std::size_t i = pos - f.begin;
      const std::uint32_t left = n - pos;
      if (share == 0) f.counts[i] = 0;
      if (left >= 2 && partition_of(pair_key(finder, pos), k) == share) {
        f.near[2 * i] = pair_enter(finder, pos, pair_key(finder, pos));
      } else if (left < 2 && share == 0) {
        f.near[2 * i] = {0, 0};
      }
      if (left >= 3 && partition_of(triple_key(finder, pos), k) == share) {
        f.near[2 * i + 1] = triple_enter(finder, pos, triple_key(finder, pos));
      } else if (left < 3 && share == 0) {
        f.near[2 * i + 1] = {0, 0};
      }
    }
  }

  void parse(std::uint32_t i) {
    Lane& l = lanes[i];
    l.bits = parse_chunk(source, n, found(parse_first + i), *level, plan.room, l.tables, l.tokens, &l.count);
  }

  // On threads the finder's jobs come first: a runner that hands out jobs
  // in order then starts the longest ones first. In turn on one thread the
  // parse comes first, and reads what the finder wrote just before, in the
  // round before, while it is still in the cache.
  static void job(void* jobs, std::uint32_t index) {
    auto* r = static_cast<Rounds*>(jobs);
    const std::uint32_t finds = r->find_count != 0 ? r->plan.partitions : 0;
    if (!r->finder_first) {
      if (index < r->parse_count) return r->parse(index);
      return r->find_share(index - r->parse_count);
    }
    if (index < finds) return r->find_share(index);
    r->parse(index - finds);
  }
};

}  // namespace

std::uint64_t pack_best_chunks_work_size(std::uint32_t n, const Level& level, std::uint32_t threads,
                                         std::uint32_t chunk) {
  return work_of(plan_of(n, level, threads, chunk));
}

namespace {

// The stream without the last progress call, which reports the stream the
// caller gets in the end.
ParseOutcome pack_chunks_open(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                              const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk,
                              PackRunFn run, void* runner, ProgressFn progress, void* argument) {
  Rounds r{};
  r.source = source;
  r.n = length;
  r.level = &level;
  r.plan = plan_of(length, level, threads, chunk);
  r.finder_first = run != nullptr && planned_threads(threads) > 1;
  const Plan& p = r.plan;
  auto* bytes = static_cast<std::uint8_t*>(work);
  tree_finder_init(r.finder, bytes, source, length, level, p.spare);
  bytes += p.finder_bytes;
  r.found_memory = bytes;
  bytes += 2 * std::size_t{p.group} * p.found_each;
  for (std::uint32_t i = 0; i < p.group; ++i) {
    r.lanes[i].tables = bytes;
    r.lanes[i].tokens = reinterpret_cast<Token*>(bytes + round8(parse_bytes(p.room, level)));
    bytes += p.lane_each;
  }

  ChunkWriter cw{bit_writer_at(destination), parse_start, source, {0, 0}, 0};
  // The first byte is stored as it is: it carries no control bit.
  put_data_byte(cw.w, source[0]);
  std::uint64_t bits = first_byte_bits;
  std::uint32_t grow = 1;
  while (r.find_first < p.chunks || r.parse_count != 0) {
    r.find_count = p.chunks - r.find_first < grow ? p.chunks - r.find_first : grow;
    if (grow < p.group) grow *= 2;
    if (grow > p.group) grow = p.group;
    const std::uint32_t jobs = r.parse_count + (r.find_count != 0 ? p.partitions : 0);
    if (run != nullptr) {
      run(jobs, &Rounds::job, &r, runner);
    } else {
      for (std::uint32_t i = 0; i < jobs; ++i) Rounds::job(&r, i);
    }
    for (std::uint32_t i = 0; i < r.parse_count; ++i) {
      const Lane& l = r.lanes[i];
      write_chunk(cw, r.found(r.parse_first + i).begin, l.tokens, l.count);
      bits += l.bits;
    }
    if (r.parse_count != 0 && progress != nullptr) {
      const FoundChunk last = r.found(r.parse_first + r.parse_count - 1);
      if (progress(length, last.end, static_cast<std::uint32_t>(cw.w.out_pos - destination), argument) == 0)
        return {-1, bits};
    }
    r.parse_first = r.find_first;
    r.parse_count = r.find_count;
    r.find_first += r.find_count;
  }
  write_held(cw);
  put_end_marker(cw.w);
  bits += end_marker_bits;
  return {static_cast<int>(close_stream(cw.w, destination)), bits};
}

}  // namespace

ParseOutcome pack_best_chunks(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                              const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk,
                              PackRunFn run, void* runner, ProgressFn progress, void* argument) {
  const ParseOutcome o =
      pack_chunks_open(source, destination, length, level, work, threads, chunk, run, runner, progress, argument);
  if (o.result < 0) return o;
  if (progress != nullptr && progress(length, length, static_cast<std::uint32_t>(o.result), argument) == 0)
    return {-1, o.bits};
  return o;
}

std::uint64_t pack_best_work_for(std::uint32_t n, const Level& level, std::uint32_t threads, std::uint32_t chunk) {
  const std::uint64_t parse = pack_best_chunks_work_size(n, level, threads, chunk);
  const std::uint64_t exact = alignment_slack + pack_parallel_work_size(n, threads);
  return parse > exact ? parse : exact;
}

namespace {

// The caller's progress calls during the parse, with the bytes produced
// told no larger than a ceiling: the exact stream's length where it may
// stand in, so that the calls go forward to the length returned whichever
// stream it is.
struct Capped {
  ProgressFn progress;
  void* argument;
  std::uint32_t ceiling;

  static int call(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* self) {
    const auto* c = static_cast<const Capped*>(self);
    return c->progress(total, consumed, produced < c->ceiling ? produced : c->ceiling, c->argument);
  }
};

// Stops the exact packer once its stream is as long as the parse's: from
// there on it can only lose.
struct Outrun {
  std::uint32_t limit;

  static int call(std::uint32_t, std::uint32_t, std::uint32_t produced, void* self) {
    return produced < static_cast<const Outrun*>(self)->limit ? 1 : 0;
  }
};

bool within_window(const std::uint8_t* stream, int length, const Level& level) {
  return length > 0 && (level.window == 0 || farthest_offset(stream, static_cast<std::uint32_t>(length)) <= level.window);
}

// Whether the exact packer fits in the work memory beside a whole stream
// of its own after the parse, the parse's stream being in the destination.
// The parse's work memory holds them while it grows with the input; past
// the finder's reach it stops growing, and from some length on the stream
// no longer fits: the exact packer then runs first, as with progress calls.
bool exact_fits_after(std::uint32_t n, const Level& level, std::uint32_t threads, std::uint32_t chunk) {
  return pack_best_chunks_work_size(n, level, threads, chunk) >=
         std::uint64_t{pack_max_size(n)} + pack_parallel_work_size(n, threads);
}

// Without progress calls no ceiling is wanted during the parse, so the
// exact packer runs after it, and only as far as it can still win: on an
// input the parse packs a tenth smaller, a tenth of its time is saved, and
// where it wins it runs once, not twice. The work memory is
// pack_best_work_for bytes, at least what exact_fits_after asks.
int pack_parse_then_exact(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                          const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk, PackRunFn run,
                          void* runner) {
  const ParseOutcome o = pack_chunks_open(source, destination, length, level, entry::aligned_work(work, 8), threads,
                                          chunk, run, runner, nullptr, nullptr);
  if (o.result < 0) return -1;
  auto* exact_stream = static_cast<std::uint8_t*>(work);
  Outrun outrun{static_cast<std::uint32_t>(o.result)};
  const int exact = pack_buffer_parallel(source, exact_stream, length, exact_stream + pack_max_size(length), threads,
                                         run, runner, &Outrun::call, &outrun);
  if (exact < 0 || exact >= o.result || !within_window(exact_stream, exact, level)) return o.result;
  std::memcpy(destination, exact_stream, static_cast<std::size_t>(exact));
  return exact;
}

}  // namespace

int pack_best_or_exact(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                       const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk, PackRunFn run,
                       void* runner, ProgressFn progress, void* argument) {
  if (progress == nullptr && exact_fits_after(length, level, threads, chunk))
    return pack_parse_then_exact(source, destination, length, level, work, threads, chunk, run, runner);
  // The exact packer's stream first, while the work memory is free: its
  // length, and whether its offsets keep within the caller's cap (its
  // window is 91,904 bytes, wider than a small cap). Its work memory is
  // the parse's afterwards.
  const int exact = pack_buffer_parallel(source, destination, length, work, threads, run, runner, nullptr, nullptr);
  const bool exact_fits = within_window(destination, exact, level);
  void* const aligned = entry::aligned_work(work, 8);
  Capped capped_progress{progress, argument, exact_fits ? static_cast<std::uint32_t>(exact) : 0xFFFFFFFFu};
  const ParseOutcome o = pack_chunks_open(source, destination, length, level, aligned, threads, chunk, run, runner,
                                          progress != nullptr ? &Capped::call : nullptr, &capped_progress);
  if (o.result < 0) return -1;
  int result = o.result;
  // Where the parse loses, the exact stream is made again: it costs a
  // fraction of the parse's time, and no room beside the parse's stream.
  if (exact_fits && exact < o.result)
    result = pack_buffer_parallel(source, destination, length, work, threads, run, runner, nullptr, nullptr);
  if (progress != nullptr && progress(length, length, static_cast<std::uint32_t>(result), argument) == 0) return -1;
  return result;
}

}  // namespace korvox::best

namespace {

using namespace korvox::best;

std::uint32_t chunk_of(const Level& l) { return 1u << l.chunk_log; }

static_assert(window_min == PACK_BEST_WINDOW_MIN);

bool window_valid(std::uint32_t window) { return window == 0 || window >= window_min; }

}  // namespace

extern "C" std::uint64_t pack_best_window_parallel_work_size(std::uint32_t n, int level, std::uint32_t window,
                                                             std::uint32_t threads) {
  if (!level_valid(level) || !window_valid(window)) return 0;
  const Level l = capped(level_of(static_cast<std::uint32_t>(level)), window, n);
  return pack_best_work_for(n, l, threads, chunk_of(l));
}

extern "C" std::uint64_t pack_best_window_work_size(std::uint32_t n, int level, std::uint32_t window) {
  return pack_best_window_parallel_work_size(n, level, window, 1);
}

extern "C" std::uint64_t pack_best_parallel_work_size(std::uint32_t n, int level, std::uint32_t threads) {
  return pack_best_window_parallel_work_size(n, level, 0, threads);
}

extern "C" std::uint64_t pack_best_work_size(std::uint32_t n, int level) {
  return pack_best_window_parallel_work_size(n, level, 0, 1);
}

extern "C" int pack_buffer_best_window_parallel(const std::uint8_t* source, std::uint8_t* destination,
                                                std::uint32_t length, int level, std::uint32_t window, void* work,
                                                std::uint32_t threads, PackRunFn run, void* runner,
                                                ProgressFn progress, void* argument) {
  if (!level_valid(level) || !window_valid(window)) return -1;
  const int checked = korvox::entry::check_arguments(source, destination, length, work);
  if (checked != korvox::entry::go_on) return checked;
  const Level l = capped(level_of(static_cast<std::uint32_t>(level)), window, length);
  return pack_best_or_exact(source, destination, length, l, work, threads, chunk_of(l), run, runner, progress,
                            argument);
}

extern "C" int pack_buffer_best_window(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                       int level, std::uint32_t window, void* work, ProgressFn progress,
                                       void* argument) {
  return pack_buffer_best_window_parallel(source, destination, length, level, window, work, 1, nullptr, nullptr,
                                          progress, argument);
}

extern "C" int pack_buffer_best_parallel(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                         int level, void* work, std::uint32_t threads, PackRunFn run, void* runner,
                                         ProgressFn progress, void* argument) {
  return pack_buffer_best_window_parallel(source, destination, length, level, 0, work, threads, run, runner,
                                          progress, argument);
}

extern "C" int pack_buffer_best(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                int level, void* work, ProgressFn progress, void* argument) {
  return pack_buffer_best_window_parallel(source, destination, length, level, 0, work, 1, nullptr, nullptr,
                                          progress, argument);
}
