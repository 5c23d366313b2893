// SPDX-License-Identifier: MIT
// Prints, for each 6502 depacker, its size and its speed on sim65, one line
// each:
//
//   6502 small: code 234 bytes, data 11 bytes, cycles/byte alice29.txt 100.55 alice29.txt/best 98.18 ...
//   6502 C decoder (cl65 -O): does not build
//
// data is the form's zero page (the C decoder's: what it adds to the
// program's DATA, BSS and zero page; its C stack is not counted). The speed
// is the depacker's cycles, call and return included, over the bytes it
// writes, on alice29.txt (a text) and kppkn.gtb (a binary), both cut to
// 40,000 bytes, packed by pack_buffer and in the optimal-parse mode
// (/best). Every output is compared with depack_buffer's; a wrong one
// prints "wrong output" and the tool exits with 1.
//
// sim65 (cc65 2.19) charges the extra cycle of a taken branch that crosses
// a page by the page of the branch's own opcode, where the 6502 goes by the
// instruction after it: a taken branch whose two bytes end a page, or
// straddle its end, is off by a cycle. Checked against a model of the
// 6502's timing when these figures were first taken, it moved the fast
// form's on alice29.txt from 57.62 to 57.75 and left the small form's as
// they are.
#include "sim65_rig.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace korvox::testing::m6502 {
namespace {

// One of the assembly forms, the harness's own cycles taken off.
bool measure_form(const std::string& name, const std::vector<const CpuCase*>& inputs, std::uint64_t harness) {
  Form form;
  std::string why;
  if (!load_form(name, form, why)) {
    std::printf("6502 %s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  std::string line = "6502 " + name + ": code " + std::to_string(form.code.size) + " bytes, data " +
                     std::to_string(form.zero_page.size) + " bytes, cycles/byte";
  bool right = true;
  for (const CpuCase* c : inputs) {
    const DepackRun run = run_form(form, *c, Placement{}, 1);
    const auto* out = run.sim.out.data() + run.dst;
    if (!run.sim.finished || !std::equal(c->unpacked.begin(), c->unpacked.end(), out)) {
      line += " " + c->name + " wrong output";
      right = false;
      continue;
    }
    line += " " + c->name + " " + per_byte(run.sim.cycles - harness, c->unpacked.size());
  }
  std::printf("%s\n", line.c_str());
  return right;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sizes of a cc65 program: code (and constants) and data.
void program_size(const LinkMap& map, std::uint32_t& code, std::uint32_t& data) {
  code = data = 0;
  for (const auto& [name, segment] : map.segments) {
    if (name == "DATA" || name == "BSS" || name == "ZEROPAGE") data += segment.size;
    else if (name != "EXEHDR") code += segment.size;
  }
}

// The C decoder as cc65 built it with these flags; the frame's cycles (the
// same program not calling depack_buffer) taken off.
bool measure_c(const std::string& flags, const std::vector<const CpuCase*>& inputs) {
  const std::string label = "6502 C decoder (cl65 " + flags + ")";
  std::ifstream status_file(built_file("c" + flags + ".status"));
  std::string status;
  std::getline(status_file, status);
  if (status != "built") {
    std::printf("%s: does not build\n", label.c_str());
    return true;
  }
  const std::vector<std::uint8_t> program = read_bytes(built_file("c" + flags + ".prg"));
  LinkMap map, frame;
  if (program.size() < 12 || !read_link_map(built_file("c" + flags + ".map"), built_file("c" + flags + ".lbl"), map) ||
      !read_link_map(built_file("c" + flags + "-frame.map"), built_file("c" + flags + ".lbl"), frame) ||
      map.labels.count("_kvx_params") == 0) {
    std::printf("%s: built, but its program or map is not there\n", label.c_str());
    return false;
  }
  std::uint32_t code = 0, data = 0, frame_code = 0, frame_data = 0;
  program_size(map, code, data);
  program_size(frame, frame_code, frame_data);
  std::string line = label + ": code " + std::to_string(code - frame_code) + " bytes, data " +
                     std::to_string(data - frame_data) + " bytes, cycles/byte";

  // The program's header: load and reset addresses. Its segments follow
  // one another from there (the map leaves out those left empty), then the
  // free memory, then the 512-byte C stack below $FFF0.
  const std::uint32_t load = program[8] | static_cast<std::uint32_t>(program[9]) << 8;
  const std::uint32_t reset = program[10] | static_cast<std::uint32_t>(program[11]) << 8;
  std::uint32_t free_start = load;
  for (const auto& [name, segment] : map.segments) {
    if (segment.start >= load) free_start = std::max(free_start, segment.start + segment.size);
  }
  const std::uint32_t free_end = memory_size - 0x200;
  const std::uint32_t params = map.labels["_kvx_params"];
  bool right = true;
  for (const CpuCase* c : inputs) {
    const auto unpacked = static_cast<std::uint32_t>(c->unpacked.size());
    const auto packed = static_cast<std::uint32_t>(c->packed.size());
    if (free_start + unpacked + packed > free_end) {
      line += " " + c->name + " does not fit";
      continue;
    }
    std::vector<std::uint8_t> image(program.begin() + 12, program.end());
    image.resize(free_end - load, 0);
    const std::uint32_t src = free_end - packed, dst = free_start;
    std::copy(c->packed.begin(), c->packed.end(), image.begin() + (src - load));
    std::uint64_t cycles[2] = {0, 0};
    for (const int call : {0, 1}) {
      const std::uint8_t block[9] = {
          static_cast<std::uint8_t>(src),      static_cast<std::uint8_t>(src >> 8),
          static_cast<std::uint8_t>(packed),   static_cast<std::uint8_t>(packed >> 8),
          static_cast<std::uint8_t>(dst),      static_cast<std::uint8_t>(dst >> 8),
          static_cast<std::uint8_t>(unpacked), static_cast<std::uint8_t>(unpacked >> 8),
          static_cast<std::uint8_t>(call)};
      std::copy(block, block + 9, image.begin() + (params - load));
      const Sim65Run run = run_sim65(image, load, reset, program[7], 4000000000u, call == 1 ? unpacked : 0);
      if (!run.finished || (call == 1 && run.out != c->unpacked)) {
        right = false;
      }
      cycles[call] = run.cycles;
    }
    line += " " + c->name + " " + (right ? per_byte(cycles[1] - cycles[0], unpacked) : std::string("wrong output"));
  }
  std::printf("%s\n", line.c_str());
  return right;
}

int measure() {
  const std::vector<CpuCase> all = cpu_cases(40000, 40000);
  const std::vector<const CpuCase*> inputs = measured_cases(all);
  if (inputs.size() != measured_count) {
    std::printf("6502: the golden inputs are not there\n");
    return 1;
  }
  Form stub;
  std::string why;
  if (!load_form("stub", stub, why)) {
    std::printf("6502: %s\n", why.c_str());
    return 1;
  }
  // The stub's cycles are the harness's and its one rts: the forms' counts
  // less them, plus that rts, are the depackers' own.
  const DepackRun frame = run_form(stub, *inputs[0], Placement{}, 1);
  if (!frame.sim.finished) {
    std::printf("6502: the harness does not run: %s\n", frame.sim.failure.c_str());
    return 1;
  }
  const std::uint64_t harness = frame.sim.cycles - 6;
  bool right = measure_form("small", inputs, harness);
  right = measure_form("fast", inputs, harness) && right;
  right = measure_c("-O", inputs) && right;
  right = measure_c("-Oirs", inputs) && right;
  return right ? 0 : 1;
}

}  // namespace
}  // namespace korvox::testing::m6502

int main() { return korvox::testing::m6502::measure(); }
