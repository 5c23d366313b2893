// SPDX-License-Identifier: MIT
// The compress command and its progress line.
#include "io.h"
#include "korvox/pack.h"
#include "options.h"
#include "runtime/runtime.h"
#include "tool.h"

#include <cstddef>
#include <cstdint>

int show_progress(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void*) {
  // No newline: each line overwrites the one before on a terminal.
  con_printf("\rcompressed %u -> %u bytes (%u%% done)", consumed, produced, ratio_percent(consumed, total));
  return 1;
}

int cmd_compress(const char* input_path, const char* output_path, const Settings& settings) {
  // One thread packs as pack_buffer always has; more share the input and
  // give the same stream, in either mode.
  std::uint32_t threads = settings.threads != 0 ? settings.threads : processor_count();
  Holdings held{};
  std::uint32_t n = 0;
  FileStamp stamp{};
  if (input_path != nullptr) {
    held.input = stream_open(input_path, "rb");
    if (held.input == nullptr) return fail(held, msg_open_input);
    stamp = stream_stamp(held.input);
    // Beyond PACK_MAX_LENGTH the packer cannot report the packed length; such
    // an input is refused before anything is allocated or read.
    if (const char* refusal = check_input_size(held.input, PACK_MAX_LENGTH, &n)) return fail(held, refusal);
  }

  // All three buffers are taken before the input is read. They are given
  // back work memory first, the input last. An input that tells no size
  // (standard input, or files such as those of /proc) is read first, since
  // only its end tells how much it holds.
  const bool unsized = held.input == nullptr || n == 0;
  if (unsized) {
    if (const char* refusal = read_unsized_input(held, 2, PACK_MAX_LENGTH, &n)) return fail(held, refusal);
  } else if ((held.blocks[2] = mem_alloc(n)) == nullptr) {
    return fail(held, msg_memory);
  }
  auto* source = static_cast<std::uint8_t*>(held.blocks[2]);
  auto* packed = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(pack_max_size(n)));
  if (packed == nullptr) return fail(held, msg_memory);
  // The optimal-parse mode's work memory grows with the input (8 bytes a
  // byte at its top levels) and may pass what an address holds.
  const std::uint64_t work_size = settings.best_level != 0 ? pack_best_parallel_work_size(n, settings.best_level, threads)
                                  : threads == 1           ? pack_work_size(n)
                                                           : pack_parallel_work_size(n, threads);
  if (work_size > SIZE_MAX) return fail(held, msg_memory);
  void* work = held.blocks[0] = mem_alloc(static_cast<std::size_t>(work_size));
  if (work == nullptr) return fail(held, msg_memory);
  if (!unsized) {
    if (const char* refusal = read_input(held, source, n)) return fail(held, refusal);
  }

  const std::uint32_t t0 = clock_ms();
  const ProgressFn progress = settings.quiet ? nullptr : show_progress;
  int p = 0;
  if (settings.best_level != 0 && threads == 1) {
    p = pack_buffer_best(source, packed, n, settings.best_level, work, progress, nullptr);
  } else if (settings.best_level != 0) {
    p = pack_buffer_best_parallel(source, packed, n, settings.best_level, work, threads, run_jobs, &threads, progress,
                                  nullptr);
  } else if (threads == 1) {
    p = pack_buffer(source, packed, n, work, progress, nullptr);
  } else {
    p = pack_buffer_parallel(source, packed, n, work, threads, run_jobs, &threads, progress, nullptr);
  }
  const std::uint32_t t1 = clock_ms();
  if (p < 0) return fail(held, "\nERR: an error occured while compressing\n");
  const auto length = static_cast<std::uint32_t>(p);

  if (!write_output(output_path, packed, length, OutputRules{settings.no_clobber, &stamp})) {
    release(held);
    return 1;
  }
  con_printf("\rcompressed %u -> %u bytes (%u%%) in %.2f seconds\n", n, length, ratio_percent(length, n),
             elapsed_seconds(t0, t1));
  release(held);
  return 0;
}
