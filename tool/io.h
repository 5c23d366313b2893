// SPDX-License-Identifier: MIT
// What both commands do the same way: the input's size checks and reading,
// the guarded write of the output, and giving back what a command holds.
#pragma once

#include <cstdint>

struct Stream;
struct Output;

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

// Reads the n bytes that the size check found into block, and closes the
// input: a command that writes over its own input has read it whole first.
// Gives null, or the message to print.
const char* read_input(Holdings& held, void* block, std::uint32_t n);

// For an input whose size reads as 0: some files (those of /proc, say)
// report no size and hold data all the same, and standard input (read when
// no input file is held) has none to tell. Reads it to its end into a new
// block held at held.blocks[slot], closes an input file, and gives the
// length in size. Gives null, or the message to print.
const char* read_unsized_input(Holdings& held, int slot, std::uint32_t limit, std::uint32_t* size);

// Writes length bytes to output and commits it; prints its own failure.
// On failure the target is as it was before: a new file is removed, and a
// device or FIFO written directly is left as it is.
bool write_and_commit(Output* output, const std::uint8_t* data, std::uint32_t length);

// The same for the output at path, or standard output when path is null;
// prints its own failure there too.
bool write_output(const char* path, const std::uint8_t* data, std::uint32_t length);

inline constexpr char msg_open_input[] = "\nERR: unable to open input file\n";
inline constexpr char msg_not_regular[] = "\nERR: input file is not a regular file\n";
inline constexpr char msg_too_large[] = "\nERR: input file is too large\n";
inline constexpr char msg_memory[] = "\nERR: not enough memory\n";
inline constexpr char msg_read[] = "\nERR: error reading from input file\n";
inline constexpr char msg_create[] = "\nERR: unable to create output file\n";
inline constexpr char msg_write[] = "\nERR: error writing to output file\n";
