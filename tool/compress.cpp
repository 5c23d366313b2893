// SPDX-License-Identifier: MIT
// Packing one input to one output, and the c command with its progress line.
#include "io.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "options.h"
#include "runtime/runtime.h"
#include "tool.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

int show_progress(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void*) {
  // No newline: each line overwrites the one before on a terminal.
  con_printf("\rcompressed %u -> %u bytes (%u%% done)", consumed, produced, ratio_percent(consumed, total));
  return 1;
}

Outcome pack_job(const Job& job, const Settings& settings) {
  // Every thread count gives the same stream, in either mode; on one thread
  // the parallel calls are the plain ones (pack_buffer_parallel calls
  // pack_buffer, and the runner runs every job on the calling thread).
  std::uint32_t threads = settings.threads != 0 ? settings.threads : processor_count();
  Holdings held{};
  std::uint32_t n = 0;
  FileStamp stamp{};
  if (job.input != nullptr) {
    held.input = stream_open(job.input, "rb");
    if (held.input == nullptr) return fail(held, msg_open_input);
    stamp = stream_stamp(held.input);
    // Beyond PACK_MAX_LENGTH the packer cannot report the packed length; such
    // an input is refused before anything is allocated or read.
    if (const char* refusal = check_input_size(held.input, PACK_MAX_LENGTH, &n)) return fail(held, refusal);
  }

  // All three buffers are taken before the input is read. They are given
  // back work memory first, the input last. An input that tells no size
  // (standard input, a pipe, or files such as those of /proc) is read
  // first, since only its end tells how much it holds.
  const bool unsized = held.input == nullptr || n == 0;
  if (unsized) {
    if (const char* refusal = read_unsized_input(held, 2, PACK_MAX_LENGTH, &n)) return fail(held, refusal);
  } else if ((held.blocks[2] = mem_alloc(n)) == nullptr) {
    return fail(held, msg_memory);
  }
  auto* source = static_cast<std::uint8_t*>(held.blocks[2]);
  auto* packed = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(pack_max_size(n)));
  if (packed == nullptr) return fail(held, msg_memory);
  // The optimal-parse mode's work memory, bounded as it is (about 1.2 GiB
  // at most), may still pass what a 32-bit address holds.
  const std::uint64_t work_size =
      settings.best_level != 0 ? pack_best_window_parallel_work_size(n, settings.best_level, settings.window, threads)
                               : pack_parallel_work_size(n, threads);
  if (work_size > SIZE_MAX) return fail(held, msg_memory);
  void* work = held.blocks[0] = mem_alloc(static_cast<std::size_t>(work_size));
  if (work == nullptr) return fail(held, msg_memory);
  if (!unsized) {
    if (const char* refusal = read_input(held, source, n)) return fail(held, refusal);
  }

  const std::uint32_t t0 = clock_ms();
  int p = 0;
  if (settings.best_level != 0) {
    p = pack_buffer_best_window_parallel(source, packed, n, settings.best_level, settings.window, work, threads,
                                         run_jobs, &threads, job.progress, job.progress_argument);
  } else {
    p = pack_buffer_parallel(source, packed, n, work, threads, run_jobs, &threads, job.progress,
                             job.progress_argument);
  }
  const std::uint32_t t1 = clock_ms();
  if (p < 0) return fail(held, msg_pack);
  const auto length = static_cast<std::uint32_t>(p);

  // Before an input may go, its stream must be seen to give it back; the
  // work memory, no longer needed, holds the unpacked copy.
  if (job.verify && n > 0) {
    mem_free(held.blocks[0]);
    auto* check = static_cast<std::uint8_t*>(held.blocks[0] = mem_alloc(n));
    if (check == nullptr) return fail(held, msg_memory);
    if (depack_buffer(packed, length, check, n) != n || std::memcmp(check, source, n) != 0)
      return fail(held, msg_pack);
  }
  OutputRules rules = job.rules;
  rules.stamp = &stamp;
  if (const char* refusal = write_output(job.output, packed, length, rules)) return fail(held, refusal, true);
  release(held);
  return Outcome{nullptr, nullptr, false, n, length, 0, t0, t1};
}

int cmd_compress(const char* input_path, const char* output_path, const Settings& settings) {
  const Job job{input_path, output_path, OutputRules{settings.no_clobber, nullptr}, false, false,
                settings.quiet ? nullptr : show_progress, nullptr};
  const Outcome o = pack_job(job, settings);
  if (o.message != nullptr) {
    con_printf(o.message);
    return 1;
  }
  con_printf("\rcompressed %u -> %u bytes (%u%%) in %.2f seconds\n", o.in_bytes, o.out_bytes,
             ratio_percent(o.out_bytes, o.in_bytes), elapsed_seconds(o.t0, o.t1));
  return 0;
}
