// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary input through the optimal-parse mode at a level
// the input picks, and back through the depacker, with every buffer fenced
// by guard pages.
#include "korvox/pack.h"
#include "pack_run.h"
#include "packer_input.h"
#include "roundtrip_checks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

korvox::fuzz::PackBuffers pack_buffers;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input = korvox::fuzz::packer_input(data, size);
  const auto n = static_cast<std::uint32_t>(input.size());
  const std::uint8_t pick = size == 0 ? 0 : static_cast<std::uint8_t>(data[0] >> 1);
  const int level = PACK_BEST_LEVEL_MIN + pick % (PACK_BEST_LEVEL_MAX - PACK_BEST_LEVEL_MIN + 1);
  const auto pack = [level](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length, void* work,
                            ProgressFn progress, void* argument) {
    return pack_buffer_best(source, destination, length, level, work, progress, argument);
  };
  const korvox::fuzz::PackOutcome packed = korvox::fuzz::run_packer(
      pack, static_cast<std::size_t>(pack_best_work_size(n, level)), input, pack_buffers, pick);
  korvox::fuzz::check_round_trip(input, packed, "pack_buffer_best failed");
  return 0;
}
