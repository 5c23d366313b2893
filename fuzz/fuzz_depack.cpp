// SPDX-License-Identifier: MIT
// Fuzz target: the depacker on arbitrary bytes and an arbitrary capacity,
// with both buffers fenced by guard pages: every call gives one result,
// failures included; a failure fails again alike with the room of its whole
// tokens alone; what unpacks is unpacked again in place at its margin and
// one byte short of it.
//
// Input: three bytes v (little endian), then the stream. Bit 0 of v puts the
// destination flush against its front guard instead of its back guard; the
// capacity is (v >> 1) modulo max_capacity + 1.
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

bool same(const DepackResult& a, const DepackResult& b) {
  return a.status == b.status && a.length == b.length && a.consumed == b.consumed &&
         a.in_place_margin == b.in_place_margin;
}

korvox::fuzz::GuardedBuffer source_buffer;
korvox::fuzz::GuardedBuffer first_output;
korvox::fuzz::GuardedBuffer exact_output;
korvox::fuzz::GuardedBuffer in_place;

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
  const DepackResult measured = depack_measure(source, length, capacity);
  const DepackResult run = depack_run(source, length, out, capacity);
  DepackResult measured_to{}, run_to{};
  depack_measure_to(source, length, capacity, &measured_to);
  depack_run_to(source, length, out, capacity, &run_to);
  // depack_measure reads through the bit-at-a-time step in both decoders,
  // so in the fast one this holds its loop to the step, failures included.
  check(run.status == measured.status, "depack_run and depack_measure give other statuses");
  check(run.length == measured.length && run.consumed == measured.consumed,
        "depack_run and depack_measure count other lengths or consumed bytes");
  check(run.consumed <= length && run.length <= capacity, "a count beyond its buffer");
  check(same(run_to, run) && same(measured_to, measured), "a _to form gives another result");
  check((result == failure) == (run.status != DEPACK_OK), "depack_buffer and depack_run disagree on success");
  check(result == failure || result == run.length, "depack_buffer and depack_run give other lengths");
  if (result == failure) {
    // The whole tokens before the failing one do not depend on the room:
    // with just their length the same token fails, and they are the same
    // bytes.
    if (run.length == 0) return 0;
    const std::vector<std::uint8_t> kept(out, out + run.length);
    std::uint8_t* again = exact_output.tail(run.length);
    std::memset(again, ~kept[0], run.length);
    const DepackResult tight = depack_run(source, length, again, run.length);
    check(same(tight, run), "the failure moves with the room");
    check(std::memcmp(again, kept.data(), run.length) == 0, "the whole tokens move with the room");
    return 0;
  }

  check(result >= 1 && result <= capacity, "result outside 1..capacity");
  check(run.consumed != 0, "a success consumes nothing");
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
  check(depack_measure(source, length, result - 1).status == DEPACK_NO_ROOM,
        "one byte too little room is not reported as no room");

  // In place: the stream (the bytes it consumes) at the end of a buffer of
  // the unpacked length plus its margin, flush against the back guard, so
  // that a read past the stream faults; the bytes must come back the same.
  // One byte less is refused with the buffer untouched.
  const std::uint32_t packed = measured.consumed;
  const std::uint32_t smallest = result + measured.in_place_margin;
  check(measured.in_place_margin <= packed && smallest >= packed, "the margin is out of bounds");
  check(run.in_place_margin == 0, "depack_run gives a margin");
  std::uint8_t* buffer = in_place.tail(smallest);
  std::memset(buffer, ~unpacked[0], smallest - packed);
  std::memcpy(buffer + smallest - packed, source, packed);
  const DepackResult placed = depack_in_place(buffer, smallest, packed);
  check(placed.status == DEPACK_OK && placed.length == result, "in place at the margin fails");
  check(std::memcmp(buffer, unpacked.data(), result) == 0, "in place at the margin gives other bytes");
  if (smallest > packed) {
    buffer = in_place.tail(smallest - 1);
    std::memset(buffer, 0x5A, smallest - 1 - packed);
    std::memcpy(buffer + smallest - 1 - packed, source, packed);
    check(depack_in_place(buffer, smallest - 1, packed).status == DEPACK_NO_ROOM,
          "in place one byte short of the margin is not refused");
    check(std::memcmp(buffer + smallest - 1 - packed, source, packed) == 0,
          "a refused unpacking in place changed the stream");
  }
  return 0;
}
