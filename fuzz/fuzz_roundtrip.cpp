// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary input through the packer and back through the
// depacker, with every buffer fenced by guard pages.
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
  const auto fill = static_cast<std::uint8_t>(size == 0 ? 0 : data[0] >> 1);
  const korvox::fuzz::PackOutcome packed = korvox::fuzz::run_packer(pack_buffer, input, pack_buffers, fill);
  korvox::fuzz::check_round_trip(input, packed, "pack_buffer failed");
  return 0;
}
