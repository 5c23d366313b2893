// SPDX-License-Identifier: MIT
#include "m68k_machine.h"

#include "m68k_timing.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvox::m68k {
namespace {

constexpr std::uint32_t page = 0x1000;
// The depacker returns here: a page of its own, where the emulator stops.
constexpr std::uint32_t return_address = 0xF000;
constexpr std::uint32_t stack_base = 0x80000, stack_size = 0x10000;
constexpr std::uint32_t stack_top = stack_base + stack_size - 16;
constexpr std::uint32_t source_region = 0x100000;
constexpr std::uint32_t output_region = 0x1000000;
// The patterned bytes before and after each buffer. The buffers start at
// odd addresses, where a 68000 can move only bytes.
constexpr std::uint32_t guard = 0x800;
constexpr std::uint32_t source_skew = guard + 3, output_skew = guard + 1;

std::uint32_t round_up(std::uint64_t n) { return static_cast<std::uint32_t>((n + page - 1) / page * page); }

// The fill about the buffers: it changes from byte to byte, so that a stray
// write of any one value is seen wherever it lands.
std::uint8_t pattern(std::uint32_t address) {
  return static_cast<std::uint8_t>((address * 0x9Du) ^ (address >> 8) ^ 0x5Au);
}

std::vector<std::uint8_t> patterned(std::uint32_t base, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = pattern(base + i);
  return bytes;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// What the hooks keep during a run: the counts, the budget, what stopped it,
// and the instruction before, whose cost waits on where the next one is.
struct Counting {
  const Program* program = nullptr;
  std::vector<Timing>* timings = nullptr;
  std::vector<std::uint8_t>* decoded = nullptr;
  std::uint64_t budget = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t untimed = 0;
  bool over_budget = false;
  int exception = -1;
  bool odd_access = false;
  std::uint64_t odd_address = 0;
  Timing pending;
  bool has_pending = false;
  std::uint64_t pending_next = 0;  // the address after the pending instruction
};

std::uint32_t read_register(uc_engine* uc, int reg) {
  std::uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}

// The cost of the instruction before, now that `address` is where it went.
void settle(uc_engine* uc, Counting& c, std::uint64_t address) {
  const Timing& t = c.pending;
  const bool went_on = address == c.pending_next;
  switch (t.cost) {
    case Cost::branch: c.cycles += went_on ? t.other : t.cycles; break;
    case Cost::decrement_branch:
      if (!went_on) {
        c.cycles += 10;
      } else if (t.other == 1 || (read_register(uc, UC_M68K_REG_D0 + t.reg) & 0xFFFFu) == 0xFFFFu) {
        c.cycles += 14;
      } else {
        c.cycles += 12;
      }
      break;
    case Cost::set: c.cycles += (read_register(uc, UC_M68K_REG_D0 + t.reg) & 0xFFu) != 0 ? t.cycles : t.other; break;
    default: break;
  }
  c.has_pending = false;
}

// The size the emulator gives an instruction is not always its length (a
// DBcc comes as 2 bytes), so a branch's length is the decoder's.
void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
  Counting& c = *static_cast<Counting*>(user);
  if (++c.instructions > c.budget) {
    c.over_budget = true;
    uc_emu_stop(uc);
    return;
  }
  if (c.has_pending) settle(uc, c, address);
  const std::uint64_t offset = address - image_base;
  if (address < image_base || offset >= c.program->image.size() || (offset & 1) != 0) {
    ++c.untimed;
    return;
  }
  const std::size_t slot = static_cast<std::size_t>(offset / 2);
  if ((*c.decoded)[slot] == 0) {
    (*c.timings)[slot] = timing_of(c.program->image.data() + offset, c.program->image.size() - offset);
    (*c.decoded)[slot] = 1;
  }
  const Timing& t = (*c.timings)[slot];
  switch (t.cost) {
    case Cost::fixed: c.cycles += t.cycles; break;
    case Cost::untimed: ++c.untimed; break;
    case Cost::shift_by_register:
      c.cycles += t.cycles + 2u * (read_register(uc, UC_M68K_REG_D0 + t.reg) & 63u);
      break;
    default:
      c.pending = t;
      c.has_pending = true;
      c.pending_next = address + t.length;
      break;
  }
}

// The emulator lets a word or a long word be moved at an odd address, which
// a 68000 takes an address error on; this stops the run there instead.
void on_access(uc_engine* uc, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
  Counting& c = *static_cast<Counting*>(user);
  if (size > 1 && (address & 1) != 0 && !c.odd_access) {
    c.odd_access = true;
    c.odd_address = address;
    uc_emu_stop(uc);
  }
}

void on_exception(uc_engine* uc, std::uint32_t number, void* user) {
  static_cast<Counting*>(user)->exception = static_cast<int>(number);
  uc_emu_stop(uc);
}

// The first byte of `got` that is not `want`, as a failure naming the area.
std::string compare_area(const char* area, std::uint32_t base, const std::uint8_t* got, const std::uint8_t* want,
                         std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) {
    if (got[i] != want[i]) return std::string("written ") + area + " at " + hex(base + i);
  }
  return {};
}

}  // namespace

