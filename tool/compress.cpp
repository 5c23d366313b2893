// The compress command and its progress line.
#include "io.h"
#include "korvox/pack.h"
#include "runtime/runtime.h"
#include "tool.h"

int show_progress(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void*) {
  // No newline: each line overwrites the one before on a terminal.
  con_printf("\rcompressed %u -> %u bytes (%u%% done)", consumed, produced, ratio_percent(consumed, total));
  return 1;
}

int cmd_compress(const char* input_path, const char* output_path) {
  Stream* input = stream_open(input_path, "rb");
  if (input == nullptr) return fail(msg_open_input);
  // Beyond PACK_MAX_LENGTH the packer cannot report the packed length; such
  // an input is refused before anything is allocated or read.
  std::uint32_t n = 0;
  if (!input_size(input, PACK_MAX_LENGTH, &n)) return 1;

  // All three buffers are taken before the input is read.
  auto* source = static_cast<std::uint8_t*>(mem_alloc(n));
  if (source == nullptr) return fail(msg_memory);
  auto* packed = static_cast<std::uint8_t*>(mem_alloc(pack_max_size(n)));
  if (packed == nullptr) return fail(msg_memory);
  void* work = mem_alloc(pack_work_size(n));
  if (work == nullptr) return fail(msg_memory);
  if (stream_read(source, 1, n, input) != n) return fail(msg_read);

  const std::uint32_t t0 = clock_ms();
  const int p = pack_buffer(source, packed, n, work, show_progress, nullptr);
  const std::uint32_t t1 = clock_ms();
  if (p < 0) return fail("\nERR: an error occured while compressing\n");
  const auto length = static_cast<std::uint32_t>(p);

  if (!write_output(output_path, packed, length)) return 1;
  con_printf("\rcompressed %u -> %u bytes (%u%%) in %.2f seconds\n", n, length, ratio_percent(length, n),
             elapsed_seconds(t0, t1));

  stream_close(input);
  mem_free(work);
  mem_free(packed);
  mem_free(source);
  return 0;
}
