// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary input through the optimal-parse mode at a level
// and a cap on offsets the input picks, and back through the depacker,
// with every buffer fenced by guard pages; the stream must keep within the
// cap and be no larger than pack_buffer's where that one keeps within it
// too; then in chunks of a length the input picks (down to one
// byte), on one thread, on 2, 3 or 8 real threads and on any thread count
// up to 2^32 - 1 with the jobs run in turn, both picked by the input, which
// must give one stream, and one that unpacks to the input too.
#include "best/best_chunks.h"
#include "best/farthest.h"
#include "best/levels.h"
#include "korvox/pack.h"
#include "pack_run.h"
#include "packer_input.h"
#include "roundtrip_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using korvox::fuzz::check;
using korvox::fuzz::run_on_threads;

korvox::fuzz::PackBuffers pack_buffers;
korvox::fuzz::PackBuffers chunk_buffers;
korvox::fuzz::PackBuffers thread_buffers;
korvox::fuzz::PackBuffers exact_buffers;

// Caps at the edges the finder and the parse meet (the smallest, one above
// it, powers of two and one below), and none.
constexpr std::uint32_t windows[] = {0, 256, 257, 1000, 4095, 4096, 65535};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input = korvox::fuzz::packer_input(data, size);
  const auto n = static_cast<std::uint32_t>(input.size());
  const std::uint8_t pick = size == 0 ? 0 : static_cast<std::uint8_t>(data[0] >> 1);
  const int level = PACK_BEST_LEVEL_MIN + pick % (PACK_BEST_LEVEL_MAX - PACK_BEST_LEVEL_MIN + 1);
  const std::uint32_t window = size < 2 ? 0 : windows[data[1] % std::size(windows)];
  const auto pack = [level, window](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                    void* work, ProgressFn progress, void* argument) {
    return pack_buffer_best_window(source, destination, length, level, window, work, progress, argument);
  };
  const korvox::fuzz::PackOutcome packed = korvox::fuzz::run_packer(
      pack, static_cast<std::size_t>(pack_best_window_work_size(n, level, window)), input, pack_buffers, pick);
  korvox::fuzz::check_round_trip(input, packed, "pack_buffer_best_window failed");
  if (n == 0) return 0;
  const auto farthest = [](const korvox::fuzz::PackOutcome& o) {
    return korvox::best::farthest_offset(o.stream.data(), static_cast<std::uint32_t>(o.stream.size()));
  };
  check(window == 0 || farthest(packed) <= window, "an offset beyond the window");
  const korvox::fuzz::PackOutcome exact = korvox::fuzz::run_packer(pack_buffer, input, exact_buffers, pick);
  check(exact.result > 0, "pack_buffer failed");
  check((window != 0 && farthest(exact) > window) || packed.result <= exact.result,
        "larger than pack_buffer's stream");

  // Short chunks put many boundaries into a small input; a floor keeps
  // their count bounded.
  constexpr std::uint32_t lengths[] = {1, 2, 7, 61, 500, 4096};
  constexpr std::uint32_t thread_counts[] = {2, 3, 8};
  const std::uint32_t last = data[size - 1];
  const std::uint32_t chunk = std::max(lengths[last % 6], n / 64 + 1);
  std::uint32_t threads = thread_counts[(last / 6) % 3];
  const korvox::best::Level l = korvox::best::capped(korvox::best::level_of(static_cast<std::uint32_t>(level)), window, n);
  const auto in_chunks = [&](std::uint32_t t, PackRunFn run) {
    const auto pack_chunks = [&](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                 void* work, ProgressFn progress, void* argument) {
      return korvox::best::pack_best_chunks(source, destination, length, l, work, t, chunk, run, &threads, progress,
                                            argument)
          .result;
    };
    // The work memory is 8-byte aligned here, as the public calls make it;
    // its guard page follows its last byte.
    const auto work_size = static_cast<std::size_t>(korvox::best::pack_best_chunks_work_size(n, l, t, chunk) + 7) / 8 * 8;
    return korvox::fuzz::run_packer(pack_chunks, work_size, input, t == 1 ? chunk_buffers : thread_buffers,
                                    static_cast<std::uint8_t>(pick ^ 0xFF));
  };
  const korvox::fuzz::PackOutcome one = in_chunks(1, nullptr);
  korvox::fuzz::check_round_trip(input, one, "pack_best_chunks failed");
  check(window == 0 || farthest(one) <= window, "an offset beyond the window in chunks");
  const korvox::fuzz::PackOutcome many = in_chunks(threads, run_on_threads);
  check(many.result == one.result && many.stream == one.stream, "streams differ between thread counts");
  // Any count a call accepts, up to 2^32 - 1, with the jobs in turn: the
  // plan stays within PACK_THREADS_MAX jobs and gives the same stream.
  const korvox::fuzz::PackOutcome picked =
      in_chunks(korvox::fuzz::picked_thread_count(data, size), korvox::fuzz::run_in_turn);
  check(picked.result == one.result && picked.stream == one.stream, "a picked thread count gives another stream");
  return 0;
}
