// SPDX-License-Identifier: MIT
// A whole stream from one finder: the first byte, the parse, the bytes the
// parse leaves, the end marker and the progress calls. pack_buffer runs it
// with the shipped finder; a test can run it with any other.
#pragma once

#include "driver.h"
#include "entry.h"
#include "korvox/pack.h"
#include "tokens.h"

#include <cstdint>

namespace korvox {

// The progress calls of pack_buffer: one every 256 passes, with the input
// bytes before the pass and the output bytes written so far.
struct ProgressHook {
  ProgressFn fn;
  void* argument;
  std::uint32_t total;
  const std::uint8_t* destination;
  std::uint32_t passes = 0;

  template <class Sink>
  KORVOX_INLINE bool pass(const DriverState& st, const Sink& sink) {
    if ((++passes & 0xFFu) != 0) return true;
    return fn(total, st.index, static_cast<std::uint32_t>(sink.position() - destination), argument) != 0;
  }
  // The passes before the next one whose count is a multiple of 256.
  KORVOX_INLINE std::uint32_t quiet_passes() const { return 0xFFu - (passes & 0xFFu); }
  KORVOX_INLINE void skip(std::uint32_t n) { passes += n; }
};

template <class Finder, class Hook>
bool parse_all(Finder& f, BitSink& sink, Hook& hook, const ParseInput& in, DriverState& st) {
  Driver<Finder, BitSink, Hook> driver{f, sink, hook, in, st};
  if (!driver.run(in.length - 1)) return false;
  driver.finish();
  st = driver.state();
  return true;
}

// Packs length (at least 1) bytes from source into destination with f,
// which points at the same input. -1 when a progress call returned 0.
template <class Finder>
int pack_stream(Finder& f, const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                ProgressFn progress, void* argument) {
  BitSink sink{bit_writer_at(destination)};
  // The first byte is stored as it is: it carries no control bit.
  put_data_byte(sink.w, source[0]);

  DriverState st = driver_start;
  if (length >= 3) {
    const ParseInput in{source, length};
    if (progress != nullptr) {
      ProgressHook hook{progress, argument, length, destination};
      if (!parse_all(f, sink, hook, in, st)) return -1;
    } else {
      NoHook hook;
      parse_all(f, sink, hook, in, st);
    }
  }
  // The last byte (and the second of two) is coded alone.
  for (std::uint32_t index = st.index; index < length; ++index) sink.byte(source + index, index);

  return entry::end_stream(sink.w, destination, length, progress, argument);
}

}  // namespace korvox