Program assembled(std::string name, std::vector<std::uint8_t> image) {
  Program p;
  p.name = std::move(name);
  p.code_bytes = static_cast<std::uint32_t>(image.size());
  p.image = std::move(image);
  return p;
}

bool linked(std::string name, std::vector<std::uint8_t> image, Program& out, std::string& why) {
  if (image.size() < 12) {
    why = name + ": the image is too short for its header";
    return false;
  }
  const std::uint32_t code_begin = be32(image.data()), code_end = be32(image.data() + 4);
  const std::uint32_t data_end = be32(image.data() + 8);
  const std::uint64_t image_end = image_base + image.size();
  if (code_begin < image_base + 12 || code_end < code_begin || data_end < code_end || data_end > image_end) {
    why = name + ": the image's header does not describe it";
    return false;
  }
  out = Program{};
  out.name = std::move(name);
  out.entry = 12;
  out.code_bytes = code_end - code_begin;
  out.data_bytes = data_end - code_end;
  out.returns_length = true;
  out.image = std::move(image);
  return true;
}

struct Machine::Engine {
  uc_engine* uc = nullptr;
  std::vector<Timing> timings;
  std::vector<std::uint8_t> decoded;
};

Machine::Machine(const Program& program) : engine_(std::make_unique<Engine>()), program_(program) {
  uc_engine* uc = nullptr;
  uc_err e = uc_open(UC_ARCH_M68K, UC_MODE_BIG_ENDIAN, &uc);
  if (e != UC_ERR_OK) {
    error_ = std::string("the emulator does not open for m68k: ") + uc_strerror(e);
    return;
  }
  engine_->uc = uc;
  e = uc_ctl_set_cpu_model(uc, UC_CPU_M68K_M68000);
  const std::uint32_t image_size = round_up(std::max<std::size_t>(program.image.size(), 1));
  if (e == UC_ERR_OK) e = uc_mem_map(uc, image_base, image_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e == UC_ERR_OK) e = uc_mem_write(uc, image_base, program.image.data(), program.image.size());
  if (e == UC_ERR_OK) e = uc_mem_protect(uc, image_base, image_size, UC_PROT_READ | UC_PROT_EXEC);
  // The return lands on a NOP, which the emulator stops before.
  static const std::uint8_t nop[2] = {0x4E, 0x71};
  if (e == UC_ERR_OK) e = uc_mem_map(uc, return_address, page, UC_PROT_READ | UC_PROT_WRITE);
  if (e == UC_ERR_OK) e = uc_mem_write(uc, return_address, nop, sizeof nop);
  if (e == UC_ERR_OK) e = uc_mem_protect(uc, return_address, page, UC_PROT_READ | UC_PROT_EXEC);
  if (e == UC_ERR_OK) e = uc_mem_map(uc, stack_base, stack_size, UC_PROT_READ | UC_PROT_WRITE);
  if (e != UC_ERR_OK) {
    error_ = std::string("the emulator does not take a 68000 with this image: ") + uc_strerror(e);
    return;
  }
  engine_->timings.resize(program.image.size() / 2 + 1);
  engine_->decoded.resize(program.image.size() / 2 + 1);
}

