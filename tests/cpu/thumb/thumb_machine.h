// SPDX-License-Identifier: MIT
// An emulated Cortex-M0 (Unicorn's ARMv6-M model) that calls one function
// in flat Thumb code by the AAPCS and reports what it did: its result, the
// instructions and cycles it took, the stack it used, and the first read or
// write that fell outside the ranges the caller allowed.
//
// Unicorn's model is looser than the silicon: it runs Thumb-2 instructions
// and unaligned word accesses without a fault. The first is checked on the
// code itself (first_foreign_encoding); the depackers touch data by bytes
// only, which the second cannot affect. Nor does it count cycles: a code
// hook adds the Cortex-M0's for each instruction run (cycles_of).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct uc_struct;

namespace korvox::testing::thumb {

// The memory map: code as ROM (readable and executable, never writable),
// data RAM, and a stack of its own.
inline constexpr std::uint32_t code_base = 0x00000000u;
inline constexpr std::uint32_t code_size = 0x00100000u;
inline constexpr std::uint32_t ram_base = 0x20000000u;
inline constexpr std::uint32_t ram_size = 0x00600000u;
inline constexpr std::uint32_t stack_base = 0x30000000u;
inline constexpr std::uint32_t stack_size = 0x00010000u;

// Bytes [begin, end) of RAM.
struct Range {
  std::uint32_t begin;
  std::uint32_t end;
};

struct Machine {
  uc_struct* uc = nullptr;
  std::vector<std::uint8_t> code;  // what load_code put at code_base
  std::string error;               // why open_machine failed
  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();
};

struct CallSetup {
  std::uint32_t entry;  // the function's address (without the Thumb bit)
  std::uint32_t args[4];
  std::vector<Range> readable;  // RAM the function may read
  Range writable;               // RAM it may write
  std::uint64_t budget;         // instructions before it is stopped
  bool timed;                   // count cycles (slower: a hook per instruction)
};

struct CallResult {
  bool returned = false;   // came back to the caller within the budget
  std::string fault;       // the first stray access or emulator error
  std::uint32_t r0 = 0;
  bool saved_kept = false;  // r4-r11 and sp as they were before the call
  std::uint64_t instructions = 0;  // counted exactly when timed
  std::uint64_t cycles = 0;        // when timed
  std::uint32_t stack_bytes = 0;   // the deepest the stack went
};

// Opens the emulator with the memory map above; false (with error set)
// when Unicorn or its Cortex-M0 model is not there.
bool open_machine(Machine& m);

// Puts code at code_base.
void load_code(Machine& m, const std::vector<std::uint8_t>& code);

void write_ram(Machine& m, std::uint32_t address, const std::uint8_t* bytes, std::size_t length);
void fill_ram(Machine& m, Range range, std::uint8_t value);
std::vector<std::uint8_t> read_ram(Machine& m, std::uint32_t address, std::size_t length);

CallResult call(Machine& m, const CallSetup& setup);

// The Cortex-M0's cycles for the Thumb instruction whose first halfword is
// first, if a branch is taken or not, after the processor's technical reference manual, with
// memory of no wait states: 1 for data processing (MULS too: the one-cycle
// multiplier), 2 for a load or store, 1 + N for PUSH, POP, LDM and STM of N
// registers, 3 + N for POP with PC, 3 for B, BX, BLX and for ADD or MOV to
// PC, 3 for B<cond> taken and 1 not taken, 4 for BL (and MSR, MRS and the
// barriers). A branch is taken when the next instruction run is not the
// one after it.
std::uint32_t cycles_of(std::uint16_t first, bool taken);

// The offset of the first halfword in code that is not an ARMv6-M encoding
// that this project's depackers may use: every 16-bit Thumb encoding, and of
// the 32-bit ones only BL. code.size() when all are.
std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code);

}  // namespace korvox::testing::thumb
