// SPDX-License-Identifier: MIT
// The entry of the optimal-parse mode: argument checks, the level, the work
// memory, and the jobs that find and parse the input chunk by chunk.
//
// The finder runs ahead of the parse. It is split into shares, each
// entering the lists of its share of the keys (the tree of a hash, the
// newest position of a pair) chunk after chunk; a chunk is parsed, by any
// job, once every share has entered it, and written, in order, once it is
// parsed. The jobs take whichever of these tasks is ready, with no rounds
// between them: five shares that started every five chunks together and
// waited for the slowest at their end took 1.7 times as long as five that
// did not. No share reads what another writes, so any runner and any
// number of threads gives the same result; the stream depends on the
// chunk length alone.
#include "best_chunks.h"

#include "bits.h"
#include "entry.h"
#include "farthest.h"
#include "found.h"
#include "inline.h"
#include "korvox/pack.h"
#include "levels.h"
#include "optimal_parse.h"
#include "parallel_tasks.h"
#include "tree_finder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvox::best {
namespace {

// The tables want 8-byte words; an unaligned pointer loses up to 7 bytes.
constexpr std::uint64_t alignment_slack = 7;

// Chunks parsed at once at most (the group). Each costs two chunks' room
// for matches and a parse's tables, and the finder's trees soon set the
// pace. The finder shares are as many at most.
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

// Positions a share of the finder looks through at a time for its own.
constexpr std::uint32_t pick_span = 256;

// The share that enters a key: keys of one cache line of a table (16 of
// them) go to one share, so that no two shares write one line.
KORVOX_INLINE std::uint32_t partition_of(std::uint32_t key, std::uint32_t shares) {
  const std::uint32_t mixed = (key >> 4) * 2654435761u;
  return static_cast<std::uint32_t>((std::uint64_t{mixed} * shares) >> 32);
}

constexpr std::uint64_t round8(std::uint64_t v) { return (v + 7) / 8 * 8; }

struct Plan {
  std::uint32_t chunk;       // positions per chunk
  std::uint32_t room;        // positions a chunk's tables hold: chunk, or fewer for a short input
  std::uint32_t chunks;      // chunks of the input, counted from position 1
  std::uint32_t group;       // chunks parsed at once at most; twice as many are found ahead
  std::uint32_t partitions;  // shares of the finder, each entering its share of the keys
  std::uint32_t lead;        // chunks a share may run ahead of the slowest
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
  // A tree entered ahead by one share is searched by another: with the
  // reach shorter than the input, slots are reused, and the spare slots
  // keep the shares' nodes apart only while no share runs ahead of another
  // by more than the reach. The finder keeps within two groups of the
  // writer, the rooms it has for matches, and the shares within as much
  // of each other where the reach allows, else within a group (within
  // one group, the 13.3 MB input of the benchmark took 2.5% longer at
  // level 9 on five threads).
  const std::uint32_t slots = n == 0 ? 0 : tree_reach_slots(n, level);
  const bool whole = slots == n;
  const bool reach_holds = whole || std::uint64_t{p.group} * chunk <= slots;
  p.lead = whole || 2 * std::uint64_t{p.group} * chunk <= slots ? 2 * p.group : p.group;
  // Spare slots double the tree: not beyond the top level's reach, which
  // bounds the work memory, nor below five threads, whose work memory
  // grows by the group alone (the finder then is one share, unless its
  // tree holds the whole input and reuses no slot).
  const bool spare_fits = whole || (threads > 4 && slots <= (1u << (reach_log_max - 1)));
  // Every share looks through every position of the input for its keys,
  // and the nodes of neighbouring positions, which one job would find in
  // the cache, lie in other shares' trees: the shares spend in all about
  // twice what one does, and still set the pace on every thread count.
  const std::uint32_t wanted = threads < group_max ? threads : group_max;
  p.partitions = reach_holds && spare_fits ? wanted : 1;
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
  bool parsed;  // the tokens of the lane's chunk are ready to be written
};

// What the jobs share. A chunk c is found into room c % (2 group) and
// parsed into lane c % group; under the lock, a share takes its next chunk
// while that chunk's room has been written out and it keeps within the
// lead of the slowest share, a parse the next chunk once every share has
// entered it and its lane is written out, and the writer the next chunk
// once it is parsed.
struct Flow {
  const std::uint8_t* source;
  std::uint32_t n;
  const Level* level;
  Plan plan;
  TreeFinder finder;
  std::uint8_t* found_memory;
  Lane lanes[group_max];
  ChunkWriter writer;
  std::uint64_t bits;
  tasks::Tasks board;
  std::uint32_t entered[group_max];  // per share: chunks it has entered
  bool entering[group_max];          // per share: a job enters its next chunk
  std::uint32_t pool_used[2 * group_max];  // per room: what the shares have taken of its pool
  std::uint32_t parse_next;          // the next chunk to parse
  std::uint32_t written;             // chunks written
  bool writing;
  std::uint32_t target;              // the jobs return once this many chunks are written

