// SPDX-License-Identifier: MIT
// The korvox commands and the pieces of console text they share.
#pragma once

#include <cstdint>

void print_banner();
void print_usage();

int cmd_compress(const char* input_path, const char* output_path);
int cmd_decompress(const char* input_path, const char* output_path);

// The progress callback handed to the packer; always lets it go on.
int show_progress(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument);

// a as a percentage of b, truncated, without passing 32 bits on the way.
std::uint32_t ratio_percent(std::uint32_t a, std::uint32_t b);

// Seconds between two clock_ms readings, also across a wrap of the clock.
double elapsed_seconds(std::uint32_t t0, std::uint32_t t1);

// The depacker's first output capacity for a packed file of n bytes:
// 10 n + 1 MiB, held below the depacker's failure value.
std::uint32_t depack_first_capacity(std::uint32_t n);
