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

Outcome fail(Holdings& held, const char* message, bool about_output) {
  // Asked first: giving back what is held must not change the answer.
  const bool system = message == msg_open_input || message == msg_read || message == msg_create ||
                      message == msg_write;
  const char* reason = system ? system_reason() : nullptr;
  release(held);
  return Outcome{message, reason, about_output, 0, 0, 0, 0, 0};
}

const char* check_input_size(Stream* input, std::uint32_t limit, std::uint32_t* size) {
  // The whole 64-bit size, so that a file of 4 GiB or more is refused rather
  // than read as its size modulo 2^32.
  std::uint64_t bytes = 0;
  if (stream_is_directory(input) == 1) return msg_directory;
  if (stream_size(input, &bytes) != 0) bytes = 0;  // a pipe or a device: read to its end
  if (bytes > limit) return msg_too_large;
  *size = static_cast<std::uint32_t>(bytes);
  return nullptr;
}

const char* read_input(Holdings& held, void* block, std::uint32_t n) {
  // Exactly the size found, and then its end: a file that grows or shrinks
  // meanwhile would be packed cut short or padded, and the output would not
  // be the file as it is now.
  std::uint8_t beyond = 0;
  const bool whole = stream_read(block, 1, n, held.input) == n;
  const bool ended = whole && stream_read(&beyond, 1, 1, held.input) == 0;
  const bool failed = stream_failed(held.input) != 0;
  const bool closed = stream_close(held.input) == 0;
  held.input = nullptr;
  if (failed || !closed) return msg_read;
  return ended ? nullptr : msg_changed;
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
      if (stream_read(&beyond, 1, 1, input) != 0) return msg_too_large;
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

const char* read_whole_input(Holdings& held, const char* path, std::uint32_t* n, FileStamp* stamp) {
  *n = 0;
  if (path != nullptr) {
    held.input = stream_open(path, "rb");
    if (held.input == nullptr) return msg_open_input;
    if (stamp != nullptr) *stamp = stream_stamp(held.input);
    if (const char* refusal = check_input_size(held.input, 0xFFFFFFFFu, n)) return refusal;
  }
  // Standard input and pipes tell no size, and some files report none
  // while they hold data all the same: these are read to their end.
  if (held.input == nullptr || *n == 0) return read_unsized_input(held, 0, 0xFFFFFFFFu, n);
  if ((held.blocks[0] = mem_alloc(*n)) == nullptr) return msg_memory;
  return read_input(held, held.blocks[0], *n);
}

namespace {

const char* message_of(int fault, const char* otherwise) {
  switch (fault) {
    case output_exists: return msg_exists;
    case output_link_refused: return msg_link_refused;
    case output_not_replaceable: return msg_not_replaceable;
    default: return otherwise;
  }
}

}  // namespace

const char* write_output(const char* path, const std::uint8_t* data, std::uint32_t length, const OutputRules& rules) {
  OutputFault opened = output_failed;
  Output* output = path != nullptr ? output_open(path, rules, &opened) : output_standard();
  if (output == nullptr) return message_of(opened, msg_create);
  if (stream_write(data, 1, length, output_stream(output)) != length) {
    output_abandon(output);
    return msg_write;
  }
  const int committed = output_commit(output);
  return committed == output_done ? nullptr : message_of(committed, msg_write);
}
