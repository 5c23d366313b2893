// SPDX-License-Identifier: MIT
// The test command: is a packed file one whole stream and nothing more?
// Nothing is written; only the unpacked length is counted.
#include "io.h"
#include "korvox/depack.h"
#include "runtime/runtime.h"
#include "tool.h"

Outcome test_job(const Job& job) {
  Holdings held{};
  std::uint32_t n = 0;
  if (const char* refusal = read_whole_input(held, job.input, &n, nullptr)) return fail(held, refusal);
  const auto* source = static_cast<const std::uint8_t*>(held.blocks[0]);
  if (n == 0 && job.empty_ok) {
    release(held);
    return Outcome{nullptr, nullptr, false, 0, 0, 0, 0, 0};
  }

  // The one place that asks the depacker about a whole file: the measure
  // counts the packed bytes up to the end marker, so anything past them is
  // data after the stream.
  const std::uint32_t t0 = clock_ms();
  const DepackResult whole = depack_measure(source, n, largest_unpacked);
  const std::uint32_t t1 = clock_ms();
  if (whole.status == DEPACK_NO_ROOM) return fail(held, msg_too_big);
  if (whole.status != DEPACK_OK) return fail(held, msg_damaged);
  if (whole.consumed != n) return fail(held, msg_after_end);
  release(held);
  return Outcome{nullptr, nullptr, false, n, whole.length, whole.in_place_margin, t0, t1};
}

int cmd_test(const char* input_path) {
  const Job job{input_path, nullptr, OutputRules{}, false, false, nullptr, nullptr};
  const Outcome o = test_job(job);
  if (o.message != nullptr) {
    con_printf(o.message);
    return 1;
  }
  con_printf("tested %u -> %u bytes, in-place margin %u\n", o.in_bytes, o.out_bytes, o.margin);
  return 0;
}
