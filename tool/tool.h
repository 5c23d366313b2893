// SPDX-License-Identifier: MIT
// The korvox commands and the pieces of console text they share.
#pragma once

#include <cstdint>

struct Settings;

struct CommandLine;

void print_banner();
void print_usage();
// "korvox: " and what was wrong with the command line, on standard error.
void print_problem(const char* problem);
// The file form: every FILE in turn; 0 when all went well, else 1.
int run_files(const CommandLine& line);

// A null input path reads standard input and a null output path writes
// standard output (the -c forms). The settings say how to pack.
int cmd_compress(const char* input_path, const char* output_path, const Settings& settings);
int cmd_decompress(const char* input_path, const char* output_path, const Settings& settings);
// Checks that the file holds one whole stream and nothing after it; writes
// nothing.
int cmd_test(const char* input_path);

// The progress callback handed to the packer; always lets it go on.
int show_progress(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument);

// a as a percentage of b, truncated, without passing 32 bits on the way.
std::uint32_t ratio_percent(std::uint32_t a, std::uint32_t b);

// Seconds between two clock_ms readings, also across a wrap of the clock.
double elapsed_seconds(std::uint32_t t0, std::uint32_t t1);

// The depacker's first output capacity for a packed file of n bytes:
// 10 n + 1 MiB, held below the depacker's failure value.
std::uint32_t depack_first_capacity(std::uint32_t n);

// The largest length a depacker result can express: all bits set is its
// failure value.
inline constexpr std::uint32_t largest_unpacked = 0xFFFFFFFEu;

inline constexpr char msg_damaged[] = "\nERR: packed data is damaged or truncated\n";
inline constexpr char msg_too_big[] = "\nERR: packed data unpacks to more than 4 GiB\n";
inline constexpr char msg_after_end[] = "\nERR: data after the end of the packed stream\n";
