// SPDX-License-Identifier: MIT
// What is particular to Thumb code on a Cortex-M0: its cycles and the
// encodings a depacker here may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvox::testing::thumb {

// The Cortex-M0's cycles for the Thumb instruction whose first halfword is
// first, if a branch is taken or not, after the processor's technical
// reference manual, with memory of no wait states: 1 for data processing
// (MULS too: the one-cycle multiplier), 2 for a load or store, 1 + N for
// PUSH, POP, LDM and STM of N registers, 3 + N for POP with PC, 3 for B, BX,
// BLX and for ADD or MOV to PC, 3 for B<cond> taken and 1 not taken, 4 for
// BL (and MSR, MRS and the barriers). A branch is taken when the next
// instruction run is not the one after it.
std::uint32_t cycles_of(std::uint16_t first, bool taken);

// cycles_of as the emulator's cost model (emu::CostModel).
std::uint32_t thumb_cost(const std::vector<std::uint8_t>& code, std::size_t at, std::uint32_t size, bool taken);

// The offset of the first halfword in code that is not an ARMv6-M encoding
// that this project's depackers may use: every 16-bit Thumb encoding, and of
// the 32-bit ones only BL. code.size() when all are.
std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code);

}  // namespace korvox::testing::thumb
