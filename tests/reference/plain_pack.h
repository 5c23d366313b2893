// SPDX-License-Identifier: MIT
// The plain packer: the shipped parse driver over the plain finder, the
// yardstick that the shipped finder must match stream for stream, and the
// speed it is measured against. Same contract as pack_buffer in
// korvox/pack.h, with work memory of work_size bytes, 4-byte aligned.
#pragma once

#include "korvox/pack.h"
#include "plain_finder.h"

#include <cstdint>

namespace korvox::reference {

inline constexpr std::uint32_t work_size = plain_work_size;

int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                void* work, ProgressFn progress, void* argument);

}  // namespace korvox::reference
