// SPDX-License-Identifier: MIT
#include "emu_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace korvox::testing::emu {
namespace {

// Where the caller's side lives in the ROM: exceptions go to fault_stop (the
// Cortex-M0's vector table at 0 points there, an RV32 core's trap vector is
// set to it), the function returns to return_stop, and the code goes at
// code_load, after them.
constexpr std::uint32_t return_stop = code_base + 0x800;
// Apart from return_stop, so that the hook here fires on an exception and not on a normal return.
constexpr std::uint32_t fault_stop = code_base + 0x900;

// Written over the whole stack before a call and searched for after it, to find how deep the stack
// went.
constexpr std::uint8_t stack_pattern = 0xA5;

// The registers of a call, by the CPU's C calling convention.
struct Convention {
  int args[4];
  int result;
  int stack;
  int link;
  int pc;
  std::uint32_t code_bit;  // set in a code address (the Thumb state)
  std::vector<int> saved;  // what a callee keeps, beside the stack pointer
};

// Both tables are built once and hold Unicorn's register ids, so call can treat the two CPUs
// alike.
const Convention& convention(Arch arch) {
  static const Convention thumb{{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3},
                                UC_ARM_REG_R0,
                                UC_ARM_REG_SP,
                                UC_ARM_REG_LR,
                                UC_ARM_REG_PC,
                                1u,
                                {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,
                                 UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11}};
  static const Convention rv32{
      {UC_RISCV_REG_A0, UC_RISCV_REG_A1, UC_RISCV_REG_A2, UC_RISCV_REG_A3},
      UC_RISCV_REG_A0,
      UC_RISCV_REG_SP,
      UC_RISCV_REG_RA,
      UC_RISCV_REG_PC,
      0u,
      {UC_RISCV_REG_S0, UC_RISCV_REG_S1, UC_RISCV_REG_S2, UC_RISCV_REG_S3, UC_RISCV_REG_S4, UC_RISCV_REG_S5,
       UC_RISCV_REG_S6, UC_RISCV_REG_S7, UC_RISCV_REG_S8, UC_RISCV_REG_S9, UC_RISCV_REG_S10, UC_RISCV_REG_S11}};
  return arch == Arch::thumb_m0 ? thumb : rv32;
}

// The state of one call, which every hook reaches through its user pointer; it must outlive the
// hooks.
struct Watch {
  Machine* m;
  std::string fault;
  std::uint64_t budget;
  CostModel cost;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  // The instruction before this one, whose cost waits on whether the flow
  // went on to the next address.
  bool pending = false;
  std::uint32_t pending_at = 0;
  std::uint32_t pending_size = 0;
};

// Keeps the first fault only, since further hooks may still fire before the emulator halts.
void stop(uc_engine* uc, Watch& w, std::string fault) {
  if (w.fault.empty()) w.fault = std::move(fault);
  uc_emu_stop(uc);
}

// Digits come lowest first and go in at the front: 31 gives f, then 1f. The loop runs at least
// once, so 0 gives 0x0.
std::string hex(std::uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// Charges the pending instruction once the next address is known. A 2-byte one at 0x1010 followed
// by 0x1012 was not taken; followed by 0x1000, it was.
void settle(Watch& w, std::uint32_t next) {
  if (!w.pending) return;
  const bool taken = next != w.pending_at + w.pending_size;
  // The cost model indexes the loaded code, so addresses below code_load have nothing to look up.
  if (w.cost != nullptr && w.pending_at >= code_load)
    w.cycles += w.cost(w.m->code, w.pending_at - code_load, w.pending_size, taken);
  w.pending = false;
}

// Runs once per block entered, which is cheaper than a hook per instruction. A 10-byte block
// counts as 5, even if it holds two 4-byte instructions and one of 2.
void on_block(uc_engine* uc, std::uint64_t, std::uint32_t size, void* user) {
  auto& w = *static_cast<Watch*>(user);
  w.instructions += (size + 1) / 2;  // as if every instruction took 2 bytes: a bound, not a count
  if (w.instructions > w.budget) stop(uc, w, "ran past the budget of " + std::to_string(w.budget) + " instructions");
}

// Settles the previous instruction before recording this one, as this address is what tells
// whether that one branched.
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

// Returning false leaves the access unresolved, so uc_emu_start ends with an error; the text
// stored here then takes precedence over the emulator's own.
bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& w = *static_cast<Watch*>(user);
  const char* what = type == UC_MEM_WRITE_PROT                                    ? "write to ROM"
                     : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch"
                     : type == UC_MEM_WRITE_UNMAPPED                              ? "write to unmapped memory"
                                                                                  : "read of unmapped memory";
  if (w.fault.empty()) w.fault = std::string(what) + " of " + std::to_string(size) + " bytes at " + hex(address);
  return false;
}

// The parts of RAM outside the given ranges.
std::vector<Range> outside(std::vector<Range> allowed) {
  // Sorted by start, so that one pass finds the gaps.
  std::sort(allowed.begin(), allowed.end(), [](Range a, Range b) { return a.begin < b.begin; });
  std::vector<Range> gaps;
  std::uint32_t from = ram_base;
  for (const Range r : allowed) {
    if (r.begin > from) gaps.push_back({from, r.begin});
    // The maximum keeps from moving forward when ranges overlap or nest; a plain assignment could
    // reopen part of an allowed range.
    from = std::max(from, r.end);
  }
  if (from < ram_base + ram_size) gaps.push_back({from, ram_base + ram_size});
  return gaps;
}

}  // namespace

