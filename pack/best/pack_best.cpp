// SPDX-License-Identifier: MIT
// The entry of the optimal-parse mode: argument checks, the level, and the
// work memory, which holds the finder's tables and then the parse's.
#include "korvox/pack.h"

#include "levels.h"
#include "optimal_parse.h"
#include "tree_finder.h"

#include <cstdint>

namespace {

using namespace korvox::best;

// The tables want 8-byte words; an unaligned pointer loses up to 7 bytes.
constexpr std::uint64_t alignment_slack = 7;

bool level_valid(int level) {
  return level >= static_cast<int>(level_min) && level <= static_cast<int>(level_max);
}

}  // namespace

extern "C" std::uint64_t pack_best_work_size(std::uint32_t n, int level) {
  if (!level_valid(level)) return 0;
  const Level& l = level_of(static_cast<std::uint32_t>(level));
  return alignment_slack + tree_finder_bytes(n, l) + parse_bytes(n, l);
}

extern "C" int pack_buffer_best(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                                int level, void* work, ProgressFn progress, void* argument) {
  if (!level_valid(level)) return -1;
  if (length == 0) return 0;
  if (source == nullptr || destination == nullptr || work == nullptr) return -1;
  if (length > PACK_MAX_LENGTH) return -1;
  const auto address = reinterpret_cast<std::uintptr_t>(work);
  void* const aligned = static_cast<std::uint8_t*>(work) + ((8 - address % 8) % 8);
  return pack_optimal(source, destination, length, level_of(static_cast<std::uint32_t>(level)), aligned,
                      progress, argument)
      .result;
}
