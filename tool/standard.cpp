// SPDX-License-Identifier: MIT
// Standard input read whole into a growing block, data to standard output.
#include "standard.h"

#include "io.h"
#include "runtime/runtime.h"

#include <cstddef>
#include <cstring>

namespace {

// The first block; each further one is twice as large, up to one byte
// past the limit, which is how an input past it shows.
constexpr std::uint64_t first_capacity = 64 * 1024;

}  // namespace

const char* read_standard_input(std::uint32_t limit, void** block, std::uint32_t* size) {
  Stream* input = stream_standard(0);
  const std::uint64_t most = std::uint64_t{limit} + 1;
  std::uint64_t capacity = first_capacity < most ? first_capacity : most;
  auto* bytes = static_cast<std::uint8_t*>(mem_alloc(static_cast<std::size_t>(capacity)));
  if (bytes == nullptr) return msg_memory;
  std::uint64_t used = 0;
  for (;;) {
    if (used == capacity) {
      if (capacity == most) {
        mem_free(bytes);
        return msg_too_large;
      }
      const std::uint64_t larger = capacity * 2 < most ? capacity * 2 : most;
      auto* grown = static_cast<std::uint8_t*>(mem_alloc(static_cast<std::size_t>(larger)));
      if (grown == nullptr) {
        mem_free(bytes);
        return msg_memory;
      }
      std::memcpy(grown, bytes, static_cast<std::size_t>(used));
      mem_free(bytes);
      bytes = grown;
      capacity = larger;
    }
    const std::uint64_t room = capacity - used;
    std::uint32_t moved = 0;
    if (stream_read_part(bytes + used, room < 0x40000000u ? static_cast<std::uint32_t>(room) : 0x40000000u, input,
                         &moved) != 0) {
      mem_free(bytes);
      return msg_read;
    }
    if (moved == 0) break;
    used += moved;
  }
  *block = bytes;
  *size = static_cast<std::uint32_t>(used);
  return nullptr;
}

bool write_standard_output(const std::uint8_t* data, std::uint32_t length) {
  if (stream_write(data, 1, length, stream_standard(1)) == length) return true;
  con_printf(msg_write);
  return false;
}
