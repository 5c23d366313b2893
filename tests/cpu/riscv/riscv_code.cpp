// SPDX-License-Identifier: MIT
#include "riscv_code.h"

namespace korvox::testing::riscv {
namespace {

bool compressed_ok(std::uint32_t h) {
  if (h == 0) return false;
  const std::uint32_t quadrant = h & 3, funct3 = h >> 13;
  // Quadrants 0 and 2 hold the floating-point loads and stores at the odd
  // funct3 values (on RV32: FLD, FLW, FSD, FSW and their SP forms); quadrant
  // 0's funct3 4 is reserved. Quadrant 1 is all RV32IC.
  if (quadrant == 0) return funct3 == 0 || funct3 == 2 || funct3 == 6;
  if (quadrant == 2) return funct3 % 2 == 0;
  return true;
}

bool full_ok(std::uint32_t w) {
  if ((w & 0x1C) == 0x1C) return false;  // an encoding longer than 32 bits
  switch (w & 0x7F) {
    case 0x37:  // LUI
    case 0x17:  // AUIPC
    case 0x6F:  // JAL
    case 0x67:  // JALR
    case 0x63:  // branches
    case 0x03:  // loads
    case 0x23:  // stores
    case 0x13:  // arithmetic with an immediate
    case 0x0F:  // FENCE
    case 0x73:  // ECALL, EBREAK, CSR
      return true;
    case 0x33:  // arithmetic on registers; funct7 1 would be M
      return (w >> 25) == 0x00 || (w >> 25) == 0x20;
    default:
      return false;
  }
}

}  // namespace

std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code) {
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto low = static_cast<std::uint32_t>(code[at] | (code[at + 1] << 8));
    if ((low & 3) != 3) {
      if (!compressed_ok(low)) return at;
      at += 2;
      continue;
    }
    if (at + 4 > code.size()) return at;
    const std::uint32_t word = low | (static_cast<std::uint32_t>(code[at + 2] | (code[at + 3] << 8)) << 16);
    if (!full_ok(word)) return at;
    at += 4;
  }
  return at;  // code.size(), or an odd byte at the end
}

}  // namespace korvox::testing::riscv
