// SPDX-License-Identifier: MIT
// An emulated 32-bit CPU (Unicorn's Cortex-M0, or an RV32 core) that calls
// one function in flat code by the CPU's C calling convention and reports
// what it did: its result, the instructions (and, given a cost model, the
// cycles) it took, the stack it used, whether it kept the registers a callee
// must keep, and the first read or write that fell outside the ranges the
// caller allowed.
//
// Unicorn's models are looser than silicon: its Cortex-M0 runs Thumb-2
// instructions and unaligned word accesses without a fault, and its RV32
// cores run every extension it knows. So the instruction sets are checked
// on the code itself (each CPU folder's encoding check), and the depackers
// touch data by bytes only, which alignment cannot affect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct uc_struct;

namespace korvox::testing::emu {

enum class Arch {
  thumb_m0,  // ARMv6-M, AAPCS: r0-r3 arguments, r4-r11 and sp kept
  rv32,      // RV32, ilp32: a0-a3 arguments, s0-s11 and sp kept
};

// The memory map: code as ROM (readable and executable, never writable),
// data RAM, and a stack of its own.
inline constexpr std::uint32_t code_base = 0x00000000u;
inline constexpr std::uint32_t code_size = 0x00100000u;
inline constexpr std::uint32_t code_load = code_base + 0x1000u;  // where load_code puts it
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
  Arch arch = Arch::thumb_m0;
  std::vector<std::uint8_t> code;  // what load_code put at code_load
  std::string error;               // why open_machine failed
  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();
};

// The cycles of the instruction at offset `at` of the code (size bytes
// long), given whether the next one run is elsewhere than after it.
using CostModel = std::uint32_t (*)(const std::vector<std::uint8_t>& code, std::size_t at, std::uint32_t size,
                                    bool taken);

struct CallSetup {
  std::uint32_t entry;  // offset of the function in the code
  std::uint32_t args[4];
  std::vector<Range> readable;  // RAM the function may read
  Range writable;               // RAM it may write
  std::uint64_t budget;         // instructions before it is stopped
  bool timed;                   // count each instruction (slower: a hook per instruction)
  CostModel cost;               // when timed, the cycles; none: no cycles counted
};

struct CallResult {
  bool returned = false;           // came back to the caller within the budget
  std::string fault;               // the first stray access or emulator error
  std::uint32_t result = 0;        // r0 or a0
  bool saved_kept = false;         // the callee-saved registers and sp as they were
  std::uint64_t instructions = 0;  // exact when timed, a bound otherwise
  std::uint64_t cycles = 0;        // when timed with a cost model
  std::uint32_t stack_bytes = 0;   // the deepest the stack went
};

// Opens the emulator with the memory map above; false (with error set)
// when Unicorn refuses the CPU.
bool open_machine(Machine& m, Arch arch);

// Puts code at code_load.
void load_code(Machine& m, const std::vector<std::uint8_t>& code);

void write_ram(Machine& m, std::uint32_t address, const std::uint8_t* bytes, std::size_t length);
void fill_ram(Machine& m, Range range, std::uint8_t value);
std::vector<std::uint8_t> read_ram(Machine& m, std::uint32_t address, std::size_t length);

CallResult call(Machine& m, const CallSetup& setup);

}  // namespace korvox::testing::emu
