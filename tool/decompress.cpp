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
  Stream* input = stream_open(input_path, "rb");
  if (input == nullptr) return fail(msg_open_input);
  std::uint32_t n = 0;
  if (!input_size(input, 0xFFFFFFFFu, &n)) return 1;

  auto* source = static_cast<std::uint8_t*>(mem_alloc(n));
  if (source == nullptr) return fail(msg_memory);
  if (stream_read(source, 1, n, input) != n) return fail(msg_read);

  std::uint32_t capacity = depack_first_capacity(n);
  auto* unpacked = static_cast<std::uint8_t*>(mem_alloc(capacity));
  if (unpacked == nullptr) return fail(msg_memory);

  const std::uint32_t t0 = clock_ms();
  korvox::DepackResult result = korvox::depack_run(source, n, unpacked, capacity);
  if (result.status == korvox::DepackStatus::no_room) {
    // Packed files can shrink far below a tenth of their size: count what
    // this one needs and unpack it again into a buffer that holds it.
    const korvox::DepackResult needed = korvox::depack_measure(source, n, largest_unpacked);
    if (needed.status == korvox::DepackStatus::damaged) return fail(msg_damaged);
    if (needed.status == korvox::DepackStatus::no_room) return fail(msg_too_big);
    mem_free(unpacked);
    capacity = needed.length;
    unpacked = static_cast<std::uint8_t*>(mem_alloc(capacity));
    if (unpacked == nullptr) return fail(msg_memory);
    result = korvox::depack_run(source, n, unpacked, capacity);
  }
  const std::uint32_t t1 = clock_ms();
  if (result.status != korvox::DepackStatus::ok) return fail(msg_damaged);

  // The output path is touched only now, with the whole result in hand.
  if (!write_output(output_path, unpacked, result.length)) return 1;
  con_printf("decompressed %u -> %u bytes in %.2f seconds\n", n, result.length, elapsed_seconds(t0, t1));

  stream_close(input);
  mem_free(source);
  mem_free(unpacked);
  return 0;
}