Machine::~Machine() {
  if (uc != nullptr) uc_close(uc);
}

// Expects a Machine not opened before. Each later step runs only if the ones before it succeeded,
// so the error kept is the first.
bool open_machine(Machine& m, Arch arch) {
  m.arch = arch;
  uc_engine* uc = nullptr;
  const bool thumb = arch == Arch::thumb_m0;
  uc_err e = thumb ? uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc)
                   : uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &uc);
  if (e != UC_ERR_OK) {
    m.error = std::string("uc_open: ") + uc_strerror(e);
    return false;
  }
  // Stored before the steps that can still fail, so the destructor closes the engine on those
  // paths too.
  m.uc = uc;
  // The model has to be chosen before the engine is first used, hence before any memory is mapped.
  e = uc_ctl_set_cpu_model(uc,
                           thumb ? static_cast<int>(UC_CPU_ARM_CORTEX_M0) : static_cast<int>(UC_CPU_RISCV32_BASE32));
  if (e == UC_ERR_OK) e = uc_mem_map(uc, code_base, code_size, UC_PROT_READ | UC_PROT_EXEC);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, ram_base, ram_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, stack_base, stack_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e != UC_ERR_OK) {
    m.error = std::string("setting up the CPU: ") + uc_strerror(e);
    return false;
  }
  // A branch to itself at each stop, should one ever run.
  if (thumb) {
    std::uint32_t vectors[48];
    // Bit 0 marks a Thumb address; the M0 has no other state to enter.
    for (std::uint32_t& v : vectors) v = fault_stop | 1u;
    // The first word of the table is the initial stack pointer, not a handler.
    vectors[0] = stack_base + stack_size;
    const std::uint16_t self = 0xE7FE;  // b .
    uc_mem_write(uc, code_base, vectors, sizeof vectors);
    uc_mem_write(uc, return_stop, &self, 2);
    uc_mem_write(uc, fault_stop, &self, 2);
  } else {
    const std::uint32_t self = 0x0000006F;  // j .
    std::uint32_t vector = fault_stop;
    uc_reg_write(uc, UC_RISCV_REG_MTVEC, &vector);
    uc_mem_write(uc, return_stop, &self, 4);
    uc_mem_write(uc, fault_stop, &self, 4);
  }
  return true;
}

// The copy in m.code is what the cost model reads, so it must match what is in the ROM. The
// emulator's own write call is not bound by the ROM's protection.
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

