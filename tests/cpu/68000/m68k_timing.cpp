// SPDX-License-Identifier: MIT
#include "m68k_timing.h"

namespace korvox::m68k {
namespace {

constexpr int invalid = -1;

// The time an effective address adds to an operation of a byte or word
// (lng false) or of a long word.
int ea_time(unsigned mode, unsigned reg, bool lng) {
  static constexpr int word[8] = {0, 0, 4, 4, 6, 8, 10, invalid};
  static constexpr int special[5] = {8, 12, 8, 10, 4};  // abs.W, abs.L, d16(PC), d8(PC,Xn), #imm
  const int t = mode < 7 ? word[mode] : reg < 5 ? special[reg] : invalid;
  return t < 0 ? invalid : t + (lng && mode >= 2 ? 4 : 0);
}

// What MOVE adds for writing its destination.
int move_write_time(unsigned mode, unsigned reg, bool lng) {
  static constexpr int word[7] = {0, 0, 4, 4, 4, 8, 10};
  int t = invalid;
  if (mode < 7) {
    t = word[mode];
  } else if (reg == 0) {
    t = 8;
  } else if (reg == 1) {
    t = 12;
  }
  return t < 0 ? invalid : t + (lng && mode >= 2 ? 4 : 0);
}

// The control addressing modes' figures for JMP, JSR, LEA, PEA (in the
// order (An), d16(An), d8(An,Xn), abs.W, abs.L, d16(PC), d8(PC,Xn)).
int control_time(unsigned mode, unsigned reg, const int (&t)[7]) {
  if (mode == 2) return t[0];
  if (mode == 5) return t[1];
  if (mode == 6) return t[2];
  if (mode == 7 && reg < 4) return t[3 + reg];
  return invalid;
}

Timing fixed(int cycles) {
  Timing t;
  if (cycles >= 0) {
    t.cost = Cost::fixed;
    t.cycles = static_cast<std::uint16_t>(cycles);
  }
  return t;
}

// An operation of the given size (0 byte, 1 word, 2 long) on a data
// register or on memory: the register form's figures for a byte or word and
// for a long word, the memory form's base figures likewise, plus the time of
// the address.
Timing register_or_memory(unsigned size, unsigned mode, unsigned reg, int reg_bw, int reg_l, int mem_bw,
                          int mem_l) {
  if (size > 2 || mode == 1) return {};
  const bool lng = size == 2;
  if (mode == 0) return fixed(lng ? reg_l : reg_bw);
  const int ea = ea_time(mode, reg, lng);
  if (ea < 0 || (mode == 7 && reg >= 2)) return {};  // not a writable memory operand
  return fixed((lng ? mem_l : mem_bw) + ea);
}

// <ea>,Dn of ADD, SUB, AND, OR: a long word takes 2 more from a register or
// an immediate source.
Timing to_register(unsigned size, unsigned mode, unsigned reg) {
  const bool lng = size == 2;
  const int ea = ea_time(mode, reg, lng);
  if (ea < 0) return {};
  const bool plain = mode <= 1 || (mode == 7 && reg == 4);
  return fixed((lng ? 6 + (plain ? 2 : 0) : 4) + ea);
}

unsigned popcount16(unsigned v) {
  unsigned n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

Timing line0(unsigned op) {
  const unsigned mode = (op >> 3) & 7, reg = op & 7;
  if ((op & 0x0100) != 0) {  // bit operation with the bit number in a register
    if (mode == 1) return {};  // MOVEP
    static constexpr int on_register[4] = {6, 8, 10, 8};
    const unsigned kind = (op >> 6) & 3;
    if (mode == 0) return fixed(on_register[kind]);
    const int ea = ea_time(mode, reg, false);
    return ea < 0 ? Timing{} : fixed((kind == 0 ? 4 : 8) + ea);
  }
  const unsigned top = (op >> 9) & 7;
  if (top == 4) {  // bit operation with an immediate bit number
    static constexpr int on_register[4] = {10, 12, 14, 12};
    const unsigned kind = (op >> 6) & 3;
    if (mode == 0) return fixed(on_register[kind]);
    if (mode == 1) return {};
    const int ea = ea_time(mode, reg, false);
    return ea < 0 ? Timing{} : fixed((kind == 0 ? 8 : 12) + ea);
  }
  const unsigned size = (op >> 6) & 3;
  if (top == 7 || size == 3 || (mode == 7 && reg == 4)) return {};  // to CCR or SR, or not an instruction
  if (top == 6) return register_or_memory(size, mode, reg, 8, 14, 8, 12);  // CMPI
  return register_or_memory(size, mode, reg, 8, 16, 12, 20);  // ORI ANDI SUBI ADDI EORI
}

Timing move(unsigned op) {
  const unsigned line = op >> 12;
  const bool lng = line == 2;
  const int src = ea_time((op >> 3) & 7, op & 7, lng);
  const int dst = move_write_time((op >> 6) & 7, (op >> 9) & 7, lng);
  if (src < 0 || dst < 0) return {};
  return fixed(4 + src + dst);
}

Timing line4(unsigned op, const std::uint8_t* code, std::size_t available) {
  const unsigned mode = (op >> 3) & 7, reg = op & 7;
  switch (op) {
    case 0x4E71: return fixed(4);   // NOP
    case 0x4E75: return fixed(16);  // RTS
    default: break;
  }
  if ((op & 0xFFF8) == 0x4E50) return fixed(16);  // LINK
  if ((op & 0xFFF8) == 0x4E58) return fixed(12);  // UNLK
  if ((op & 0xFFC0) == 0x4E80) return fixed(control_time(mode, reg, {16, 18, 22, 18, 20, 18, 22}));  // JSR
  if ((op & 0xFFC0) == 0x4EC0) return fixed(control_time(mode, reg, {8, 10, 14, 10, 12, 10, 14}));   // JMP
  if ((op & 0xF1C0) == 0x41C0) return fixed(control_time(mode, reg, {4, 8, 12, 8, 12, 8, 12}));      // LEA
  if ((op & 0xFFF8) == 0x4840) return fixed(4);  // SWAP
  if ((op & 0xFFC0) == 0x4840) return fixed(control_time(mode, reg, {12, 16, 20, 16, 20, 16, 20}));  // PEA
  if ((op & 0xFFB8) == 0x4880) return fixed(4);  // EXT
  if ((op & 0xFB80) == 0x4880) {                 // MOVEM
    if (available < 4) return {};
    const unsigned n = popcount16((static_cast<unsigned>(code[2]) << 8) | code[3]);
    const unsigned per = (op & 0x0040) != 0 ? 8 : 4;
    int base = invalid;
    if ((op & 0x0400) != 0) {  // memory to registers
      if (mode == 4) return {};
      base = mode == 3 ? 12 : control_time(mode, reg, {12, 16, 18, 16, 20, 16, 18});
    } else {
      if (mode == 3) return {};
      base = mode == 4 ? 8 : control_time(mode, reg, {8, 12, 14, 12, 16, invalid, invalid});
    }
    return base < 0 ? Timing{} : fixed(base + static_cast<int>(per * n));
  }
  const unsigned size = (op >> 6) & 3;
  if ((op & 0xFF00) == 0x4A00) {  // TST
    if (size == 3 || mode == 1) return {};
    const int ea = ea_time(mode, reg, size == 2);
    return ea < 0 ? Timing{} : fixed(4 + ea);
  }
  const unsigned group = op & 0xFF00;
  if ((group == 0x4000 || group == 0x4200 || group == 0x4400 || group == 0x4600) && size != 3) {
    return register_or_memory(size, mode, reg, 4, 6, 8, 12);  // NEGX CLR NEG NOT
  }
  return {};
}

Timing line5(unsigned op) {
  const unsigned mode = (op >> 3) & 7, reg = op & 7;
  const unsigned size = (op >> 6) & 3;
  if (size == 3) {
    Timing t;
    if (mode == 1) {  // DBcc
      t.cost = Cost::decrement_branch;
      t.reg = static_cast<std::uint8_t>(reg);
      t.other = ((op >> 8) & 15) == 1 ? 1 : 0;  // DBF (DBRA): only the count ends it
      t.length = 4;
      return t;
    }
    if (mode == 0) {  // Scc on a register
      t.cost = Cost::set;
      t.reg = static_cast<std::uint8_t>(reg);
      t.cycles = 6;
      t.other = 4;
      return t;
    }
    const int ea = ea_time(mode, reg, false);
    return ea < 0 || (mode == 7 && reg >= 2) ? Timing{} : fixed(8 + ea);
  }
  if (mode == 1) return fixed(8);  // ADDQ, SUBQ to an address register
  return register_or_memory(size, mode, reg, 4, 8, 8, 12);
}

Timing line6(unsigned op) {
  const unsigned cc = (op >> 8) & 15;
  if (cc == 0) return fixed(10);  // BRA
  if (cc == 1) return fixed(18);  // BSR
  Timing t;
  t.cost = Cost::branch;
  t.cycles = 10;
  t.other = (op & 0xFF) == 0 ? 12 : 8;
  t.length = (op & 0xFF) == 0 ? 4 : 2;
  return t;
}

// ADD, SUB (and their A and X forms), AND, OR, CMP, EOR by their opmode.
Timing alu(unsigned op) {
  const unsigned line = op >> 12;
  const unsigned mode = (op >> 3) & 7, reg = op & 7;
  const unsigned opmode = (op >> 6) & 7;
  const bool add_sub = line == 0x9 || line == 0xD;
  const bool cmp = line == 0xB;
  if (opmode == 3 || opmode == 7) {
    const bool lng = opmode == 7;
    const int ea = ea_time(mode, reg, lng);
    if (ea < 0) return {};
    if (cmp) return fixed(6 + ea);  // CMPA
    if (!add_sub) return {};        // MULU, MULS, DIVU, DIVS
    const bool plain = mode <= 1 || (mode == 7 && reg == 4);
    return fixed((lng ? 6 + (plain ? 2 : 0) : 8) + ea);  // ADDA, SUBA
  }
  const unsigned size = opmode & 3;
  if (opmode < 3) {  // <ea>,Dn
    if (mode == 1 && size == 0) return {};
    if (cmp) {
      const int ea = ea_time(mode, reg, size == 2);
      return ea < 0 ? Timing{} : fixed((size == 2 ? 6 : 4) + ea);
    }
    if (mode == 1 && !add_sub) return {};
    return to_register(size, mode, reg);
  }
  // Dn,<ea>
  if (cmp) {
    if (mode == 1) return fixed(size == 2 ? 20 : 12);  // CMPM
    return register_or_memory(size, mode, reg, 4, 8, 8, 12);  // EOR
  }
  if (mode <= 1) {
    if (add_sub) {  // ADDX, SUBX
      if (mode == 0) return fixed(size == 2 ? 8 : 4);
      return fixed(size == 2 ? 30 : 18);
    }
    if (line == 0xC && (op & 0x1F0) == 0x140) return fixed(6);  // EXG data registers, address registers
    if (line == 0xC && (op & 0x1F8) == 0x188) return fixed(6);  // EXG data with address register
    return {};                                                  // ABCD, SBCD
  }
  return register_or_memory(size, mode, reg, invalid, invalid, 8, 12);
}

Timing shift(unsigned op) {
  const unsigned size = (op >> 6) & 3;
  if (size == 3) {  // on a word in memory, by one
    if ((op & 0x0800) != 0) return {};
    const unsigned mode = (op >> 3) & 7, reg = op & 7;
    const int ea = ea_time(mode, reg, false);
    return ea < 0 || mode < 2 || (mode == 7 && reg >= 2) ? Timing{} : fixed(8 + ea);
  }
  const int base = size == 2 ? 8 : 6;
  const unsigned count = (op >> 9) & 7;
  if ((op & 0x0020) != 0) {
    Timing t;
    t.cost = Cost::shift_by_register;
    t.reg = static_cast<std::uint8_t>(count);
    t.cycles = static_cast<std::uint16_t>(base);
    return t;
  }
  return fixed(base + 2 * static_cast<int>(count == 0 ? 8 : count));
}

}  // namespace

Timing timing_of(const std::uint8_t* code, std::size_t available) {
  if (available < 2) return {};
  const unsigned op = (static_cast<unsigned>(code[0]) << 8) | code[1];
  switch (op >> 12) {
    case 0x0: return line0(op);
    case 0x1:
    case 0x2:
    case 0x3: return move(op);
    case 0x4: return line4(op, code, available);
    case 0x5: return line5(op);
    case 0x6: return line6(op);
    case 0x7: return (op & 0x0100) == 0 ? fixed(4) : Timing{};  // MOVEQ
    case 0x8:
    case 0x9:
    case 0xB:
    case 0xC:
    case 0xD: return alu(op);
    case 0xE: return shift(op);
    default: return {};
  }
}

}  // namespace korvox::m68k
