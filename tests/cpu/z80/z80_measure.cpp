// SPDX-License-Identifier: MIT
// Prints, for each Z80 depacker, its size and its speed on z80ex, one line
// each:
//
//   z80 small: code 145 bytes, data 0 bytes, stack 6 bytes, cycles/byte alice29.txt 152.57 alice29.txt/best 149.28 ...
//   z80 C decoder (sdcc --opt-code-speed): does not build
//
// cycles are T-states. data is memory of the depacker's own besides the
// stack (none for the assembly forms; the C decoder's: what it adds to the
// program's data areas), stack the most it pushed below its return address.
// The C decoder's code is all that korvox_depack.c adds to a program (SDCC
// links the whole module, not depack_buffer alone), and its stack counts
// the calling main's frame too. SDCC has no -O2 or -Os; its
// --opt-code-speed and --opt-code-size stand for them.
// The speed is the depacker's T-states, call and return included, over the
// bytes it writes, on alice29.txt (a text) and kppkn.gtb (a binary), both
// cut to 40,000 bytes, packed by pack_buffer and in the optimal-parse mode
// (/best). Every output is compared with depack_buffer's; a wrong one
// prints "wrong output" and the tool exits with 1.
#include "z80_rig.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace korvox::testing::z80 {
namespace {

bool measure_form(const std::string& name, const std::vector<const CpuCase*>& inputs) {
  Form form;
  std::string why;
  if (!load_form(name, form, why)) {
    std::printf("z80 %s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  std::string speeds;
  std::uint32_t stack = 0;
  bool right = true;
  for (const CpuCase* c : inputs) {
    const DepackRun run = run_form(form, *c, Placement{}, 1);
    const auto* out = run.machine.memory.data() + run.dst;
    if (!run.result.returned || run.machine.stray_writes != 0 ||
        !std::equal(c->unpacked.begin(), c->unpacked.end(), out)) {
      speeds += " " + c->name + " wrong output";
      right = false;
      continue;
    }
    stack = std::max(stack, stack_top - 2 - run.machine.lowest_stack_write);
    speeds += " " + c->name + " " + per_byte(run.result.cycles, c->unpacked.size());
  }
  std::printf("z80 %s: code %zu bytes, data 0 bytes, stack %u bytes, cycles/byte%s\n", name.c_str(),
              form.image.size(), stack, speeds.c_str());
  return right;
}

// An Intel hex file's data records, into memory.
bool read_ihx(const std::filesystem::path& path, std::vector<std::uint8_t>& memory) {
  std::ifstream in(path);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':') continue;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
    const std::uint32_t count = byte(0), address = byte(1) << 8 | byte(2), type = byte(3);
    if (type != 0) continue;
    if (line.size() < 11 + 2 * count || address + count > memory.size()) return false;
    for (std::uint32_t i = 0; i < count; ++i) memory[address + i] = static_cast<std::uint8_t>(byte(4 + i));
    any = true;
  }
  return any;
}

// The symbols of an sdld map: lines of an address in hex, then a name.
std::map<std::string, std::uint32_t> read_sdld_map(const std::filesystem::path& path) {
  std::map<std::string, std::uint32_t> symbols;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string address, name;
    if (words >> address >> name && address.size() == 8 &&
        address.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
      symbols.emplace(name, static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)));
    }
  }
  return symbols;
}

std::uint32_t data_size(std::map<std::string, std::uint32_t>& symbols) {
  return symbols["l__DATA"] + symbols["l__INITIALIZED"] + symbols["l__BSS"];
}