Machine::~Machine() {
  if (engine_->uc != nullptr) uc_close(engine_->uc);
}

Outcome Machine::run(const std::vector<std::uint8_t>& packed, std::uint32_t unpacked_length,
                     std::uint32_t in_place_margin, Placement placement, bool timed,
                     std::uint64_t steps_per_byte) {
  Outcome out;
  if (!error_.empty()) {
    out.failure = error_;
    return out;
  }
  uc_engine* uc = engine_->uc;
  const auto packed_length = static_cast<std::uint32_t>(packed.size());
  const bool in_place = placement == Placement::in_place;
  const std::uint64_t buffer_length =
      in_place ? std::uint64_t{unpacked_length} + in_place_margin : std::uint64_t{unpacked_length};
  if (in_place && buffer_length < packed_length) {
    out.failure = "the buffer is shorter than the stream";
    return out;
  }
  const std::uint32_t output_size = round_up(output_skew + buffer_length + guard);
  const std::uint32_t output = output_region + output_skew;
  std::vector<std::uint8_t> before = patterned(output_region, output_size);
  std::uint32_t source = 0;
  std::uint32_t source_size = 0;
  if (in_place) {
    source = output + static_cast<std::uint32_t>(buffer_length) - packed_length;
    std::copy(packed.begin(), packed.end(), before.begin() + (source - output_region));
  } else {
    source_size = round_up(source_skew + packed_length + guard);
    source = source_region + source_skew;
    std::vector<std::uint8_t> source_bytes = patterned(source_region, source_size);
    std::copy(packed.begin(), packed.end(), source_bytes.begin() + source_skew);
    uc_mem_map(uc, source_region, source_size, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_write(uc, source_region, source_bytes.data(), source_bytes.size());
    uc_mem_protect(uc, source_region, source_size, UC_PROT_READ);
  }
  uc_mem_map(uc, output_region, output_size, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_write(uc, output_region, before.data(), before.size());

  const std::vector<std::uint8_t> stack_before = patterned(stack_base, stack_size);
  uc_mem_write(uc, stack_base, stack_before.data(), stack_before.size());
  const std::uint8_t back[4] = {0, 0, static_cast<std::uint8_t>(return_address >> 8),
                                static_cast<std::uint8_t>(return_address)};
  uc_mem_write(uc, stack_top, back, sizeof back);

  // Registers the depacker does not take start with values it must not
  // lean on, and that show whether it kept them.
  std::uint32_t entry[16];
  for (int r = 0; r < 8; ++r) {
    entry[r] = 0xD5A50000u + static_cast<std::uint32_t>(r) * 0x1111u;
    entry[8 + r] = 0xA5D50000u + static_cast<std::uint32_t>(r) * 0x1111u;
  }
  entry[0] = packed_length;
  entry[1] = static_cast<std::uint32_t>(buffer_length);
  entry[8] = source;
  entry[9] = output;
  entry[15] = stack_top;
  for (int r = 0; r < 8; ++r) {
    uc_reg_write(uc, UC_M68K_REG_D0 + r, &entry[r]);
    uc_reg_write(uc, UC_M68K_REG_A0 + r, &entry[8 + r]);
  }

  Counting counting;
  counting.program = &program_;
  counting.timings = &engine_->timings;
  counting.decoded = &engine_->decoded;
  counting.budget = steps_per_byte * (std::uint64_t{packed_length} + unpacked_length) + 4096;
  // Untimed, the emulator counts the instructions against the budget
  // itself, which costs less than a hook of ours on each, and the accesses
  // to the stream and the output are watched for odd addresses (with the
  // code hook as well, the emulator runs ten times as slow).
  uc_hook code_hook = 0, exception_hook = 0, access_hook = 0;
  if (timed) {
    uc_hook_add(uc, &code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &counting, 1, 0);
  } else {
    uc_hook_add(uc, &access_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_access),
                &counting, source_region, output_region + output_size - 1);
  }
  uc_hook_add(uc, &exception_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), &counting, 1, 0);
  const uc_err e = uc_emu_start(uc, image_base + program_.entry, return_address, 0, timed ? 0 : counting.budget);
  uc_hook_del(uc, timed ? code_hook : access_hook);
  uc_hook_del(uc, exception_hook);
  const std::uint32_t pc = read_register(uc, UC_M68K_REG_PC);
  if (counting.has_pending) settle(uc, counting, pc);
  out.instructions = counting.instructions;
  out.cycles = counting.cycles;
  out.untimed = counting.untimed;

  if (e != UC_ERR_OK) {
    out.failure = std::string("the emulator stopped: ") + uc_strerror(e) + " (pc " + hex(pc) + ")";
  } else if (counting.odd_access) {
    out.failure = "a word or long access at the odd address " + hex(static_cast<std::uint32_t>(counting.odd_address)) +
                  " (pc " + hex(pc) + ")";
  } else if (counting.exception >= 0) {
    out.failure = "exception " + std::to_string(counting.exception) + " (pc " + hex(pc) + ")";
  } else if (counting.over_budget || pc != return_address) {
    // Short of the return with nothing else wrong, the count ran out.
    out.failure = "past the step budget of " + std::to_string(counting.budget) + " instructions (pc " + hex(pc) + ")";
  } else if (read_register(uc, UC_M68K_REG_A7) != stack_top + 4) {
    out.failure = "returned with the stack at " + hex(read_register(uc, UC_M68K_REG_A7));
  }
  out.result = program_.returns_length ? read_register(uc, UC_M68K_REG_D0) : read_register(uc, UC_M68K_REG_A1) - output;
  out.consumed = read_register(uc, UC_M68K_REG_A0) - source;
  for (int r = 0; r < 7; ++r) {  // a7 is checked above
    if (read_register(uc, UC_M68K_REG_D0 + r) != entry[r]) out.changed |= data_register(r);
    if (read_register(uc, UC_M68K_REG_A0 + r) != entry[8 + r]) out.changed |= address_register(r);
  }
  if (read_register(uc, UC_M68K_REG_D7) != entry[7]) out.changed |= data_register(7);

  std::vector<std::uint8_t> after(output_size);
  uc_mem_read(uc, output_region, after.data(), after.size());
  out.output.assign(after.begin() + output_skew, after.begin() + output_skew + unpacked_length);
  if (out.failure.empty()) {
    const std::uint32_t end = output_skew + unpacked_length;
    out.failure = compare_area("before the output", output_region, after.data(), before.data(), output_skew);
    if (out.failure.empty()) {
      // In place, what follows the output is the rest of the stream, left as it was.
      out.failure = compare_area(in_place ? "past the output, over the stream" : "past the output",
                                 output_region + end, after.data() + end, before.data() + end, output_size - end);
    }
  }

  std::vector<std::uint8_t> stack_after(stack_size);
  uc_mem_read(uc, stack_base, stack_after.data(), stack_after.size());
  const std::uint32_t top = stack_top - stack_base;
  std::uint32_t lowest = top;
  for (std::uint32_t i = 0; i < top; ++i) {
    if (stack_after[i] != stack_before[i]) {
      lowest = i;
      break;
    }
  }
  out.stack_bytes = top - lowest;
  if (out.failure.empty()) {
    out.failure = compare_area("above the return address", stack_top + 4, stack_after.data() + top + 4,
                               stack_before.data() + top + 4, stack_size - top - 4);
  }

  uc_mem_unmap(uc, output_region, output_size);
  if (source_size != 0) uc_mem_unmap(uc, source_region, source_size);
  return out;
}

}  // namespace korvox::m68k
