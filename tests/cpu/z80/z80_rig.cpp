// SPDX-License-Identifier: MIT
#include "z80_rig.h"

#include <z80ex.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvox::testing::z80 {
namespace {

// Runs a linked Z80 routine in an emulated 64 KiB memory and records its result, its time and its
// writes. load_form reads an image and its entry address; run_form lays out image, stream and
// output in a fresh Machine, then hands it to call, which steps the CPU. The CPU's writes pass
// through write_memory, which judges them by the Machine's limits, so allow_start and allow_end
// must be set before call.
static_assert(KORVOX_Z80_CODE_AT == code_at, "the build links the forms where the rig loads them");

Z80EX_BYTE read_memory(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* user) {
  return static_cast<Machine*>(user)->memory[addr];
}

void write_memory(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (addr >= m.allow_start && addr < m.allow_end) {
    m.memory[addr] = value;
  } else if (addr < stack_top && addr >= stack_top - m.stack_room) {
    // With the default stack_room of 64 this covers 0x00C0 to 0x00FF.
    m.memory[addr] = value;
    m.lowest_stack_write = std::min<std::uint32_t>(m.lowest_stack_write, addr);
  } else if (m.stray_writes++ == 0) {
    // Left unwritten, so that the memory shows what the stream would have
    // needed had the write not happened.
    m.first_stray = addr;
  }
}

Z80EX_BYTE read_port(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
void write_port(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE interrupt_vector(Z80EX_CONTEXT*, void*) { return 0xFF; }

// A file that cannot be opened gives an empty vector, which load_form turns into its error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path built_file(const std::string& name) { return std::filesystem::path(KORVOX_Z80_BUILD) / name; }

bool load_form(const std::string& name, Form& form, std::string& why) {
  form = Form{};
  form.name = name;
  form.image = read_bytes(built_file(name + ".bin"));
  // The image may fill at most 0x400 - 0x100 = 768 bytes.
  if (form.image.empty() || code_at + form.image.size() > data_start) {
    why = "no image " + built_file(name + ".bin").string() + ", or one too large";
    return false;
  }
  // ld's map gives each global on a line of its own: address, then name.
  std::ifstream map(built_file(name + ".map"));
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream words(line);
    std::string address, symbol, rest;
    // Reading a third word must fail, so longer map lines that mention the symbol are passed over.
    if (words >> address >> symbol && !(words >> rest) && symbol == "kvx_depack" && address.starts_with("0x")) {
      form.entry = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
    }
  }
  // The entry is still 0 when the map is missing or lacks the symbol, and 0 lies below code_at, so
  // this check catches both.
  if (form.entry < code_at || form.entry >= code_at + form.image.size()) {
    why = "no kvx_depack within the code in " + built_file(name + ".map").string();
    return false;
  }
  return true;
}

CallResult call(Machine& machine, std::uint16_t entry, const Registers& in, std::uint64_t budget) {
  CallResult result;
  machine.memory[return_at] = 0x76;  // halt
  // Low byte first, as ret pops it. These bytes are stored directly, so write_memory does not
  // count them.
  machine.memory[stack_top - 2] = return_at & 0xFF;
  machine.memory[stack_top - 1] = return_at >> 8;
  Z80EX_CONTEXT* cpu = z80ex_create(read_memory, &machine, write_memory, &machine, read_port, nullptr, write_port,
                                    nullptr, interrupt_vector, nullptr);
  z80ex_set_reg(cpu, regSP, stack_top - 2);
  z80ex_set_reg(cpu, regPC, entry);
  z80ex_set_reg(cpu, regHL, in.hl);
  z80ex_set_reg(cpu, regDE, in.de);
  z80ex_set_reg(cpu, regBC, in.bc);
  result.cycles = 17;  // the call that would have pushed the return address
  while (result.cycles < budget) {
    // A step may execute only a prefix byte, so the run ends only after a complete instruction.
    // The test comes before the step, so the halt itself is not executed.
    if (z80ex_get_reg(cpu, regPC) == return_at && z80ex_last_op_type(cpu) == 0) {
      result.returned = true;
      break;
    }
    result.cycles += static_cast<std::uint64_t>(z80ex_step(cpu));
  }
  result.after.hl = z80ex_get_reg(cpu, regHL);
  result.after.de = z80ex_get_reg(cpu, regDE);
  result.after.bc = z80ex_get_reg(cpu, regBC);
  z80ex_destroy(cpu);
  return result;
}

bool fits(const CpuCase& c, const Placement& where) {
  const std::size_t start = data_start + where.skew;
  if (where.in_place) return start + c.unpacked.size() + c.in_place_margin <= memory_size;
  return start + c.unpacked.size() + c.packed.size() <= memory_size;
}

// The case must satisfy fits for this placement, or the copies below could pass the end of the
// memory.
DepackRun run_form(const Form& form, const CpuCase& c, const Placement& where, std::uint64_t seed) {
  DepackRun run;
  Machine& m = run.machine;
  // A xorshift state of 0 would stay 0; adding 1 keeps seed 0 from that.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  for (std::uint8_t& byte : m.memory) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x);
  }
  std::copy(form.image.begin(), form.image.end(), m.memory.begin() + code_at);
  run.dst = data_start + where.skew;
  const auto unpacked = static_cast<std::uint32_t>(c.unpacked.size());
  const auto packed = static_cast<std::uint32_t>(c.packed.size());
  // With dst 1024, 1000 bytes unpacked, 300 packed and margin 5, the stream in place runs from
  // 1729 to 2029; apart, it starts at 65236.
  run.src = where.in_place ? run.dst + unpacked + c.in_place_margin - packed : memory_size - packed;
  std::copy(c.packed.begin(), c.packed.end(), m.memory.begin() + run.src);
  // In place, output may overwrite stream bytes inside this range, but a write into the margin
  // after it counts as stray.
  m.allow_start = run.dst;
  m.allow_end = run.dst + unpacked;
  // Taken before call stores the halt and the return address, so those bytes can differ from it
  // afterwards.
  run.before = m.memory;
  // Far more than any form needs: a few hundred T-states a byte at worst.
  const std::uint64_t budget = 100000 + 1000 * static_cast<std::uint64_t>(unpacked);
  run.result = call(m, static_cast<std::uint16_t>(form.entry),
                    Registers{static_cast<std::uint16_t>(run.src), static_cast<std::uint16_t>(run.dst), 0}, budget);
  return run;
}

}  // namespace korvox::testing::z80
