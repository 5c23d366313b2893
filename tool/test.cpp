// SPDX-License-Identifier: MIT
// The test command: is a packed file one whole stream and nothing more?
// Nothing is written; only the unpacked length is counted.
#include "io.h"
#include "korvox/depack.h"
#include "runtime/runtime.h"
#include "tool.h"

namespace {

struct Extent {
  std::uint32_t status;  // a DepackStatus
  bool trailing;         // bytes follow the end marker
  std::uint32_t length;  // unpacked bytes, when status is ok
};

// The one place that asks the depacker about a whole file: the measure
// counts the packed bytes up to the end marker, so anything past them is
// data after the stream.
Extent measure_file(const std::uint8_t* source, std::uint32_t n) {
  const DepackResult whole = depack_measure(source, n, largest_unpacked);
  if (whole.status != DEPACK_OK) return {whole.status, false, 0};
  return {whole.status, whole.consumed != n, whole.length};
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
  if (const char* refusal = read_input(held, source, n)) return fail(held, refusal);

  const Extent e = measure_file(source, n);
  if (e.status == DEPACK_NO_ROOM) return fail(held, msg_too_big);
  if (e.status != DEPACK_OK) return fail(held, msg_damaged);
  if (e.trailing) return fail(held, msg_after_end);
  con_printf("tested %u -> %u bytes\n", n, e.length);
  release(held);
  return 0;
}
