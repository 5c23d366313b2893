// SPDX-License-Identifier: MIT
// korvox_bench [folder] [--runs N] [--no-peers] [--no-plain] [--all] [--best LEVELS] [--window N] [--threads LIST]
//
// Packs and depacks every file of a folder, in this process and on this one
// thread, and prints per file the packed size and the pack and depack speeds
// of korvox, of the plain packer it replaced (pack only: the depacker is the
// same), of the optimal-parse mode at each of LEVELS (a comma-separated list
// such as 1,5,9; "none" leaves it out; 1 and 9 by default), and of the peers
// that were found at configure time. A speed is the best of several runs, in
// MB/s of input (10^6 bytes per second). Every packed stream is unpacked and
// compared with its input before it counts. The peers' rows set korvox
// against them: zlib's and libdeflate's depack speed against korvox's on
// the streams of pack_buffer and of the highest level of LEVELS, xz's
// pack speed against that level's. --window N caps the
// optimal-parse mode's offsets at N bytes (pack_buffer_best_window). For
// the optimal-parse mode the row also shows its size against korvox's and
// its work memory per input byte; a last table sums the sizes over all
// files and gives each codec's speed over them all (their bytes over the
// time of them all, so the slow files weigh most). Two rows depack
// korvox's stream with other decoders (pack "same"): "compact", the
// drop-in C file, and "stream", the incremental
// depacker, fed 256 bytes at a time into a ring of 64 KiB where the stream
// reaches no further back, else into a ring of the whole output, each
// call's output copied out; both note their speed against the compact
// decoder's.
//
// --all adds a row for all the files one after the other, as one input
// (not counted in the totals).
//
// --threads 1,2,8,0 (0: every processor) prints instead the parallel
// packer's speed on those thread counts, with the runtime's threads, for
// every file of 300 KB or more and for a large input made of all the files
// one after the other, repeated to at least 12 MB: MB/s, the gain over the
// first count given, zlib -9's speed on one thread, whether the stream is
// the one of the first count, and the work memory in all and per thread.
// Each run packs with every count in turn; each count's best run counts.
// With --best given as well, it prints the same for the optimal-parse mode
// at each of LEVELS, with the packed size, and each stream is unpacked and
// compared with its input.
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "korvox_stream.h"
#include "plain_pack.h"
#include "runtime/runtime.h"

#if KORVOX_BENCH_ZLIB
#include <zlib.h>
#endif
#if KORVOX_BENCH_LZ4
#include <lz4hc.h>
#endif
#if KORVOX_BENCH_ZSTD
#include <zstd.h>
#endif
#if KORVOX_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#if KORVOX_BENCH_XZ
#include <lzma.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// compact_depack.cpp: depack_buffer of the compact decoder.
std::uint32_t compact_depack_buffer(const std::uint8_t* source, std::uint32_t source_length,
                                    std::uint8_t* destination, std::uint32_t capacity);

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A codec under test: pack into a buffer of at least bound(n) bytes and
// return the packed size (or 0 on failure); depack into exactly n bytes and
// return true when all of them came back.
struct Codec {
  const char* name;
  int best_level;  // the optimal-parse mode's level, 0 for other codecs
  std::size_t (*bound)(std::size_t n);
  std::size_t (*pack)(const Bytes& in, Bytes& out);
  bool (*depack)(const Bytes& packed, std::size_t packed_size, Bytes& out);  // null: not measured
  bool depack_only = false;  // pack packs korvox's stream, untimed, for depack to unpack
};

std::vector<std::uint8_t> work(pack_work_size(0));

std::size_t korvox_bound(std::size_t n) { return pack_max_size(static_cast<std::uint32_t>(n)); }
std::size_t korvox_pack(const Bytes& in, Bytes& out) {
  const int r = pack_buffer(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), work.data(), nullptr, nullptr);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}
