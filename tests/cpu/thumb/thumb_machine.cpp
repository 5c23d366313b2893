// SPDX-License-Identifier: MIT
#include "thumb_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>

namespace korvox::testing::thumb {
namespace {

// Where the caller's side lives in the ROM: the vector table at 0 sends
// every exception to fault_stop, and the function returns to return_stop;
// the code goes after them.
constexpr std::uint32_t return_stop = code_base + 0x800;
constexpr std::uint32_t fault_stop = code_base + 0x900;
constexpr std::uint32_t code_load = code_base + 0x1000;

constexpr std::uint32_t stack_pattern = 0xA5;

struct Watch {
  Machine* m;
  std::string fault;
  std::uint64_t budget;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  // The instruction before this one, whose cycles wait on whether the flow
  // went on to the next address.
  bool pending = false;
  std::uint32_t pending_at = 0;
  std::uint32_t pending_size = 0;
  std::uint16_t pending_first = 0;
};

void stop(uc_engine* uc, Watch& w, std::string fault) {
  if (w.fault.empty()) w.fault = std::move(fault);
  uc_emu_stop(uc);
}

std::string hex(std::uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

std::uint16_t halfword_at(const Machine& m, std::uint32_t address) {
  const std::uint64_t at = static_cast<std::uint64_t>(address) - code_load;
  if (address < code_load || at + 2 > m.code.size()) return 0;
  return static_cast<std::uint16_t>(m.code[at] | (m.code[at + 1] << 8));
}

void settle(Watch& w, std::uint32_t next) {
  if (!w.pending) return;
  const bool taken = next != w.pending_at + w.pending_size;
  w.cycles += cycles_of(w.pending_first, taken);
  w.pending = false;
}

void on_block(uc_engine* uc, std::uint64_t, std::uint32_t size, void* user) {
  auto& w = *static_cast<Watch*>(user);
  w.instructions += (size + 1) / 2;  // BL counts twice here: a bound, not a count
  if (w.instructions > w.budget) stop(uc, w, "ran past the budget of " + std::to_string(w.budget) + " instructions");
}

void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
  auto& w = *static_cast<Watch*>(user);
  const auto at = static_cast<std::uint32_t>(address);
  settle(w, at);
  if (++w.instructions > w.budget) {
    stop(uc, w, "ran past the budget of " + std::to_string(w.budget) + " instructions");
    return;
  }
  w.pending = true;
  w.pending_at = at;
  w.pending_size = size;
  w.pending_first = halfword_at(*w.m, at);
}

void on_fault_stop(uc_engine* uc, std::uint64_t, std::uint32_t, void* user) {
  stop(uc, *static_cast<Watch*>(user), "the CPU took an exception (a fault)");
}

bool on_stray(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& w = *static_cast<Watch*>(user);
  const char* what = type == UC_MEM_WRITE ? "write" : "read";
  stop(uc, w, std::string("stray ") + what + " of " + std::to_string(size) + " bytes at " + hex(address));
  return true;
}

bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& w = *static_cast<Watch*>(user);
  const char* what = type == UC_MEM_WRITE_PROT ? "write to ROM"
                     : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch"
                     : type == UC_MEM_WRITE_UNMAPPED ? "write to unmapped memory"
                                                     : "read of unmapped memory";
  if (w.fault.empty()) w.fault = std::string(what) + " of " + std::to_string(size) + " bytes at " + hex(address);
  return false;
}

// The parts of RAM outside the given ranges.
std::vector<Range> outside(std::vector<Range> allowed) {
  std::sort(allowed.begin(), allowed.end(), [](Range a, Range b) { return a.begin < b.begin; });
  std::vector<Range> gaps;
  std::uint32_t from = ram_base;
  for (const Range r : allowed) {
    if (r.begin > from) gaps.push_back({from, r.begin});
    from = std::max(from, r.end);
  }
  if (from < ram_base + ram_size) gaps.push_back({from, ram_base + ram_size});
  return gaps;
}

}  // namespace

Machine::~Machine() {
  if (uc != nullptr) uc_close(uc);
}

bool open_machine(Machine& m) {
  uc_engine* uc = nullptr;
  uc_err e = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
  if (e != UC_ERR_OK) {
    m.error = std::string("uc_open: ") + uc_strerror(e);
    return false;
  }
  m.uc = uc;
  e = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, code_base, code_size, UC_PROT_READ | UC_PROT_EXEC);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, ram_base, ram_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, stack_base, stack_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e != UC_ERR_OK) {
    m.error = std::string("setting up a Cortex-M0: ") + uc_strerror(e);
    return false;
  }
  // Every vector, but the first (the initial stack), to fault_stop; a
  // branch to itself at each stop, should one ever run.
  std::uint32_t vectors[48];
  for (std::uint32_t& v : vectors) v = fault_stop | 1u;
  vectors[0] = stack_base + stack_size;
  const std::uint16_t self = 0xE7FE;
  uc_mem_write(uc, code_base, vectors, sizeof vectors);
  uc_mem_write(uc, return_stop, &self, 2);
  uc_mem_write(uc, fault_stop, &self, 2);
  return true;
}

void load_code(Machine& m, const std::vector<std::uint8_t>& code) {
  m.code = code;
  uc_mem_write(m.uc, code_load, code.data(), code.size());
}

