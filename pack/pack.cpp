// SPDX-License-Identifier: MIT
// The packer's entry: argument checks and the work memory; the stream itself
// comes from pack_stream with the shipped finder.
#include "korvox/pack.h"

#include "finder/finder.h"
#include "pack_stream.h"
#include "work_memory.h"

#include <cstdint>

extern "C" std::uint32_t pack_work_size(std::uint32_t) { return korvox::work::size; }

extern "C" std::uint32_t pack_max_size(std::uint32_t n) { return n + n / 8 + 64; }

extern "C" int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                           void* work, ProgressFn progress, void* argument) {
  using namespace korvox;
  if (length == 0) return 0;
  if (source == nullptr || destination == nullptr || work == nullptr) return -1;
  if (length > PACK_MAX_LENGTH) return -1;

  // The tables want 4-byte words; the layouts leave room for the rounding.
  const auto address = reinterpret_cast<std::uintptr_t>(work);
  void* const aligned = static_cast<std::uint8_t*>(work) + ((4 - address % 4) % 4);

  Finder finder;
  finder_init(finder, aligned, source, source + length);
  return pack_stream(finder, source, destination, length, progress, argument);
}