std::size_t plain_pack(const Bytes& in, Bytes& out) {
  const int r = korvox::reference::pack_buffer(in.data(), out.data(), static_cast<std::uint32_t>(in.size()),
                                               work.data(), nullptr, nullptr);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}
// The cap on the optimal-parse mode's offsets that --window gives, set
// once before the runs; 0 for none.
std::uint32_t best_window = 0;

// The optimal-parse mode at level L, with work memory of its own size.
template <int L>
std::size_t best_pack(const Bytes& in, Bytes& out) {
  static std::vector<std::uint8_t> best_work;
  const std::uint64_t size = pack_best_window_work_size(static_cast<std::uint32_t>(in.size()), L, best_window);
  if (best_work.size() < size) best_work.resize(static_cast<std::size_t>(size));
  const int r = pack_buffer_best_window(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), L, best_window,
                                        best_work.data(), nullptr, nullptr);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}

using PackFn = std::size_t (*)(const Bytes&, Bytes&);
constexpr PackFn best_packs[] = {best_pack<1>, best_pack<2>, best_pack<3>, best_pack<4>, best_pack<5>,
                                 best_pack<6>, best_pack<7>, best_pack<8>, best_pack<9>};
constexpr const char* best_names[] = {"best -1", "best -2", "best -3", "best -4", "best -5",
                                      "best -6", "best -7", "best -8", "best -9"};
static_assert(std::size(best_packs) == PACK_BEST_LEVEL_MAX);

bool korvox_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  return depack_buffer(packed.data(), static_cast<std::uint32_t>(size), out.data(),
                       static_cast<std::uint32_t>(out.size())) == out.size();
}

bool compact_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  return compact_depack_buffer(packed.data(), static_cast<std::uint32_t>(size), out.data(),
                               static_cast<std::uint32_t>(out.size())) == out.size();
}

// The incremental depacker, as a device that receives the stream over a
// wire would drive it: pieces of 256 bytes, and each call's output copied
// out of the ring. Whether the ring of 64 KiB holds the stream's window is
// found on the first, untimed, call for a stream (DEPACK_STREAM_WINDOW says
// not), and kept for the timed ones; the ring of the whole output is the
// destination itself, with nothing to copy.
constexpr std::uint32_t stream_piece = 256;
constexpr std::uint32_t stream_ring_size = 65536;
struct StreamRing {
  const std::uint8_t* stream = nullptr;
  std::size_t size = 0;
  bool whole = false;  // the last stream needs the ring of the whole output
};
StreamRing stream_ring_choice;

int stream_run(const Bytes& packed, std::size_t size, Bytes& out, bool whole) {
  static std::vector<std::uint8_t> ring(stream_ring_size);
  const auto n = static_cast<std::uint32_t>(out.size());
  DepackStream s;
  depack_stream_init(&s, whole ? out.data() : ring.data(), whole ? n : stream_ring_size, n);
  std::size_t at = 0;
  for (;;) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(stream_piece, size - at));
    const std::uint8_t* piece = packed.data() + at;
    at += length;
    std::uint32_t taken = 0;
    int status;
    do {
      status = depack_stream_run(&s, piece + taken, length - taken, at == size);
      if (!whole) std::memcpy(out.data() + (s.total - s.out_length), s.out, s.out_length);
      taken += s.consumed;
    } while (status == DEPACK_STREAM_OUTPUT);
    if (status != DEPACK_STREAM_NEED_INPUT) return status != DEPACK_STREAM_END || s.total == n ? status : -1;
  }
}

bool stream_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  StreamRing& choice = stream_ring_choice;
  if (choice.stream != packed.data() || choice.size != size) {
    choice = {packed.data(), size, stream_run(packed, size, out, false) == DEPACK_STREAM_WINDOW};
  }
  return stream_run(packed, size, out, choice.whole) == DEPACK_STREAM_END;
}

