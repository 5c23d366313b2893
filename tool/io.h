// Input and output steps that both commands take the same way.
#pragma once

#include <cstdint>

struct Stream;

// Takes the size of an open input. Refuses, with its message, an input that
// is not a regular file or whose size passes limit.
bool input_size(Stream* input, std::uint32_t limit, std::uint32_t* size);

// Creates the output and writes length bytes to it. When the write or the
// close fails the output is removed, but only if it is a regular file: a
// device or FIFO given as output is never removed.
bool write_output(const char* path, const std::uint8_t* data, std::uint32_t length);

// Prints a failure message; gives the commands' failure result.
int fail(const char* message);

inline constexpr char msg_open_input[] = "\nERR: unable to open input file\n";
inline constexpr char msg_not_regular[] = "\nERR: input file is not a regular file\n";
inline constexpr char msg_too_large[] = "\nERR: input file is too large\n";
inline constexpr char msg_memory[] = "\nERR: not enough memory\n";
inline constexpr char msg_read[] = "\nERR: error reading from input file\n";
inline constexpr char msg_create[] = "\nERR: unable to create output file\n";
inline constexpr char msg_write[] = "\nERR: error writing to output file\n";
