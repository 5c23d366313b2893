// SPDX-License-Identifier: MIT
// What both commands do the same way: the input's size checks, the guarded
// write of the output, and giving back what a command holds.
#pragma once

#include <cstdint>

struct Stream;

// The input stream and heap blocks a command holds. Given back on every
// path out, failures included, so memory checkers see a clean exit.
struct Holdings {
  Stream* input;
  void* blocks[3];  // freed in this order
};

void release(Holdings& held);

// Prints the message, gives back what is held, and gives the commands'
// failure result.
int fail(Holdings& held, const char* message);

// Takes the size of an open input. Gives null, or the refusal to print for
// an input that is not a regular file or whose size passes limit.
const char* check_input_size(Stream* input, std::uint32_t limit, std::uint32_t* size);

// Creates the output and writes length bytes to it; prints its own failure.
// When the write or the close fails the output is removed, but only if it
// is a regular file: a device or FIFO given as output is never removed.
bool write_output(const char* path, const std::uint8_t* data, std::uint32_t length);

inline constexpr char msg_open_input[] = "\nERR: unable to open input file\n";
inline constexpr char msg_not_regular[] = "\nERR: input file is not a regular file\n";
inline constexpr char msg_too_large[] = "\nERR: input file is too large\n";
inline constexpr char msg_memory[] = "\nERR: not enough memory\n";
inline constexpr char msg_read[] = "\nERR: error reading from input file\n";
inline constexpr char msg_create[] = "\nERR: unable to create output file\n";
inline constexpr char msg_write[] = "\nERR: error writing to output file\n";
