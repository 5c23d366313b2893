// SPDX-License-Identifier: MIT
// The parse driver: chooses, position by position, between single bytes,
// matches and deferring a match to look again one byte later.
#pragma once

#include "korvox/pack.h"
#include "plain_state.h"

#include <cstdint>

namespace korvox::reference {

struct ParseInput {
  const std::uint8_t* source;
  const std::uint8_t* destination;
  std::uint32_t length;  // at least 3
  ProgressFn progress;
  void* argument;
};

// Codes the input from s.in_pos on; index is the number of bytes before
// s.in_pos. Leaves index >= length - 1 with every byte before in_pos coded.
// False when a progress call asked to stop.
bool parse_input(PackerState& s, const ParseInput& in, std::uint32_t& index);

}  // namespace korvox::reference
