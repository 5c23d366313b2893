// SPDX-License-Identifier: MIT
#include "thumb_code.h"

#include <bit>

namespace korvox::testing::thumb {

std::uint32_t cycles_of(std::uint16_t first, bool taken) {
  if ((first & 0xF800) >= 0xE800) return 4;  // BL; MSR, MRS and the barriers as well
  if ((first & 0xF000) == 0xD000 && (first & 0x0F00) < 0x0E00) return taken ? 3 : 1;  // B<cond>
  if ((first & 0xF800) == 0xE000) return 3;                                           // B
  if ((first & 0xFF00) == 0x4700) return 3;                                           // BX, BLX
  if ((first & 0xFD00) == 0x4400 && (first & 0x87) == 0x87) return 3;                 // ADD/MOV PC
  const auto regs = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(first & 0xFF)));
  if ((first & 0xFE00) == 0xB400) return 1 + regs + ((first >> 8) & 1);      // PUSH, with LR
  if ((first & 0xFE00) == 0xBC00) return 1 + regs + 3 * ((first >> 8) & 1);  // POP, with PC: 3 + N
  if ((first & 0xF000) == 0xC000) return 1 + regs;                           // LDM, STM
  if ((first & 0xF800) == 0x4800) return 2;                                  // LDR literal
  const unsigned top = first >> 12;
  if (top >= 5 && top <= 9) return 2;  // loads and stores
  return 1;  // data processing, MULS with the one-cycle multiplier, ADR, SP arithmetic, extends, hints
}

std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code) {
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto first = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    if ((first & 0xF800) < 0xE800) {
      at += 2;
      continue;
    }
    if (at + 4 > code.size()) return at;
    const auto second = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
    const bool bl = (first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000;
    if (!bl) return at;
    at += 4;
  }
  return at;  // code.size(), or an odd byte at the end
}

std::uint32_t thumb_cost(const std::vector<std::uint8_t>& code, std::size_t at, std::uint32_t, bool taken) {
  if (at + 2 > code.size()) return 1;
  return cycles_of(static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)), taken);
}

}  // namespace korvox::testing::thumb
