// SPDX-License-Identifier: MIT
// Input size checks and reading, the guarded write of an output, and release.
#include "io.h"

#include "runtime/runtime.h"

#include <cstring>

void release(Holdings& held) {
  if (held.input != nullptr) stream_close(held.input);
  held.input = nullptr;
  for (void*& block : held.blocks) {
    mem_free(block);
    block = nullptr;
  }
}

int fail(Holdings& held, const char* message) {
  con_printf(message);
  release(held);
  return 1;
}

const char* check_input_size(Stream* input, std::uint32_t limit, std::uint32_t* size) {
  // The whole 64-bit size, so that a file of 4 GiB or more is refused rather
  // than read as its size modulo 2^32.
  std::uint64_t bytes = 0;
  if (stream_size(input, &bytes) != 0) return msg_not_regular;
  if (bytes > limit) return msg_too_large;
  *size = static_cast<std::uint32_t>(bytes);
  return nullptr;
}

const char* read_input(Holdings& held, void* block, std::uint32_t n) {
  const bool whole = stream_read(block, 1, n, held.input) == n;
  const bool closed = stream_close(held.input) == 0;
  held.input = nullptr;
  return whole && closed ? nullptr : msg_read;
}

const char* read_unsized_input(Holdings& held, int slot, std::uint32_t limit, std::uint32_t* size) {
  // Doubled as it fills; such files are small as a rule.
  std::uint64_t room = limit < 65536u ? limit : 65536u;
  std::uint64_t used = 0;
  Stream* input = held.input != nullptr ? held.input : stream_standard(0);
  auto* block = static_cast<std::uint8_t*>(held.blocks[slot] = mem_alloc(room));
  if (block == nullptr) return msg_memory;
  for (;;) {
    used += stream_read(block + used, 1, static_cast<std::uint32_t>(room - used), input);
    if (stream_failed(input)) return msg_read;
    if (used < room) break;  // the end came first
    if (room == limit) {
      std::uint8_t beyond = 0;
      if (stream_read(&beyond, 1, 1, held.input) != 0) return msg_too_large;
      if (stream_failed(input)) return msg_read;
      break;
    }
    const std::uint64_t wider = room * 2 < limit ? room * 2 : limit;
    auto* grown = static_cast<std::uint8_t*>(mem_alloc(wider));
    if (grown == nullptr) return msg_memory;
    std::memcpy(grown, block, used);
    mem_free(block);
    held.blocks[slot] = block = grown;
    room = wider;
  }
  *size = static_cast<std::uint32_t>(used);
  if (held.input == nullptr) return nullptr;  // standard input stays open
  const bool closed = stream_close(held.input) == 0;
  held.input = nullptr;
  return closed ? nullptr : msg_read;
}

bool write_and_commit(Output* output, const std::uint8_t* data, std::uint32_t length) {
  if (stream_write(data, 1, length, output_stream(output)) == length) {
    if (output_commit(output) == 0) return true;
  } else {
    output_abandon(output);
  }
  con_printf(msg_write);
  return false;
}

bool write_output(const char* path, const std::uint8_t* data, std::uint32_t length) {
  Output* output = path != nullptr ? output_open(path) : output_standard();
  if (output == nullptr) {
    con_printf(msg_create);
    return false;
  }
  return write_and_commit(output, data, length);
}
