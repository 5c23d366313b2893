// SPDX-License-Identifier: MIT
// The decompress command: one packed file in, its unpacked bytes out.
#include "depack_run.h"
#include "io.h"
#include "runtime/runtime.h"
#include "tool.h"

namespace {

constexpr char msg_damaged[] = "\nERR: packed data is damaged or truncated\n";
constexpr char msg_too_big[] = "\nERR: packed data unpacks to more than 4 GiB\n";

// The largest length a depacker result can express: all bits set is its
// failure value.
constexpr std::uint32_t largest_unpacked = 0xFFFFFFFEu;

}  // namespace

int cmd_decompress(const char* input_path, const char* output_path) {
  Holdings held{};
  held.input = stream_open(input_path, "rb");
  if (held.input == nullptr) return fail(held, msg_open_input);
  std::uint32_t n = 0;
  if (const char* refusal = check_input_size(held.input, 0xFFFFFFFFu, &n)) return fail(held, refusal);

  if (n == 0) {
    // Some files report no size and hold data all the same.
    if (const char* refusal = read_unsized_input(held, 0, 0xFFFFFFFFu, &n)) return fail(held, refusal);
  } else {
    if ((held.blocks[0] = mem_alloc(n)) == nullptr) return fail(held, msg_memory);
    if (const char* refusal = read_input(held, held.blocks[0], n)) return fail(held, refusal);
  }
  const auto* source = static_cast<const std::uint8_t*>(held.blocks[0]);

  // Most streams fit the first guess. Where even that much memory cannot be
  // had, the stream is measured below and given exactly what it needs.
  std::uint32_t capacity = depack_first_capacity(n);
  auto* unpacked = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(capacity));

  const std::uint32_t t0 = clock_ms();
  korvox::DepackResult result{korvox::DepackStatus::no_room, 0};
  if (unpacked != nullptr) result = korvox::depack_run(source, n, unpacked, capacity);
  if (result.status == korvox::DepackStatus::no_room) {
    // Packed files can shrink far below a tenth of their size, and the first
    // guess may not have been there to take: count what this one needs and
    // unpack it into a buffer of exactly that.
    const korvox::DepackResult needed = korvox::depack_measure(source, n, largest_unpacked);
    if (needed.status == korvox::DepackStatus::damaged) return fail(held, msg_damaged);
    if (needed.status == korvox::DepackStatus::no_room) return fail(held, msg_too_big);
    mem_free(unpacked);
    capacity = needed.length;
    unpacked = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(capacity));
    if (unpacked == nullptr) return fail(held, msg_memory);
    result = korvox::depack_run(source, n, unpacked, capacity);
  }
  const std::uint32_t t1 = clock_ms();
  if (result.status != korvox::DepackStatus::ok) return fail(held, msg_damaged);

  // The output path is touched only now, with the whole result in hand.
  if (!write_output(output_path, unpacked, result.length)) {
    release(held);
    return 1;
  }
  con_printf("decompressed %u -> %u bytes in %.2f seconds\n", n, result.length, elapsed_seconds(t0, t1));
  release(held);  // input and output buffers
  return 0;
}
