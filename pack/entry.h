// SPDX-License-Identifier: MIT
// What every entry (pack_buffer, pack_buffer_parallel, pack_buffer_best and
// its parallel form) does before its parse and after it, written once so
// that the calls cannot come to differ in what they accept or how a stream
// ends.
#pragma once

#include "bit_writer.h"
#include "inline.h"
#include "korvox/pack.h"
#include "tokens.h"

#include <cstdint>

namespace korvox::entry {

// What check_arguments returns when the call goes on.
inline constexpr int go_on = 1;

// The checks before any byte is read or written, in this order: an empty
// input packs to nothing whatever the pointers, then a null pointer or a
// length past PACK_MAX_LENGTH (whose packed length an int could not
// report) is refused with -1. Returns the call's result when it ends here,
// or go_on.
KORVOX_INLINE int check_arguments(const std::uint8_t* source, const std::uint8_t* destination,
                                  std::uint32_t length, const void* work) {
  if (length == 0) return 0;
  if (source == nullptr || destination == nullptr || work == nullptr) return -1;
  if (length > PACK_MAX_LENGTH) return -1;
  return go_on;
}

// The thread count a parallel call plans for: 0 counts as one, and a count
// above PACK_THREADS_MAX as that many, so that a huge count packs and costs
// as that one does.
KORVOX_INLINE std::uint32_t planned_threads(std::uint32_t threads) {
  if (threads == 0) return 1;
  return threads < PACK_THREADS_MAX ? threads : PACK_THREADS_MAX;
}

// The caller's work pointer rounded up to a multiple of alignment (a power
// of two); the work sizes leave room for what the rounding loses.
KORVOX_INLINE std::uint8_t* aligned_work(void* work, std::uint32_t alignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(work);
  return static_cast<std::uint8_t*>(work) + ((alignment - address % alignment) % alignment);
}

// Ends the stream after its last token: the end marker, the last tag byte
// closed, and the last progress call with the whole stream. The packed
// length, or -1 when that call returned 0.
KORVOX_INLINE int end_stream(BitWriter& w, std::uint8_t* destination, std::uint32_t length, ProgressFn progress,
                             void* argument) {
  put_end_marker(w);
  const std::uint32_t packed = close_stream(w, destination);
  if (progress != nullptr && progress(length, length, packed, argument) == 0) return -1;
  return static_cast<int>(packed);
}

}  // namespace korvox::entry
