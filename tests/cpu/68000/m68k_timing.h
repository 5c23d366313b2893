// SPDX-License-Identifier: MIT
// Clock periods of plain 68000 instructions, from the instruction timing
// tables of the processor's user manual: no wait states, the bus at its
// fastest, bit operations on a register at their largest figure. The
// emulator tells the instructions that ran; this gives each its cost.
//
// What is covered: every addressing mode of MOVE, MOVEA, MOVEQ, LEA, PEA,
// MOVEM, the ALU group (ADD, SUB, AND, OR, EOR, CMP and their A, I, Q and X
// forms), CLR, NEG, NEGX, NOT, TST, EXT, SWAP, EXG, Scc, the shifts and
// rotates, the bit operations, Bcc, BRA, BSR, DBcc, JMP, JSR, RTS, LINK, UNLK
// and NOP. Not covered: multiply and divide (their time depends on the
// operands), BCD, MOVEP, CHK, TAS, the moves to and from SR, CCR and USP,
// traps, RTE, RTR, STOP and RESET. Those count as untimed, and a total with
// untimed instructions in it is not reported as a cycle count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvox::m68k {

// How an instruction's cost is settled once it has run.
enum class Cost : std::uint8_t {
  fixed,             // `cycles`
  branch,            // Bcc: `cycles` when taken, `other` when not
  decrement_branch,  // DBcc: 10 when it loops, 12 when its condition ends it, 14 when the count
                     // runs out; `other` is 1 for DBF, whose condition never ends it
  set,               // Scc on a data register: `cycles` when set, `other` when cleared
  shift_by_register, // `cycles` plus 2 per position, the count taken from data register `reg`
  untimed,
};

struct Timing {
  Cost cost = Cost::untimed;
  std::uint8_t reg = 0;       // the data register a DBcc counts, an Scc sets, or a shift's count is in
  std::uint16_t cycles = 0;
  std::uint16_t other = 0;
  std::uint8_t length = 2;  // of a Bcc or DBcc, with its displacement: where it goes on to when not taken
};

// The timing of the instruction whose first word is at `code` (big-endian,
// `available` bytes readable from there).
Timing timing_of(const std::uint8_t* code, std::size_t available);

}  // namespace korvox::m68k