  FoundChunk found(std::uint32_t c) const {
    FoundChunk f = found_at(found_memory + (c % (2 * plan.group)) * plan.found_each, plan.room);
    f.begin = 1 + c * plan.chunk;
    f.end = n - f.begin <= plan.chunk ? n : f.begin + plan.chunk;
    return f;
  }

  // The lists whose key falls to share (see partition_of) in each of the
  // three tables, over chunk c. The first share also clears what the last
  // positions of the input, too short for a table, would have found.
  void find_share(std::uint32_t share, std::uint32_t c) {
    const FoundChunk f = found(c);
    PoolCursor cursor{};
    std::uint32_t* const used = &pool_used[c % (2 * plan.group)];
    const std::uint32_t last = n - f.end >= 3 ? f.end : n >= 3 ? n - 3 : 0;
    const std::uint32_t to = last > f.begin ? last : f.begin;
    if (plan.partitions == 1) {
      find_run(f, f.begin, to, cursor, used);
    } else {
      find_own(f, share, f.begin, to, cursor, used);
    }
    find_tail(f, share, to);
  }

  // The keys of a position in the three tables.
  struct Keys {
    std::uint32_t pair, triple, tree;
  };

  KORVOX_INLINE Keys keys_at(std::uint32_t pos) const {
    return {pair_key(finder, pos), triple_key(finder, pos), tree_hash(finder, pos)};
  }

  // Positions from..to, all with four bytes or more left, for one share
  // that enters every key. Without a parse between them the tables' reads
  // follow each other at once: the keys of the positions a few on are
  // worked out early, and their tables' entries fetched.
  void find_run(const FoundChunk& f, std::uint32_t from, std::uint32_t to, PoolCursor& cursor, std::uint32_t* used) {
    Keys ahead[keys_ahead];
    TreeHint hint{};
    for (std::uint32_t pos = from; pos < to && pos < from + keys_ahead; ++pos) ahead[pos % keys_ahead] = keys_at(pos);
    for (std::uint32_t pos = from; pos < to; ++pos) {
      const Keys e = ahead[pos % keys_ahead];
      if (pos + keys_ahead < to) {
        const Keys& a = ahead[pos % keys_ahead] = keys_at(pos + keys_ahead);
        pair_prefetch(finder, a.pair);
        triple_prefetch(finder, a.triple);
        tree_prefetch_head(finder, a.tree);
      }
      if (pos + root_ahead < to) tree_prefetch_root(finder, ahead[(pos + root_ahead) % keys_ahead].tree);
      const std::size_t i = pos - f.begin;
      f.near[2 * i] = pair_enter(finder, pos, e.pair);
      f.near[2 * i + 1] = triple_enter(finder, pos, e.triple);
      const std::uint32_t k = tree_enter(finder, pos, e.tree, found_room(f, cursor, used), found_ring - 1, hint);
      found_keep(f, cursor, i, k);
    }
  }

  // A share's positions of one table within a span, with their keys.
  struct Own {
    std::uint32_t count;
    std::uint32_t pos[pick_span];
    std::uint32_t key[pick_span];

    KORVOX_INLINE void offer(std::uint32_t at, std::uint32_t key_at, bool own) {
      pos[count] = at;
      key[count] = key_at;
      count += own ? 1 : 0;
    }
  };

