// SPDX-License-Identifier: MIT
// Input size checks, the guarded write of an output file, and release.
#include "io.h"

#include "runtime/runtime.h"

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

bool write_output(const char* path, const std::uint8_t* data, std::uint32_t length) {
  Stream* output = stream_open(path, "wb");
  if (output == nullptr) {
    con_printf(msg_create);
    return false;
  }
  // Asked while the stream is open: after a failure the path is only
  // removed when it named a plain file.
  const bool regular = stream_is_regular(output) == 1;
  const bool written = stream_write(data, 1, length, output) == length;
  const bool closed = stream_close(output) == 0;
  if (written && closed) return true;
  con_printf(msg_write);
  if (regular) file_remove(path);
  return false;
}