// Hooks, stack and registers are set anew for each call, while ROM and RAM keep what was loaded,
// so one Machine serves many calls.
CallResult call(Machine& m, const CallSetup& setup) {
  uc_engine* uc = m.uc;
  const Convention& cc = convention(m.arch);
  Watch w{&m, {}, setup.budget, setup.cost};
  std::vector<uc_hook> hooks;
  auto hook = [&](int type, void* callback, std::uint64_t begin, std::uint64_t end) {
    uc_hook h;
    if (uc_hook_add(uc, &h, type, callback, &w, begin, end) == UC_ERR_OK) hooks.push_back(h);
  };
  // A hook's end is inclusive, a Range's is not, hence the - 1. Only RAM is covered: the stack and
  // reads of constants in ROM stay free.
  for (const Range r : outside(setup.readable))
    hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_stray), r.begin, r.end - 1);
  for (const Range r : outside({setup.writable}))
    hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_stray), r.begin, r.end - 1);
  // A begin above the end makes Unicorn call the hook for every address.
  hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), 1, 0);
  hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_fault_stop), fault_stop, fault_stop + 1);
  // One of the two counters, never both, as they add to the same instruction count.
  if (setup.timed) {
    hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code), 1, 0);
  } else {
    hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0);
  }

  const std::vector<std::uint8_t> clean(stack_size, stack_pattern);
  uc_mem_write(uc, stack_base, clean.data(), clean.size());
  std::uint32_t sp = stack_base + stack_size;
  // On the M0 this is 0x801: the return needs the Thumb bit, though the pc then reads 0x800.
  std::uint32_t link = return_stop | cc.code_bit;
  std::vector<std::uint32_t> saved(cc.saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // The first is 0x5D010101 and the second 0x5E020202, so two registers restored in swapped
    // places are noticed.
    saved[i] = 0x5C000000u + 0x01010101u * static_cast<std::uint32_t>(i + 1);  // each its own value
    uc_reg_write(uc, cc.saved[i], &saved[i]);
  }
  for (int i = 0; i < 4; ++i) uc_reg_write(uc, cc.args[i], &setup.args[i]);
  uc_reg_write(uc, cc.stack, &sp);
  uc_reg_write(uc, cc.link, &link);

  // Stops on reaching return_stop, before the instruction there runs; the two zeros set no limit
  // of time or count, which is left to the hooks.
  const uc_err e = uc_emu_start(uc, (code_load + setup.entry) | cc.code_bit, return_stop, 0, 0);
  // No hook follows the last instruction, so its cost is settled here, with the return counted as
  // a taken branch.
  settle(w, return_stop);

  CallResult r;
  std::uint32_t pc = 0, sp_after = 0;
  uc_reg_read(uc, cc.pc, &pc);
  uc_reg_read(uc, cc.stack, &sp_after);
  uc_reg_read(uc, cc.result, &r.result);
  r.fault = w.fault;
  if (e != UC_ERR_OK && r.fault.empty()) r.fault = std::string("emulator: ") + uc_strerror(e) + " at " + hex(pc);
  // Both are needed: a stop asked for by a hook can end the emulation without an error code.
  r.returned = r.fault.empty() && pc == return_stop;
  if (r.fault.empty() && !r.returned) r.fault = "stopped at " + hex(pc) + " without returning";
  r.saved_kept = sp_after == sp;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    std::uint32_t v = 0;
    uc_reg_read(uc, cc.saved[i], &v);
    r.saved_kept = r.saved_kept && v == saved[i];
  }
  r.instructions = w.instructions;
  r.cycles = w.cycles;
  const std::vector<std::uint8_t> stack = read_ram(m, stack_base, stack_size);
  // The stack grows down, so the first changed byte from the bottom marks the depth: one at
  // 0x3000FFEC gives 20 bytes. An untouched stack gives 0.
  const auto used = std::find_if(stack.begin(), stack.end(), [](std::uint8_t b) { return b != stack_pattern; });
  r.stack_bytes = static_cast<std::uint32_t>(stack.end() - used);
  // The hooks point at w, which ends with this function, and would also add to those of the next
  // call.
  for (const uc_hook h : hooks) uc_hook_del(uc, h);
  return r;
}

}  // namespace korvox::testing::emu
