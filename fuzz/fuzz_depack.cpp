// SPDX-License-Identifier: MIT
// Fuzz target: the depacker on arbitrary bytes and an arbitrary capacity,
// with both buffers fenced by guard pages.
//
// Input: three bytes v (little endian), then the stream. Bit 0 of v puts the
// destination flush against its front guard instead of its back guard; the
// capacity is (v >> 1) modulo max_capacity + 1.
#include "depack_run.h"
#include "guarded_buffer.h"
#include "korvox/depack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using korvox::fuzz::check;

constexpr std::uint32_t max_capacity = 1u << 20;
constexpr std::uint32_t failure = 0xFFFFFFFFu;

korvox::fuzz::GuardedBuffer source_buffer;
korvox::fuzz::GuardedBuffer first_output;
korvox::fuzz::GuardedBuffer exact_output;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size - 3 > 0xFFFFFFFFu) return 0;
  const std::uint32_t v = data[0] | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16;
  const bool at_front = (v & 1) != 0;
  const std::uint32_t capacity = (v >> 1) % (max_capacity + 1);
  const auto length = static_cast<std::uint32_t>(size - 3);

  std::uint8_t* source = source_buffer.tail(length);
  if (length != 0) std::memcpy(source, data + 3, length);
  source_buffer.seal();

  std::uint8_t* out = at_front ? first_output.head(capacity) : first_output.tail(capacity);
  const std::uint32_t result = depack_buffer(source, length, out, capacity);
  const korvox::DepackResult measured = korvox::depack_measure(source, length, capacity);
  check((result == failure) == (measured.status != korvox::DepackStatus::ok),
        "depack_buffer and depack_measure disagree on success");
  if (result == failure) return 0;

  check(result >= 1 && result <= capacity, "result outside 1..capacity");
  check(measured.length == result, "depack_measure counts another length");
  const std::vector<std::uint8_t> unpacked(out, out + result);

  // With exactly the room it needs the stream gives the same bytes, whatever
  // the buffer held before; with one byte less its last token cannot fit and
  // must fail as "no room" without touching the guard page.
  std::uint8_t* exact = exact_output.tail(result);
  std::memset(exact, ~unpacked[0], result);
  check(depack_buffer(source, length, exact, result) == result, "exact capacity fails");
  check(std::memcmp(exact, unpacked.data(), result) == 0, "exact capacity gives other bytes");

  std::uint8_t* short_out = exact_output.tail(result - 1);
  check(depack_buffer(source, length, short_out, result - 1) == failure,
        "one byte too little room succeeds");
  check(korvox::depack_measure(source, length, result - 1).status == korvox::DepackStatus::no_room,
        "one byte too little room is not reported as no room");
  return 0;
}
