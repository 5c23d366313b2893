// SPDX-License-Identifier: MIT
// What is particular to RV32 code here: the encodings a depacker may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvox::testing::riscv {

// The offset of the first instruction in code that is not RV32I or its
// compressed form (RV32IC): no multiply (M), atomics (A), floating point
// (F, D, and their compressed loads and stores) or longer encodings; an
// all-zero halfword, which is defined illegal, counts as foreign too.
// code.size() when all are RV32IC.
std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code);

}  // namespace korvox::testing::riscv
