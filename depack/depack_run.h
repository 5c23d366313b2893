// SPDX-License-Identifier: MIT
// The depacker's internal interface: tells "no room" from "damaged", and can
// measure a stream's unpacked length without writing it.
#pragma once

#include <cstdint>

namespace korvox {

enum class DepackStatus : std::uint32_t {
  ok,       // the end marker was reached
  damaged,  // truncated, a reference out of reach, or a number out of range
  no_room,  // valid so far, but the next token does not fit in the capacity
};

struct DepackResult {
  DepackStatus status;
  std::uint32_t length;  // bytes written (or counted) when status is ok
};

// Decodes into destination, at most capacity bytes.
DepackResult depack_run(const std::uint8_t* source, std::uint32_t source_length,
                        std::uint8_t* destination, std::uint32_t capacity);

// Decodes without writing anything and counts the bytes the stream unpacks
// to, up to capacity; every check but the byte copies runs as in depack_run.
DepackResult depack_measure(const std::uint8_t* source, std::uint32_t source_length,
                            std::uint32_t capacity);

}  // namespace korvox
