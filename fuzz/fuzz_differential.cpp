// SPDX-License-Identifier: MIT
// Fuzz target: the fast packer against the plain reference packer. Both must
// give the same result, the same stream and the same progress calls.
#include "guarded_buffer.h"
#include "korvox/pack.h"
#include "pack_run.h"
#include "packer_input.h"
#include "plain_pack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using korvox::fuzz::check;

korvox::fuzz::PackBuffers fast_buffers;
korvox::fuzz::PackBuffers plain_buffers;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input = korvox::fuzz::packer_input(data, size);

  // Opposite fillings of destination and work memory: neither packer may let
  // what the buffers held reach its stream.
  const korvox::fuzz::PackOutcome fast = korvox::fuzz::run_packer(pack_buffer, input, fast_buffers, 0x00);
  const korvox::fuzz::PackOutcome plain =
      korvox::fuzz::run_packer(korvox::reference::pack_buffer, input, plain_buffers, 0xFF);

  check(fast.result == plain.result, "packed lengths differ");
  check(fast.stream == plain.stream, "streams differ");
  check(fast.calls == plain.calls, "progress calls differ");
  return 0;
}
