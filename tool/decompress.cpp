// SPDX-License-Identifier: MIT
// Unpacking one packed input to one output, and the d command.
#include "io.h"
#include "korvox/depack.h"
#include "options.h"
#include "runtime/runtime.h"
#include "tool.h"

Outcome unpack_job(const Job& job) {
  Holdings held{};
  std::uint32_t n = 0;
  FileStamp stamp{};
  if (const char* refusal = read_whole_input(held, job.input, &n, &stamp)) return fail(held, refusal);
  const auto* source = static_cast<const std::uint8_t*>(held.blocks[0]);

  // Most streams fit the first guess. Where even that much memory cannot be
  // had, the stream is measured below and given exactly what it needs.
  std::uint32_t capacity = depack_first_capacity(n);
  auto* unpacked = static_cast<std::uint8_t*>(held.blocks[1] = mem_alloc(capacity));

  const std::uint32_t t0 = clock_ms();
  DepackResult result{DEPACK_NO_ROOM, 0, 0, 0};
  if (n == 0 && job.empty_ok) {
    result = DepackResult{DEPACK_OK, 0, 0, 0};  // the empty file, as packed in the file form
  } else if (unpacked != nullptr) {
    result = depack_run(source, n, unpacked, capacity);
  }
  if (result.status == DEPACK_NO_ROOM) {
    // Packed files can shrink far below a tenth of their size, and the first
    // guess may not have been there to take: count what this one needs and
    // unpack it into a buffer of exactly that.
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
  OutputRules rules = job.rules;
  rules.stamp = &stamp;
  if (const char* refusal = write_output(job.output, unpacked, result.length, rules)) return fail(held, refusal, true);
  release(held);  // input and output buffers
  return Outcome{nullptr, nullptr, false, n, result.length, 0, t0, t1};
}

int cmd_decompress(const char* input_path, const char* output_path, const Settings& settings) {
  const Job job{input_path, output_path, OutputRules{settings.no_clobber, nullptr}, false, false, nullptr, nullptr};
  const Outcome o = unpack_job(job);
  if (o.message != nullptr) {
    con_printf(o.message);
    return 1;
  }
  con_printf("decompressed %u -> %u bytes in %.2f seconds\n", o.in_bytes, o.out_bytes, elapsed_seconds(o.t0, o.t1));
  return 0;
}
