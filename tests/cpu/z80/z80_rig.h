// SPDX-License-Identifier: MIT
// The Z80 depackers on z80ex: the images the build links (each form for
// code_at), a case placed in a 64 KiB memory around them, and the form
// called on it with the registers of its calling convention, every write
// it makes checked as it happens.
#pragma once

#include "cpu/cpu_cases.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvox::testing::z80 {

inline constexpr std::uint32_t memory_size = 0x10000;
// A halt at 0 is where the form returns to; the stack runs down from
// stack_top, with that return address on it; the code is linked at code_at
// and must end by data_start.
inline constexpr std::uint32_t return_at = 0x0000;
inline constexpr std::uint32_t stack_top = 0x0100;
inline constexpr std::uint32_t code_at = 0x0100;
inline constexpr std::uint32_t data_start = 0x0400;

// A depacker form as linked: its code, loaded at code_at, and its entry.
struct Form {
  std::string name;
  std::vector<std::uint8_t> image;
  std::uint32_t entry = 0;
};
// Loads <build>/<name>.bin and its entry from <name>.map; on failure, says
// why in `why`.
bool load_form(const std::string& name, Form& form, std::string& why);

// The build folder's file of that name.
std::filesystem::path built_file(const std::string& name);

// A whole machine: memory, and the program's run over it.
struct Machine {
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(memory_size, 0);
  // Writes are allowed in [allow_start, allow_end) and to the stack, in
  // [stack_top - stack_room, stack_top); any other is a fault.
  std::uint32_t allow_start = 0;
  std::uint32_t allow_end = 0;
  std::uint32_t stack_room = 64;
  // What a run found.
  std::uint32_t lowest_stack_write = stack_top;
  std::uint32_t stray_writes = 0;
  std::uint32_t first_stray = 0;
};

struct Registers {
  std::uint16_t hl = 0, de = 0, bc = 0;
};

struct CallResult {
  bool returned = false;  // came back to return_at within the budget
  std::uint64_t cycles = 0;  // T-states, the call (17) and the return included
  Registers after;
};

// Calls `entry` with the registers given, the return address on the stack
// below stack_top, until it returns or `budget` T-states have passed.
CallResult call(Machine& machine, std::uint16_t entry, const Registers& in, std::uint64_t budget);

// A case placed for a form: apart (the output from data_start + skew, the
// stream ending the memory) or in place (the stream ending a buffer of its
// unpacked length plus its margin, from data_start + skew).
struct Placement {
  bool in_place = false;
  std::uint32_t skew = 0;
};

struct DepackRun {
  std::vector<std::uint8_t> before;  // the memory as loaded
  std::uint32_t src = 0;             // the stream's address
  std::uint32_t dst = 0;             // the output's
  Machine machine;
  CallResult result;
};

// Whether the case fits the memory so placed.
bool fits(const CpuCase& c, const Placement& where);

// Fills the memory with bytes from seed, loads the form and the case's
// stream and calls the form with HL = stream, DE = output, with a budget
// that a working depacker stays far below.
DepackRun run_form(const Form& form, const CpuCase& c, const Placement& where, std::uint64_t seed);

}  // namespace korvox::testing::z80
