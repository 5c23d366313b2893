// SPDX-License-Identifier: MIT
// The optimal-parse mode with its chunk length given: the public calls take
// it from the level, and a test or a fuzz target picks short ones to put
// many chunks into a small input. The stream depends on the input, the
// level and the chunk length alone, never on the thread count.
#pragma once

#include "korvox/pack.h"
#include "levels.h"

#include <cstdint>

namespace korvox::best {

struct ParseOutcome {
  int result;          // packed length, or -1 when a progress call returned 0
  std::uint64_t bits;  // bits of every token as the parse priced them
};

// Work memory for pack_best_chunks.
std::uint64_t pack_best_chunks_work_size(std::uint32_t n, const Level& level, std::uint32_t threads,
                                         std::uint32_t chunk);

// Packs length (at least 1) bytes from source into destination, which holds
// pack_max_size(length) bytes, in chunks of chunk bytes (at least 1),
// with jobs for up to threads threads (0 counts as 1) run by run, or in
// turn when run is null. work holds pack_best_chunks_work_size bytes,
// 8-byte aligned. progress may be null.
ParseOutcome pack_best_chunks(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                              const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk,
                              PackRunFn run, void* runner, ProgressFn progress, void* argument);

// What the public calls do with the parse's stream: the exact packer's
// stream (pack_buffer's) where that one is shorter and keeps within the
// level's window, so that no level packs larger than pack_buffer. work is
// pack_best_work_for bytes at any alignment; returns the packed length or
// -1 when a progress call returned 0.
std::uint64_t pack_best_work_for(std::uint32_t n, const Level& level, std::uint32_t threads, std::uint32_t chunk);
int pack_best_or_exact(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                       const Level& level, void* work, std::uint32_t threads, std::uint32_t chunk, PackRunFn run,
                       void* runner, ProgressFn progress, void* argument);

}  // namespace korvox::best