  // The same for one share of several. It picks out its own positions of
  // each span first, without a branch, so that the tables' entries are
  // fetched as many of its own positions ahead as one share fetches: a
  // share that looked at every position in turn fetched only one or two
  // of its own ahead, and took a fifth to a quarter longer (five and two
  // shares at level 9 on the 13.3 MB input of the benchmark).
  void find_own(const FoundChunk& f, std::uint32_t share, std::uint32_t from, std::uint32_t to, PoolCursor& cursor,
                std::uint32_t* used) {
    const std::uint32_t k = plan.partitions;
    Own pairs, triples, trees;
    TreeHint hint{};  // a run of one byte keeps to one tree, and so to one share
    for (std::uint32_t start = from; start < to; start += pick_span) {
      const std::uint32_t end = to - start <= pick_span ? to : start + pick_span;
      pairs.count = triples.count = trees.count = 0;
      for (std::uint32_t pos = start; pos < end; ++pos) {
        const Keys e = keys_at(pos);
        pairs.offer(pos, e.pair, partition_of(e.pair, k) == share);
        triples.offer(pos, e.triple, partition_of(e.triple, k) == share);
        trees.offer(pos, e.tree, partition_of(e.tree, k) == share);
      }
      for (std::uint32_t j = 0; j < pairs.count; ++j) {
        if (j + keys_ahead < pairs.count) pair_prefetch(finder, pairs.key[j + keys_ahead]);
        f.near[2 * std::size_t{pairs.pos[j] - f.begin}] = pair_enter(finder, pairs.pos[j], pairs.key[j]);
      }
      for (std::uint32_t j = 0; j < triples.count; ++j) {
        if (j + keys_ahead < triples.count) triple_prefetch(finder, triples.key[j + keys_ahead]);
        f.near[2 * std::size_t{triples.pos[j] - f.begin} + 1] = triple_enter(finder, triples.pos[j], triples.key[j]);
      }
      for (std::uint32_t j = 0; j < trees.count; ++j) {
        if (j + keys_ahead < trees.count) tree_prefetch_head(finder, trees.key[j + keys_ahead]);
        if (j + root_ahead < trees.count) tree_prefetch_root(finder, trees.key[j + root_ahead]);
        const std::size_t i = trees.pos[j] - f.begin;
        const std::uint32_t found_count =
            tree_enter(finder, trees.pos[j], trees.key[j], found_room(f, cursor, used), found_ring - 1, hint);
        found_keep(f, cursor, i, found_count);
      }
    }
  }