// The C decoder as SDCC built it with these flags; the frame's T-states (the
// same program not calling depack_buffer) taken off.
bool measure_c(const std::string& flags, const std::vector<const CpuCase*>& inputs) {
  const std::string label = "z80 C decoder (sdcc --opt-code-" + flags + ")";
  std::ifstream status_file(built_file("c-" + flags + ".status"));
  std::string status;
  std::getline(status_file, status);
  if (status != "built") {
    std::printf("%s: does not build\n", label.c_str());
    return true;
  }
  std::vector<std::uint8_t> program(memory_size, 0);
  auto map = read_sdld_map(built_file("c-" + flags + ".map"));
  auto frame = read_sdld_map(built_file("c-" + flags + "-frame.map"));
  if (!read_ihx(built_file("c-" + flags + ".ihx"), program) || map.count("_main") == 0 ||
      map.count("_kvx_params") == 0 || frame.count("l__CODE") == 0) {
    std::printf("%s: built, but its program or map is not there\n", label.c_str());
    return false;
  }
  std::string line = label + ": code " + std::to_string(map["l__CODE"] - frame["l__CODE"]) + " bytes, data " +
                     std::to_string(data_size(map) - data_size(frame)) + " bytes";
  // The data from 0x1800 (build_c.cmake), the output after them, the stream
  // ending the memory.
  const std::uint32_t params = map["_kvx_params"];
  const std::uint32_t free_start = std::max<std::uint32_t>(0x2000, map["s__DATA"] + data_size(map));
  std::uint32_t stack = 0;
  std::string speeds;
  bool right = true;
  for (const CpuCase* c : inputs) {
    const auto unpacked = static_cast<std::uint32_t>(c->unpacked.size());
    const auto packed = static_cast<std::uint32_t>(c->packed.size());
    if (free_start + unpacked + packed > memory_size) {
      speeds += " " + c->name + " does not fit";
      continue;
    }
    const std::uint32_t src = memory_size - packed, dst = free_start;
    std::uint64_t cycles[2] = {0, 0};
    bool good = true;
    for (const int run : {0, 1}) {
      Machine m;
      m.memory = program;
      std::copy(c->packed.begin(), c->packed.end(), m.memory.begin() + src);
      const std::uint8_t block[9] = {
          static_cast<std::uint8_t>(src),      static_cast<std::uint8_t>(src >> 8),
          static_cast<std::uint8_t>(packed),   static_cast<std::uint8_t>(packed >> 8),
          static_cast<std::uint8_t>(dst),      static_cast<std::uint8_t>(dst >> 8),
          static_cast<std::uint8_t>(unpacked), static_cast<std::uint8_t>(unpacked >> 8),
          static_cast<std::uint8_t>(run)};
      std::copy(block, block + 9, m.memory.begin() + params);
      // The data and the output, which follows them: the C decoder's
      // faults are the test's to find, and here only its output counts.
      m.allow_start = params;
      m.allow_end = run == 1 ? dst + unpacked : free_start;
      m.stack_room = stack_top - 1;
      const CallResult r = call(m, static_cast<std::uint16_t>(map["_main"]), Registers{}, 4000000000u);
      if (!r.returned || m.stray_writes != 0 ||
          (run == 1 && !std::equal(c->unpacked.begin(), c->unpacked.end(), m.memory.begin() + dst))) {
        good = false;
      }
      if (run == 1) stack = std::max(stack, stack_top - 2 - m.lowest_stack_write);
      cycles[run] = r.cycles;
    }
    right = right && good;
    speeds += " " + c->name + " " + (good ? per_byte(cycles[1] - cycles[0], unpacked) : std::string("wrong output"));
  }
  std::printf("%s, stack %u bytes, cycles/byte%s\n", line.c_str(), stack, speeds.c_str());
  return right;
}

int measure() {
  const std::vector<CpuCase> all = cpu_cases(40000, 40000);
  const std::vector<const CpuCase*> inputs = measured_cases(all);
  if (inputs.size() != measured_count) {
    std::printf("z80: the golden inputs are not there\n");
    return 1;
  }
  bool right = measure_form("small", inputs);
  right = measure_form("fast", inputs) && right;
  right = measure_c("speed", inputs) && right;
  right = measure_c("size", inputs) && right;
  return right ? 0 : 1;
}

}  // namespace
}  // namespace korvox::testing::z80

int main() { return korvox::testing::z80::measure(); }
