// SPDX-License-Identifier: MIT
// The compress command in the optimal-parse mode.
#include "compress_best.h"

#include "io.h"
#include "korvox/pack.h"
#include "runtime/runtime.h"
#include "tool.h"

#include <cstddef>
#include <cstdint>

int cmd_compress_best(const char* input_path, const char* output_path, int level) {
  Holdings held{};
  held.input = stream_open(input_path, "rb");
  if (held.input == nullptr) return fail(held, msg_open_input);
  std::uint32_t n = 0;
  if (const char* refusal = check_input_size(held.input, PACK_MAX_LENGTH, &n)) return fail(held, refusal);

  // The work memory grows with the input (8 bytes a byte at the top
  // levels) and may pass what an address can hold on a 32-bit host.
  const std::uint64_t work_size = pack_best_work_size(n, level);
  if (work_size > SIZE_MAX) return fail(held, msg_memory);
  auto* source = static_cast<std::uint8_t*>(held.blocks[2] = mem_alloc(n));
  if (source == nullptr) return fail(held, msg_memory);
  auto* packed = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(pack_max_size(n)));
  if (packed == nullptr) return fail(held, msg_memory);
  void* work = held.blocks[0] = mem_alloc(static_cast<std::size_t>(work_size));
  if (work == nullptr) return fail(held, msg_memory);
  if (stream_read(source, 1, n, held.input) != n) return fail(held, msg_read);

  const std::uint32_t t0 = clock_ms();
  const int p = pack_buffer_best(source, packed, n, level, work, show_progress, nullptr);
  const std::uint32_t t1 = clock_ms();
  if (p < 0) return fail(held, "\nERR: an error occured while compressing\n");
  const auto length = static_cast<std::uint32_t>(p);

  if (!write_output(output_path, packed, length)) {
    release(held);
    return 1;
  }
  con_printf("\rcompressed %u -> %u bytes (%u%%) in %.2f seconds\n", n, length, ratio_percent(length, n),
             elapsed_seconds(t0, t1));
  release(held);
  return 0;
}
