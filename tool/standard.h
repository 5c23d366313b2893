// SPDX-License-Identifier: MIT
// Data through the standard streams, for the -c forms.
#pragma once

#include <cstdint>

// Reads standard input to its end into a block from the heap, stored in
// *block, its length in *size. Standard input has no size to ask for, so
// the block grows as the bytes come. Gives null, or the refusal to print
// (nothing is then held): input past limit, no memory, a failed read.
const char* read_standard_input(std::uint32_t limit, void** block, std::uint32_t* size);

// Writes length bytes to standard output; prints its own failure.
bool write_standard_output(const std::uint8_t* data, std::uint32_t length);