#if KORVOX_BENCH_ZLIB
std::size_t zlib_bound(std::size_t n) { return compressBound(static_cast<uLong>(n)); }
std::size_t zlib_pack(const Bytes& in, Bytes& out) {
  uLongf size = static_cast<uLongf>(out.size());
  return compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9) == Z_OK ? size : 0;
}
bool zlib_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  uLongf n = static_cast<uLongf>(out.size());
  return uncompress(out.data(), &n, packed.data(), static_cast<uLong>(size)) == Z_OK && n == out.size();
}
#endif

#if KORVOX_BENCH_LZ4
std::size_t lz4_bound(std::size_t n) { return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))); }
std::size_t lz4_pack(const Bytes& in, Bytes& out) {
  const int r = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(in.size()), static_cast<int>(out.size()), 12);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}
bool lz4_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  return LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                             static_cast<int>(size), static_cast<int>(out.size())) == static_cast<int>(out.size());
}
#endif

#if KORVOX_BENCH_ZSTD
std::size_t zstd_bound(std::size_t n) { return ZSTD_compressBound(n); }
std::size_t zstd_pack(const Bytes& in, Bytes& out) {
  const std::size_t r = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19);
  return ZSTD_isError(r) ? 0 : r;
}
bool zstd_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  return ZSTD_decompress(out.data(), out.size(), packed.data(), size) == out.size();
}
#endif

#if KORVOX_BENCH_LIBDEFLATE
// Its fastest decompressor, the one a peer of this depacker is measured
// against, on streams of a middle and of its highest level.
std::size_t deflate_bound(std::size_t n) { return libdeflate_deflate_compress_bound(nullptr, n); }
template <int Level>
std::size_t deflate_pack(const Bytes& in, Bytes& out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(Level);
  if (c == nullptr) return 0;
  const std::size_t r = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return r;
}
bool deflate_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t n = 0;
  return d != nullptr &&
         libdeflate_deflate_decompress(d, packed.data(), size, out.data(), out.size(), &n) == LIBDEFLATE_SUCCESS &&
         n == out.size();
}
#endif

#if KORVOX_BENCH_XZ
std::size_t xz_bound(std::size_t n) { return lzma_stream_buffer_bound(n); }
std::size_t xz_pack(const Bytes& in, Bytes& out) {
  std::size_t pos = 0;
  return lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) ==
                 LZMA_OK
             ? pos
             : 0;
}
bool xz_depack(const Bytes& packed, std::size_t size, Bytes& out) {
  std::uint64_t limit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  return lzma_stream_buffer_decode(&limit, 0, nullptr, packed.data(), &in_pos, size, out.data(), &out_pos,
                                   out.size()) == LZMA_OK &&
         out_pos == out.size();
}
#endif

// Best time of at least `runs` runs, going on while the total stays under
// the budget; a single slow run is enough when it alone uses the budget.
template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e30, total = 0;
  for (int i = 0; i < 100; ++i) {
    const auto t0 = Clock::now();
    f();
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, t);
    total += t;
    if (i + 1 >= runs && (total > 0.5 || i + 1 >= 3 * runs)) break;
    if (total > 4.0) break;
  }
  return best;
}

struct Row {
  std::size_t packed = 0;
  double pack_mbs = 0, depack_mbs = 0;
  bool ok = false;
};

// With the codec's own depacker, or with korvox's for the plain packer.
bool depack_with(const Codec& c, const Bytes& packed, std::size_t size, Bytes& out) {
  return c.depack != nullptr ? c.depack(packed, size, out) : korvox_depack(packed, size, out);
}

Row measure(const Codec& c, const Bytes& in, int runs) {
  Row row;
  Bytes out(c.bound(in.size()) + 64);
  const double tp = c.depack_only ? (row.packed = c.pack(in, out), 0.0)
                                  : best_seconds(runs, [&] { row.packed = c.pack(in, out); });
  Bytes back(in.size());
  if (row.packed == 0 || !depack_with(c, out, row.packed, back)) return row;
  row.ok = back == in;
  const double mb = static_cast<double>(in.size()) / 1e6;
  row.pack_mbs = c.depack_only ? 0 : mb / tp;
  if (c.depack != nullptr) row.depack_mbs = mb / best_seconds(runs, [&] { c.depack(out, row.packed, back); });
  return row;
}

