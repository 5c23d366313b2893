// SPDX-License-Identifier: MIT
// The decompress command: one packed file in, its unpacked bytes out.
#include "io.h"
#include "korvox/depack.h"
#include "runtime/runtime.h"
#include "standard.h"
#include "tool.h"

int cmd_decompress(const char* input_path, const char* output_path) {
  Holdings held{};
  std::uint32_t n = 0;
  if (input_path == nullptr) {
    if (const char* refusal = read_standard_input(0xFFFFFFFFu, &held.blocks[0], &n)) return fail(held, refusal);
  } else {
    held.input = stream_open(input_path, "rb");
    if (held.input == nullptr) return fail(held, msg_open_input);
    if (const char* refusal = check_input_size(held.input, 0xFFFFFFFFu, &n)) return fail(held, refusal);
    held.blocks[0] = mem_alloc(n);
    if (held.blocks[0] == nullptr) return fail(held, msg_memory);
    if (stream_read(held.blocks[0], 1, n, held.input) != n) return fail(held, msg_read);
  }
  auto* source = static_cast<std::uint8_t*>(held.blocks[0]);

  std::uint32_t capacity = depack_first_capacity(n);
  auto* unpacked = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(capacity));
  if (unpacked == nullptr) return fail(held, msg_memory);

  const std::uint32_t t0 = clock_ms();
  DepackResult result = depack_run(source, n, unpacked, capacity);
  if (result.status == DEPACK_NO_ROOM) {
    // Packed files can shrink far below a tenth of their size: count what
    // this one needs and unpack it again into a buffer that holds it.
    const DepackResult needed = depack_measure(source, n, largest_unpacked);
    if (needed.status == DEPACK_DAMAGED) return fail(held, msg_damaged);
    if (needed.status == DEPACK_NO_ROOM) return fail(held, msg_too_big);
    mem_free(unpacked);
    capacity = needed.length;
    unpacked = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(capacity));
    if (unpacked == nullptr) return fail(held, msg_memory);
    result = depack_run(source, n, unpacked, capacity);
  }
  const std::uint32_t t1 = clock_ms();
  if (result.status != DEPACK_OK) return fail(held, msg_damaged);

  // The output path is touched only now, with the whole result in hand.
  if (!(output_path == nullptr ? write_standard_output(unpacked, result.length)
                               : write_output(output_path, unpacked, result.length))) {
    release(held);
    return 1;
  }
  con_printf("decompressed %u -> %u bytes in %.2f seconds\n", n, result.length, elapsed_seconds(t0, t1));
  release(held);  // input stream, then input and output buffers
  return 0;
}
