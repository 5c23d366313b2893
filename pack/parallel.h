// SPDX-License-Identifier: MIT
// The parallel packer with its segment length given: pack_buffer_parallel
// picks one from the input's length and the thread count, and a test or a
// fuzz target picks short ones to put many boundaries into a small input.
// The stream is the same for every segment length.
#pragma once

#include "korvox/pack.h"

#include <cstdint>

namespace korvox {

// Work memory for pack_segments on an input of length bytes, or on any
// input for length 0.
std::uint32_t pack_segments_work_size(std::uint32_t threads, std::uint32_t segment, std::uint32_t length = 0);

// pack_buffer_parallel with segments of segment bytes (at least 1).
int pack_segments(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length, void* work,
                  std::uint32_t threads, std::uint32_t segment, PackRunFn run, void* runner, ProgressFn progress,
                  void* argument);

}  // namespace korvox
