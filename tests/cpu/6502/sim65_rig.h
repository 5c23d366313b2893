// SPDX-License-Identifier: MIT
// The 6502 depackers on sim65: the images the build links (each form with
// the harness of harness.s, in the memory map of sim65.cfg), a case placed
// in memory around them, and sim65 run on it as a child process, its whole
// memory coming back afterwards for the test to compare.
#pragma once

#include "cpu/cpu_cases.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvox::testing::m6502 {

// sim65 gives the program the 64 KiB below its hooks at $FFF0 and up.
inline constexpr std::uint32_t memory_size = 0xFFF0;
// sim65.cfg: the harness and code at $0200-$05FF, the data after them.
inline constexpr std::uint32_t image_start = 0x0200;
inline constexpr std::uint32_t data_start = 0x0600;
// The stack bytes a run may use: 16 below the top.
inline constexpr std::uint32_t stack_low = 0x01F0;
// Where sim65 keeps its argument pointer for the hooks (harness.s).
inline constexpr std::uint32_t hook_pointer = 0xFE;

struct Segment {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// What ld65 says of a program it linked: the segments, from its map file
// (-m), and the symbols' addresses, from its label file (-Ln).
struct LinkMap {
  std::map<std::string, Segment> segments;
  std::map<std::string, std::uint32_t> labels;
};
bool read_link_map(const std::filesystem::path& map_file, const std::filesystem::path& label_file, LinkMap& map);

// A depacker form linked with the harness: its image from image_start and
// where its code, zero page and two pointers are.
struct Form {
  std::string name;
  std::vector<std::uint8_t> image;
  Segment code;
  Segment zero_page;
  std::uint32_t src = 0;  // kvx_src
  std::uint32_t dst = 0;  // kvx_dst
};
// Loads <build>/<name>.bin, .map and .lbl; on failure, says why in `why`.
bool load_form(const std::string& name, Form& form, std::string& why);

// The build folder's file of that name.
std::filesystem::path built_file(const std::string& name);

struct Sim65Run {
  bool finished = false;  // exited with status 0 within the budget
  std::string failure;    // else what happened
  std::uint64_t cycles = 0;
  std::vector<std::uint8_t> out;  // what the program wrote: for the harness, the memory
};

// Runs sim65 on an image of the memory from `load` on (as many bytes as
// given), entered at `reset`, stopped after `budget` cycles. The program is
// to write output_length bytes to standard output (the harness: the memory,
// memory_size bytes), after which sim65 prints its count of cycles.
Sim65Run run_sim65(const std::vector<std::uint8_t>& image, std::uint32_t load, std::uint32_t reset,
                   std::uint8_t hook_pointer_at, std::uint64_t budget, std::size_t output_length);

// A case placed for a form: apart (the output from near data_start, the
// stream ending the memory) or in place (the stream ending a buffer of its
// unpacked length plus its margin). skew moves the output's start within
// its page.
struct Placement {
  bool in_place = false;
  std::uint32_t skew = 0;
};

struct DepackRun {
  std::vector<std::uint8_t> before;  // the memory as loaded
  std::uint32_t src = 0;             // the stream's address
  std::uint32_t dst = 0;             // the output's
  Sim65Run sim;
};

// Whether the case fits the memory so placed.
bool fits(const CpuCase& c, const Placement& where);

// Fills the memory with bytes from seed, loads the form and the case's
// stream, sets the form's two pointers and runs it with a budget that a
// working depacker stays far below.
DepackRun run_form(const Form& form, const CpuCase& c, const Placement& where, std::uint64_t seed);

}  // namespace korvox::testing::m6502
