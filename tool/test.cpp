// SPDX-License-Identifier: MIT
// The test command: is a packed file one whole stream and nothing more?
// Nothing is written; only the unpacked length is counted.
#include "depack_run.h"
#include "io.h"
#include "runtime/runtime.h"
#include "tool.h"

namespace {

struct Extent {
  korvox::DepackStatus status;
  bool trailing;         // bytes follow the end marker
  std::uint32_t length;  // unpacked bytes, when status is ok
};

// The one place that asks the depacker about a whole file. The reader
// never looks past the end marker, so a stream that ends before the file's
// last byte measures whole without that byte too, and one that needs the
// last byte does not: one more count tells whether anything follows.
Extent measure_file(const std::uint8_t* source, std::uint32_t n) {
  const korvox::DepackResult whole = korvox::depack_measure(source, n, largest_unpacked);
  if (whole.status != korvox::DepackStatus::ok) return {whole.status, false, 0};
  const bool trailing = korvox::depack_measure(source, n - 1, largest_unpacked).status == korvox::DepackStatus::ok;
  return {whole.status, trailing, whole.length};
}

}  // namespace

int cmd_test(const char* input_path) {
  Holdings held{};
  held.input = stream_open(input_path, "rb");
  if (held.input == nullptr) return fail(held, msg_open_input);
  std::uint32_t n = 0;
  if (const char* refusal = check_input_size(held.input, 0xFFFFFFFFu, &n)) return fail(held, refusal);
  auto* source = static_cast<std::uint8_t*>(held.blocks[0] = mem_alloc(n));
  if (source == nullptr) return fail(held, msg_memory);
  if (stream_read(source, 1, n, held.input) != n) return fail(held, msg_read);

  const Extent e = measure_file(source, n);
  if (e.status == korvox::DepackStatus::no_room) return fail(held, msg_too_big);
  if (e.status != korvox::DepackStatus::ok) return fail(held, msg_damaged);
  if (e.trailing) return fail(held, msg_after_end);
  con_printf("tested %u -> %u bytes\n", n, e.length);
  release(held);
  return 0;
}