void write_ram(Machine& m, std::uint32_t address, const std::uint8_t* bytes, std::size_t length) {
  uc_mem_write(m.uc, address, bytes, length);
}

void fill_ram(Machine& m, Range range, std::uint8_t value) {
  const std::vector<std::uint8_t> fill(range.end - range.begin, value);
  uc_mem_write(m.uc, range.begin, fill.data(), fill.size());
}

std::vector<std::uint8_t> read_ram(Machine& m, std::uint32_t address, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  uc_mem_read(m.uc, address, bytes.data(), length);
  return bytes;
}

CallResult call(Machine& m, const CallSetup& setup) {
  uc_engine* uc = m.uc;
  Watch w{&m, {}, setup.budget};
  std::vector<uc_hook> hooks;
  auto hook = [&](int type, void* callback, std::uint64_t begin, std::uint64_t end) {
    uc_hook h;
    if (uc_hook_add(uc, &h, type, callback, &w, begin, end) == UC_ERR_OK) hooks.push_back(h);
  };
  for (const Range r : outside(setup.readable)) hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_stray), r.begin, r.end - 1);
  for (const Range r : outside({setup.writable})) hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_stray), r.begin, r.end - 1);
  hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), 1, 0);
  hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_fault_stop), fault_stop, fault_stop + 1);
  if (setup.timed) {
    hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code), 1, 0);
  } else {
    hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0);
  }

  const std::vector<std::uint8_t> clean(stack_size, stack_pattern);
  uc_mem_write(uc, stack_base, clean.data(), clean.size());
  std::uint32_t sp = stack_base + stack_size;
  std::uint32_t lr = return_stop | 1u;
  std::uint32_t saved[8];  // r4-r11, each its own value
  for (int i = 0; i < 8; ++i) saved[i] = 0x4C000000u + 0x01010101u * static_cast<std::uint32_t>(i + 4);
  const int arg_regs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  for (int i = 0; i < 4; ++i) uc_reg_write(uc, arg_regs[i], &setup.args[i]);
  for (int i = 0; i < 8; ++i) uc_reg_write(uc, UC_ARM_REG_R4 + i, &saved[i]);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);

  const uc_err e = uc_emu_start(uc, (code_load + setup.entry) | 1u, return_stop, 0, 0);
  settle(w, return_stop);

  CallResult r;
  std::uint32_t pc = 0, sp_after = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_reg_read(uc, UC_ARM_REG_SP, &sp_after);
  uc_reg_read(uc, UC_ARM_REG_R0, &r.r0);
  r.fault = w.fault;
  if (e != UC_ERR_OK && r.fault.empty()) r.fault = std::string("emulator: ") + uc_strerror(e) + " at " + hex(pc);
  r.returned = r.fault.empty() && pc == return_stop;
  if (r.fault.empty() && !r.returned) r.fault = "stopped at " + hex(pc) + " without returning";
  r.saved_kept = sp_after == sp;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = 0;
    uc_reg_read(uc, UC_ARM_REG_R4 + i, &v);
    r.saved_kept = r.saved_kept && v == saved[i];
  }
  r.instructions = w.instructions;
  r.cycles = w.cycles;
  const std::vector<std::uint8_t> stack = read_ram(m, stack_base, stack_size);
  const auto used = std::find_if(stack.begin(), stack.end(), [](std::uint8_t b) { return b != stack_pattern; });
  r.stack_bytes = static_cast<std::uint32_t>(stack.end() - used);
  for (const uc_hook h : hooks) uc_hook_del(uc, h);
  return r;
}

std::uint32_t cycles_of(std::uint16_t first, bool taken) {
  if ((first & 0xF800) >= 0xE800) return 4;  // BL; MSR, MRS and the barriers as well
  if ((first & 0xF000) == 0xD000 && (first & 0x0F00) < 0x0E00) return taken ? 3 : 1;  // B<cond>
  if ((first & 0xF800) == 0xE000) return 3;                                          // B
  if ((first & 0xFF00) == 0x4700) return 3;                                          // BX, BLX
  if ((first & 0xFD00) == 0x4400 && (first & 0x87) == 0x87) return 3;                // ADD/MOV PC
  const auto regs = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(first & 0xFF)));
  if ((first & 0xFE00) == 0xB400) return 1 + regs + ((first >> 8) & 1);   // PUSH, with LR
  if ((first & 0xFE00) == 0xBC00) return 1 + regs + 3 * ((first >> 8) & 1);  // POP, with PC: 3 + N
  if ((first & 0xF000) == 0xC000) return 1 + regs;                         // LDM, STM
  if ((first & 0xF800) == 0x4800) return 2;                                // LDR literal
  const unsigned top = first >> 12;
  if (top >= 5 && top <= 9) return 2;  // loads and stores
  return 1;  // data processing, MULS with the one-cycle multiplier, ADR, SP arithmetic, extends, hints
}

std::size_t first_foreign_encoding(const std::vector<std::uint8_t>& code) {
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto first = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    if ((first & 0xF800) < 0xE800) {
      at += 2;
      continue;
    }
    if (at + 4 > code.size()) return at;
    const auto second = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
    const bool bl = (first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000;
    if (!bl) return at;
    at += 4;
  }
  return at;  // code.size(), or an odd byte at the end
}

}  // namespace korvox::testing::thumb