  // The last three positions of the input, which no tree holds.
  void find_tail(const FoundChunk& f, std::uint32_t share, std::uint32_t from) {
    const std::uint32_t k = plan.partitions;
    for (std::uint32_t pos = from; pos < f.end; ++pos) {
      const std::size_t i = pos - f.begin;
      const std::uint32_t left = n - pos;
      if (share == 0) {
        f.counts[i] = 0;
        f.first[i] = 0;
      }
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

  void parse(std::uint32_t c) {
    Lane& l = lanes[c % plan.group];
    l.bits = parse_chunk(source, n, found(c), *level, plan.room, l.tables, l.tokens, &l.count);
  }

  void write(std::uint32_t c) {
    const Lane& l = lanes[c % plan.group];
    write_chunk(writer, found(c).begin, l.tokens, l.count);
    bits += l.bits;
  }

  // The slowest share's count of chunks entered.
  std::uint32_t entered_by_all() const {
    std::uint32_t least = entered[0];
    for (std::uint32_t k = 1; k < plan.partitions; ++k) least = entered[k] < least ? entered[k] : least;
    return least;
  }

  // Called with the lock held: takes a ready task, runs it and returns
  // true, or returns false when none is ready. Writing comes first, since
  // it frees the lanes and rooms the others wait for, then parsing, then
  // the share that lags furthest, which the parse waits for.
  bool take() {
    const std::uint32_t by_all = entered_by_all();
    const std::uint32_t w = written;
    if (!writing && w < target && lanes[w % plan.group].parsed) {
      writing = true;
      tasks::run_task(board, [&] { write(w); }, [&] {
        lanes[w % plan.group].parsed = false;
        pool_used[w % (2 * plan.group)] = 0;
        written = w + 1;
        writing = false;
      });
      return true;
    }
    const std::uint32_t c = parse_next;
    if (c < by_all && c < w + plan.group) {
      parse_next = c + 1;
      tasks::run_task(board, [&] { parse(c); }, [&] { lanes[c % plan.group].parsed = true; });
      return true;
    }
    std::uint32_t share = plan.partitions;
    for (std::uint32_t k = 0; k < plan.partitions; ++k) {
      const std::uint32_t next = entered[k];
      if (entering[k] || next >= plan.chunks || next >= w + 2 * plan.group || next >= by_all + plan.lead) continue;
      if (share == plan.partitions || next < entered[share]) share = k;
    }
    if (share == plan.partitions) return false;
    const std::uint32_t next = entered[share];
    entering[share] = true;
    tasks::run_task(board, [&] { find_share(share, next); }, [&] {
      entered[share] = next + 1;
      entering[share] = false;
    });
    return true;
  }

  // A job takes tasks until the chunks up to the target are written. One
  // that finds none ready waits for another's to end: with every task
  // taken in turn, what it waits for is always in another job's hands.
  static void job(void* self, std::uint32_t) {
    auto* f = static_cast<Flow*>(self);
    tasks::lock(f->board);
    while (f->written < f->target)
      if (!f->take()) tasks::wait_for_an_end(f->board);
    tasks::unlock(f->board);
  }
};

}  // namespace

std::uint64_t pack_best_chunks_work_size(std::uint32_t n, const Level& level, std::uint32_t threads,
                                         std::uint32_t chunk) {
  return work_of(plan_of(n, level, threads, chunk));
}

namespace {

// The stream without the last progress call, which reports the stream the
// caller gets in the end. Without progress calls the jobs run once over the
// whole input; with them, the jobs return after spans of chunks that grow
// from one chunk to four groups, for a call from this thread between them.
ParseOutcome pack_chunks_open(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                              const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk,
                              PackRunFn run, void* runner, ProgressFn progress, void* argument) {
  Flow f{};
  f.source = source;
  f.n = length;
  f.level = &level;
  f.plan = plan_of(length, level, threads, chunk);
  const Plan& p = f.plan;
  auto* bytes = static_cast<std::uint8_t*>(work);
  tree_finder_init(f.finder, bytes, source, length, level, p.spare);
  bytes += p.finder_bytes;
  f.found_memory = bytes;
  bytes += 2 * std::size_t{p.group} * p.found_each;
  for (std::uint32_t i = 0; i < p.group; ++i) {
    f.lanes[i].tables = bytes;
    f.lanes[i].tokens = reinterpret_cast<Token*>(bytes + round8(parse_bytes(p.room, level)));
    bytes += p.lane_each;
  }

  f.writer = ChunkWriter{bit_writer_at(destination), parse_start, source, {0, 0}, 0};
  // The first byte is stored as it is: it carries no control bit.
  put_data_byte(f.writer.w, source[0]);
  f.bits = first_byte_bits;
  // Jobs beyond the tasks that can be in hand at once would only wait.
  const std::uint32_t most = p.partitions + p.group + 1;
  const std::uint32_t jobs = planned_threads(threads) < most ? planned_threads(threads) : most;
  std::uint32_t span = 1;
  while (f.written < p.chunks) {
    f.target = progress == nullptr || p.chunks - f.written <= span ? p.chunks : f.written + span;
    if (span < 4 * p.group) span *= 2;
    if (run != nullptr && jobs > 1) {
      run(jobs, &Flow::job, &f, runner);
    } else {
      Flow::job(&f, 0);
    }
    if (progress != nullptr) {
      const FoundChunk last = f.found(f.written - 1);
      if (progress(length, last.end, static_cast<std::uint32_t>(f.writer.w.out_pos - destination), argument) == 0)
        return {-1, f.bits};
    }
  }
  write_held(f.writer);
  put_end_marker(f.writer.w);
  f.bits += end_marker_bits;
  return {static_cast<int>(close_stream(f.writer.w, destination)), f.bits};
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

// The exact stream (pack_buffer's) is made beside the parse's, and the
// shorter kept, where it costs little: on inputs of up to compared_up_to
// bytes, a few milliseconds at most, and wherever the parse's stream holds
// no more than one match at an offset of its own (a short or long match,
// not a repeat) per offset_match_spacing bytes of input. The exact
// packer's time follows those matches, which it must search out: on text,
// with one in 6 to 13 bytes, it runs at about 7 MB/s, as slow as the
// fastest level's parse, and there the parse's stream came out 0.5% to 15%
// smaller on every input tried. Where the parse lost on inputs past 64 KiB
// (runs, short periods with changes, copies at one distance, data that
// matches little) its stream held at most one in 20 bytes, and on such
// data the exact packer runs at 5 to 37 ns a byte (doc/benchmarks.md,
// "The exact stream's gate"). The decision reads the parse's stream alone,
// so the result still depends on the input, the level and the window only.
constexpr std::uint32_t compared_up_to = 1u << 16;
constexpr std::uint32_t offset_match_spacing = 16;

bool exact_wanted(std::uint32_t n, std::uint32_t offset_matches) {
  return n <= compared_up_to || std::uint64_t{offset_matches} * offset_match_spacing <= n;
}

// The bytes at the end of a stream being written that may still change:
// the tag byte still taking control bits, and the data bytes after it, at
// most one for each of its eight bits.
constexpr std::uint32_t open_tail = 16;

// The caller's progress calls during the parse. While the exact stream may
// still be made, the result may be that one, whose length is not known
// yet: the calls then tell no bytes produced, so that they go forward to
// the length returned whichever stream it is. Once the parse's stream so
// far holds too many matches at offsets of their own, the result is the
// parse's, and the calls tell its bytes.
struct Gated {
  ProgressFn progress;
  void* argument;
  const std::uint8_t* stream;
  std::uint32_t length;
  StreamWalk walk;
  bool settled;  // the exact stream will not be made

  static int call(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* self) {
    auto* g = static_cast<Gated*>(self);
    if (!g->settled && g->length > compared_up_to && produced > open_tail) {
      walk_to(g->walk, g->stream + produced - open_tail, g->length / offset_match_spacing);
      g->settled = !exact_wanted(g->length, g->walk.offset_matches);
    }
    return g->progress(total, consumed, g->settled ? produced : 0, g->argument);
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

// The most threads, up to threads, whose exact packer's work memory fits
// in room beside bytes bytes; 0 where not even one thread's does. Its
// stream is the same on any of them.
std::uint32_t threads_beside(std::uint32_t n, std::uint64_t bytes, std::uint64_t room, std::uint32_t threads) {
  for (std::uint32_t t = planned_threads(threads); t != 0; t /= 2)
    if (bytes + pack_parallel_work_size(n, t) <= room) return t;
  return 0;
}

// The exact stream in destination where it is shorter than the parse's,
// of parsed bytes there, and keeps within the level's window; else the
// parse's. The exact packer runs only as far as it can still win: on an
// input the parse packs a tenth smaller, a tenth of its time is saved. The
// parse's stream waits in the work memory meanwhile, before the exact
// packer's own, on fewer threads where the work memory holds no more
// (beyond 16 threads the exact packer's grows on, the parse's not). Where
// not even one thread's fits beside it (a long input that packs little,
// past the finder's reach, which bounds the work memory, or with a small
// window), the exact packer writes over the parse's stream, and the parse
// runs again where the exact stream loses.
int exact_if_shorter(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length, const Level& level,
                     void* work, std::uint32_t threads, std::uint32_t chunk, PackRunFn run, void* runner,
                     int parsed) {
  const auto parsed_bytes = static_cast<std::uint32_t>(parsed);
  Outrun outrun{parsed_bytes};
  auto* bytes = static_cast<std::uint8_t*>(work);
  const std::uint32_t beside =
      threads_beside(length, parsed_bytes, pack_best_work_for(length, level, threads, chunk), threads);
  if (beside != 0) {
    std::memcpy(bytes, destination, parsed_bytes);
    const int exact = pack_buffer_parallel(source, destination, length, bytes + parsed_bytes, beside, run, runner,
                                           &Outrun::call, &outrun);
    if (exact > 0 && exact < parsed && within_window(destination, exact, level)) return exact;
    std::memcpy(destination, bytes, parsed_bytes);
    return parsed;
  }
  const int exact =
      pack_buffer_parallel(source, destination, length, work, threads, run, runner, &Outrun::call, &outrun);
  if (exact > 0 && exact < parsed && within_window(destination, exact, level)) return exact;
  return pack_chunks_open(source, destination, length, level, entry::aligned_work(work, 8), threads, chunk, run,
                          runner, nullptr, nullptr)
      .result;
}

}  // namespace

int pack_best_or_exact(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                       const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk, PackRunFn run,
                       void* runner, ProgressFn progress, void* argument) {
  Gated gated{progress, argument, destination, length, walk_start(destination), false};
  const ParseOutcome o = pack_chunks_open(source, destination, length, level, entry::aligned_work(work, 8), threads,
                                          chunk, run, runner, progress != nullptr ? &Gated::call : nullptr, &gated);
  if (o.result < 0) return -1;
  int result = o.result;
  if (length > compared_up_to) walk_to(gated.walk, destination + o.result, length / offset_match_spacing);
  if (exact_wanted(length, gated.walk.offset_matches))
    result = exact_if_shorter(source, destination, length, level, work, threads, chunk, run, runner, o.result);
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