std::vector<std::uint32_t> thread_counts(const std::string& list) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const auto t = static_cast<std::uint32_t>(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10));
    out.push_back(t == 0 ? processor_count() : t);
    at = comma + 1;
  }
  return out;
}

Bytes pack_on(const Bytes& in, std::uint32_t threads, std::vector<std::uint8_t>& memory) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(pack_max_size(n));
  memory.resize(pack_parallel_work_size(n, threads));
  const int r = pack_buffer_parallel(in.data(), out.data(), n, memory.data(), threads, run_jobs, &threads, nullptr,
                                     nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

struct Input {
  std::string name;
  Bytes bytes;
};

// The files of 300 KB or more, and all of them one after the other,
// repeated to at least 12 MB.
std::vector<Input> scaling_inputs(const std::vector<std::filesystem::path>& files) {
  std::vector<Input> inputs;
  Bytes all;
  for (const auto& path : files) {
    std::ifstream f(path, std::ios::binary);
    Bytes in{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    all.insert(all.end(), in.begin(), in.end());
    if (in.size() >= 300000) inputs.push_back({path.filename().string(), std::move(in)});
  }
  const std::size_t one_copy = all.size();
  std::size_t copies = 1;
  while (one_copy != 0 && all.size() < 12000000) {
    all.insert(all.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(one_copy));
    ++copies;
  }
  inputs.push_back({"all files x" + std::to_string(copies), std::move(all)});
  return inputs;
}

Bytes best_on(const Bytes& in, int level, std::uint32_t threads, std::vector<std::uint8_t>& memory) {
  const auto n = static_cast<std::uint32_t>(in.size());
  Bytes out(pack_max_size(n));
  memory.resize(static_cast<std::size_t>(pack_best_window_parallel_work_size(n, level, best_window, threads)));
  const int r = pack_buffer_best_window_parallel(in.data(), out.data(), n, level, best_window, memory.data(), threads,
                                                 run_jobs, &threads, nullptr, nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

// Each count's best time, its stream and its work memory. The thread
// counts take turns within every run, so that a machine whose speed drifts
// (a shared or throttled one) slows them all alike.
struct Turns {
  std::vector<double> best;
  std::vector<Bytes> streams;
  std::vector<double> work_mib;
};

template <class Pack>
Turns take_turns(const std::vector<std::uint32_t>& counts, int runs, const std::vector<std::uint8_t>& memory,
                 Pack&& pack) {
  Turns turns{std::vector<double>(counts.size(), 1e30), std::vector<Bytes>(counts.size()),
              std::vector<double>(counts.size())};
  double spent = 0;
  for (int run = 0; run < 3 * runs; ++run) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const auto t0 = Clock::now();
      turns.streams[k] = pack(counts[k]);
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      turns.best[k] = std::min(turns.best[k], t);
      spent += t;
      turns.work_mib[k] = static_cast<double>(memory.size()) / 1048576.0;
    }
    if (run + 1 >= runs && spent > 1.0) break;
  }
  return turns;
}

bool best_scaling(const std::vector<std::filesystem::path>& files, const std::vector<std::uint32_t>& counts,
                  const std::vector<int>& levels, int runs) {
  const std::vector<Input> inputs = scaling_inputs(files);
  std::printf("| input | size | level | threads | pack MB/s | gain | packed | same stream | work MiB | per thread MiB |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
  bool all_ok = true;
  std::vector<std::uint8_t> memory;
  for (const int level : levels)
    for (const Input& in : inputs) {
      const double mb = static_cast<double>(in.bytes.size()) / 1e6;
      const auto& [best, streams, work_mib] = take_turns(
          counts, runs, memory, [&](std::uint32_t threads) { return best_on(in.bytes, level, threads, memory); });
      for (std::size_t k = 0; k < counts.size(); ++k) {
        const Bytes& stream = streams[k];
        Bytes back(in.bytes.size());
        const bool ok = !stream.empty() && korvox_depack(stream, stream.size(), back) && back == in.bytes;
        const bool same = stream == streams[0];
        all_ok = all_ok && ok && same;
        std::printf("| %s | %zu | %d | %u | %.2f | %.2fx | %zu%s | %s | %.1f | %.2f |\n", in.name.c_str(),
                    in.bytes.size(), level, counts[k], mb / best[k], best[0] / best[k], stream.size(),
                    ok ? "" : " (FAILED)", same ? "yes" : "NO", work_mib[k], work_mib[k] / counts[k]);
        std::fflush(stdout);
      }
    }
  return all_ok;
}

bool scaling(const std::vector<std::filesystem::path>& files, const std::vector<std::uint32_t>& counts, int runs) {
  const std::vector<Input> inputs = scaling_inputs(files);

  std::printf("| input | size | threads | pack MB/s | gain | zlib -9 MB/s | same stream | work MiB | per thread MiB |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---|---:|---:|\n");
  bool all_ok = true;
  std::vector<std::uint8_t> memory;
  for (const Input& in : inputs) {
    double zlib_mbs = 0;
#if KORVOX_BENCH_ZLIB
    zlib_mbs = measure({"zlib -9", 0, zlib_bound, zlib_pack, zlib_depack}, in.bytes, runs).pack_mbs;
#endif
    const double mb = static_cast<double>(in.bytes.size()) / 1e6;
    const auto& [best, streams, work_mib] =
        take_turns(counts, runs, memory, [&](std::uint32_t threads) { return pack_on(in.bytes, threads, memory); });
    const Bytes& first = streams[0];
    Bytes back(in.bytes.size());
    all_ok = all_ok && korvox_depack(first, first.size(), back) && back == in.bytes;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const bool same = streams[k] == first;
      all_ok = all_ok && same;
      const double mbs = mb / best[k];
      std::printf("| %s | %zu | %u | %.2f | %.2fx | %.2f | %s | %.1f | %.2f |\n", in.name.c_str(), in.bytes.size(),
                  counts[k], mbs, best[0] / best[k], zlib_mbs, same ? "yes" : "NO", work_mib[k],
                  work_mib[k] / counts[k]);
      std::fflush(stdout);
    }
  }
  return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = KORVOX_BENCH_DEFAULT_DIR;
  int runs = 5;
  bool peers = true, with_plain = true, with_all = false;
  std::vector<int> best_levels = {1, 9};
  bool best_given = false;
  std::string threads;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-peers") {
      peers = false;
    } else if (a == "--no-plain") {
      with_plain = false;
    } else if (a == "--all") {
      with_all = true;
    } else if (a == "--best" && i + 1 < argc) {
      best_levels.clear();
      best_given = true;
      const std::string list = argv[++i];
      for (std::size_t at = 0; at < list.size() && list != "none";) {
        const int level = std::atoi(list.c_str() + at);
        if (level < PACK_BEST_LEVEL_MIN || level > PACK_BEST_LEVEL_MAX) {
          std::fprintf(stderr, "levels run from %d to %d\n", PACK_BEST_LEVEL_MIN, PACK_BEST_LEVEL_MAX);
          return 2;
        }
        best_levels.push_back(level);
        const std::size_t comma = list.find(',', at);
        at = comma == std::string::npos ? list.size() : comma + 1;
      }
    } else if (a == "--threads" && i + 1 < argc) {
      threads = argv[++i];
    } else if (a == "--window" && i + 1 < argc) {
      best_window = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (best_window != 0 && best_window < PACK_BEST_WINDOW_MIN) {
        std::fprintf(stderr, "a window is 0 (none) or at least %u\n", PACK_BEST_WINDOW_MIN);
        return 2;
      }
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: %s [folder] [--runs N] [--no-peers] [--no-plain] [--all] [--best LEVELS] [--window N] [--threads LIST]\n",
                   argv[0]);
      return 2;
    } else {
      folder = a;
    }
  }

  std::vector<Codec> codecs = {{"korvox", 0, korvox_bound, korvox_pack, korvox_depack}};
  if (with_plain) codecs.push_back({"plain", 0, korvox_bound, plain_pack, nullptr});
  codecs.push_back({"compact", 0, korvox_bound, korvox_pack, compact_depack, true});
  codecs.push_back({"stream", 0, korvox_bound, korvox_pack, stream_depack, true});
  for (const int level : best_levels)
    codecs.push_back({best_names[level - 1], level, korvox_bound, best_packs[level - 1], korvox_depack});
  if (peers) {
#if KORVOX_BENCH_ZLIB
    codecs.push_back({"zlib -9", 0, zlib_bound, zlib_pack, zlib_depack});
#endif
#if KORVOX_BENCH_LZ4
    codecs.push_back({"lz4hc -12", 0, lz4_bound, lz4_pack, lz4_depack});
#endif
#if KORVOX_BENCH_ZSTD
    codecs.push_back({"zstd -19", 0, zstd_bound, zstd_pack, zstd_depack});
#endif
#if KORVOX_BENCH_LIBDEFLATE
    codecs.push_back({"libdeflate -6", 0, deflate_bound, deflate_pack<6>, deflate_depack});
    codecs.push_back({"libdeflate -12", 0, deflate_bound, deflate_pack<12>, deflate_depack});
#endif
#if KORVOX_BENCH_XZ
    codecs.push_back({"xz -9", 0, xz_bound, xz_pack, xz_depack});
#endif
  }

  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "no files in %s\n", folder.string().c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());
  if (!threads.empty() && best_given)
    return best_scaling(files, thread_counts(threads), best_levels, runs) ? 0 : 1;
  if (!threads.empty()) return scaling(files, thread_counts(threads), runs) ? 0 : 1;

  std::printf("| file | size | codec | packed | pack MB/s | depack MB/s |\n");
  std::printf("|---|---:|---|---:|---:|---:|\n");
  bool all_ok = true;
  std::vector<std::size_t> totals(codecs.size(), 0);
  // Seconds of each codec's best runs over all files, for its speed over
  // the whole set: the bytes of every file over the time of them all.
  std::vector<double> pack_seconds(codecs.size(), 0), depack_seconds(codecs.size(), 0);
  std::size_t total_in = 0;
  std::vector<Input> inputs;
  Bytes all;
  for (const auto& path : files) {
    std::ifstream f(path, std::ios::binary);
    Bytes in{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (in.empty()) continue;
    if (with_all) all.insert(all.end(), in.begin(), in.end());
    inputs.push_back({path.filename().string(), std::move(in)});
  }
  if (with_all) inputs.push_back({"all in one", std::move(all)});
  for (const Input& input : inputs) {
    const Bytes& in = input.bytes;
    const std::string& name = input.name;
    const bool one_of_all = with_all && &input == &inputs.back();  // not counted twice in the totals
    Row korvox_row, compact_row, top_best_row;
    const char* top_best = nullptr;  // the highest level measured, set against xz -9's speed
    stream_ring_choice = {};
    if (!one_of_all) total_in += in.size();
    for (const Codec& c : codecs) {
      const Row r = measure(c, in, runs);
      const auto k = static_cast<std::size_t>(&c - codecs.data());
      const double mb = static_cast<double>(in.size()) / 1e6;
      if (!one_of_all) {
        totals[k] += r.packed;
        if (r.pack_mbs > 0) pack_seconds[k] += mb / r.pack_mbs;
        if (r.depack_mbs > 0) depack_seconds[k] += mb / r.depack_mbs;
      }
      all_ok = all_ok && r.ok;
      std::string note;
      if (&c == &codecs[0]) korvox_row = r;
      if (c.depack == compact_depack) compact_row = r;
      if (c.best_level != 0) top_best_row = r, top_best = c.name;
      char depack[32] = "same";
      if (c.depack != nullptr) std::snprintf(depack, sizeof depack, "%.1f", r.depack_mbs);
      if (std::strcmp(c.name, "plain") == 0 && r.pack_mbs > 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (korvox %.1fx)", korvox_row.pack_mbs / r.pack_mbs);
        note = buf;
      } else if (c.best_level != 0 && korvox_row.packed > 0) {
        const double work_per_byte =
            static_cast<double>(pack_best_work_size(static_cast<std::uint32_t>(in.size()), c.best_level)) /
            static_cast<double>(in.size());
        char buf[96];
        std::snprintf(buf, sizeof buf, " (%+.2f%% vs korvox, work %.1f B/B)",
                      100.0 * (static_cast<double>(r.packed) / static_cast<double>(korvox_row.packed) - 1.0),
                      work_per_byte);
        note = buf;
      } else if (c.depack == stream_depack && compact_row.depack_mbs > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " (ring %s, %.2fx compact)", stream_ring_choice.whole ? "= output" : "64 KiB",
                      r.depack_mbs / compact_row.depack_mbs);
        note = buf;
      } else if (std::strcmp(c.name, "xz -9") == 0 && top_best != nullptr && r.pack_mbs > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " (%s %.2fx)", top_best, top_best_row.pack_mbs / r.pack_mbs);
        note = buf;
      } else if ((std::strncmp(c.name, "zlib", 4) == 0 || std::strncmp(c.name, "libdeflate", 10) == 0) &&
                 r.depack_mbs > 0) {
        char buf[96];
        const int at = std::snprintf(buf, sizeof buf, " (korvox %.2fx", korvox_row.depack_mbs / r.depack_mbs);
        if (top_best != nullptr && top_best_row.depack_mbs > 0)
          std::snprintf(buf + at, sizeof buf - static_cast<std::size_t>(at), ", %s %.2fx", top_best,
                        top_best_row.depack_mbs / r.depack_mbs);
        note = std::string(buf) + ")";
      }
      // Where the note goes: beside the size, the pack speed or the depack speed.
      const bool size_note = c.best_level != 0;
      const bool pack_note = std::strcmp(c.name, "plain") == 0 || std::strcmp(c.name, "xz -9") == 0;
      char pack[32] = "same";
      if (!c.depack_only) std::snprintf(pack, sizeof pack, "%.2f", r.pack_mbs);
      std::printf("| %s | %zu | %s | %zu%s%s | %s%s | %s%s |\n", name.c_str(), in.size(), c.name, r.packed,
                  r.ok ? "" : " (FAILED)", size_note ? note.c_str() : "", pack, pack_note ? note.c_str() : "", depack,
                  size_note || pack_note ? "" : note.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n| all files | size | codec | packed | vs korvox | pack MB/s | depack MB/s |\n"
              "|---|---:|---|---:|---:|---:|---:|\n");
  const double all_mb = static_cast<double>(total_in) / 1e6;
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    if (codecs[i].depack_only) continue;
    char pack[32] = "-", depack[32] = "same";
    if (pack_seconds[i] > 0) std::snprintf(pack, sizeof pack, "%.2f", all_mb / pack_seconds[i]);
    if (depack_seconds[i] > 0) std::snprintf(depack, sizeof depack, "%.1f", all_mb / depack_seconds[i]);
    std::printf("| total | %zu | %s | %zu | %+.2f%% | %s | %s |\n", total_in, codecs[i].name, totals[i],
                100.0 * (static_cast<double>(totals[i]) / static_cast<double>(totals[0]) - 1.0), pack, depack);
  }
  return all_ok ? 0 : 1;
}
