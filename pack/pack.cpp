// SPDX-License-Identifier: MIT
// The packer's entry: argument checks and the work memory; the stream itself
// comes from pack_stream with the shipped finder.
#include "korvox/pack.h"

#include "entry.h"
#include "finder/finder.h"
#include "pack_stream.h"
#include "work_memory.h"

#include <cstdint>

extern "C" std::uint32_t pack_work_size(std::uint32_t) { return korvox::work::size; }

extern "C" std::uint32_t pack_max_size(std::uint32_t n) { return n + n / 8 + 64; }

extern "C" int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                           void* work, ProgressFn progress, void* argument) {
  using namespace korvox;
  const int checked = entry::check_arguments(source, destination, length, work);
  if (checked != entry::go_on) return checked;

  // The tables want 4-byte words.
  Finder finder;
  finder_init(finder, entry::aligned_work(work, 4), source, source + length);
  return pack_stream(finder, source, destination, length, progress, argument);
}
