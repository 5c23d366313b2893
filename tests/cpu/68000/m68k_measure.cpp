// SPDX-License-Identifier: MIT
// Sizes and speeds of the 68000 depackers, one line per depacker:
//
//   korvox_m68k_measure [TEXT_INPUT BINARY_INPUT]
//
// The inputs are golden inputs by name (alice29.txt and kppkn.gtb unless
// named), whole up to 1 MiB, each packed by pack_buffer and in the
// optimal-parse mode (level 9). Each line reads
//
//   cpu=68000 depacker=NAME code_bytes=N data_bytes=N stack_bytes=N
//     text_cycles=X text_best_cycles=X binary_cycles=X binary_best_cycles=X
//     text_instructions=X text_best_instructions=X binary_instructions=X binary_best_instructions=X
//
// (on one line), X being per output byte: cycles by the 68000's timing
// tables over every instruction run (m68k_timing.h), instructions as the
// emulator counted them. data_bytes is constant and static data, stack_bytes
// the most stack used below the return address. The depackers are the
// assembly forms and the C decoder (depack_buffer) at -O2 and -Os where
// m68k-linux-gnu-gcc was found (else a line "cpu=68000 note=no-c-decoder"
// says so); the line "cpu=68000 inputs text=NAME binary=NAME" comes first.
// The C decoder's figures include its entry stub, four pushes, a call and
// a return. Every output is checked against the input; a depacker that gets
// one wrong prints FAILED, and the tool exits with 1.
#include "common/golden.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "m68k_forms.h"
#include "m68k_machine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using korvox::m68k::Machine;
using korvox::m68k::Outcome;
using korvox::m68k::Placement;
using korvox::m68k::Program;

struct Stream {
  std::string key;  // text, text_best, binary, binary_best
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> packed;
};

bool pack(const std::vector<std::uint8_t>& input, int level, std::vector<std::uint8_t>& packed) {
  const auto n = static_cast<std::uint32_t>(input.size());
  packed.resize(pack_max_size(n));
  std::vector<std::uint8_t> work(level == 0 ? pack_work_size(n)
                                            : static_cast<std::size_t>(pack_best_work_size(n, level)));
  const int p = level == 0 ? pack_buffer(input.data(), packed.data(), n, work.data(), nullptr, nullptr)
                           : pack_buffer_best(input.data(), packed.data(), n, level, work.data(), nullptr, nullptr);
  if (p <= 0) return false;
  packed.resize(static_cast<std::size_t>(p));
  return true;
}

std::string per_byte(std::uint64_t total, std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(total) / static_cast<double>(bytes));
  return text;
}

// One depacker's line, or false when it got a stream wrong.
bool measure(const Program& program, const std::vector<Stream>& streams) {
  Machine machine(program);
  if (!machine.error().empty()) {
    std::printf("cpu=68000 depacker=%s FAILED %s\n", program.name.c_str(), machine.error().c_str());
    return false;
  }
  std::string cycles, instructions;
  std::uint32_t stack = 0;
  for (const Stream& s : streams) {
    const Outcome out = machine.run(s.packed, static_cast<std::uint32_t>(s.input.size()), 0, Placement::apart,
                                    true, program.returns_length ? 400 : 64);
    if (!out.failure.empty() || out.output != s.input || out.result != s.input.size()) {
      std::printf("cpu=68000 depacker=%s FAILED on %s: %s\n", program.name.c_str(), s.key.c_str(),
                  out.failure.empty() ? "the output differs" : out.failure.c_str());
      return false;
    }
    cycles += " " + s.key + "_cycles=" + (out.untimed == 0 ? per_byte(out.cycles, s.input.size()) : "untimed");
    instructions += " " + s.key + "_instructions=" + per_byte(out.instructions, s.input.size());
    if (out.stack_bytes > stack) stack = out.stack_bytes;
  }
  const std::string name = program.name.substr(program.name.find('-') + 1);  // 68000-small: small
  std::printf("cpu=68000 depacker=%s code_bytes=%u data_bytes=%u stack_bytes=%u%s%s\n", name.c_str(),
              program.code_bytes, program.data_bytes, stack, cycles.c_str(), instructions.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: korvox_m68k_measure [TEXT_INPUT BINARY_INPUT]\n");
    return 2;
  }
  const std::string text = argc == 3 ? argv[1] : "alice29.txt";
  const std::string binary = argc == 3 ? argv[2] : "kppkn.gtb";
  const korvox::m68k::Forms forms = korvox::m68k::load_forms();
  if (!forms.problem.empty() || forms.assembly.empty()) {
    std::fprintf(stderr, "korvox_m68k_measure: %s\n", forms.problem.c_str());
    return 1;
  }
  std::vector<Stream> streams;
  for (const auto& [key, name] : {std::pair<std::string, std::string>{"text", text}, {"binary", binary}}) {
    std::vector<std::uint8_t> input = korvox::testing::golden_input(name);
    if (input.empty()) {
      std::fprintf(stderr, "korvox_m68k_measure: no golden input %s in %s\n", name.c_str(),
                   korvox::testing::golden_dir().string().c_str());
      return 1;
    }
    if (input.size() > (1u << 20)) input.resize(1u << 20);
    for (const int level : {0, 9}) {
      Stream s{level == 0 ? key : key + "_best", input, {}};
      if (!pack(input, level, s.packed)) {
        std::fprintf(stderr, "korvox_m68k_measure: packing %s failed\n", name.c_str());
        return 1;
      }
      streams.push_back(std::move(s));
    }
  }
  std::printf("cpu=68000 inputs text=%s binary=%s\n", text.c_str(), binary.c_str());
  bool all = true;
  for (const Program& p : forms.assembly) all = measure(p, streams) && all;
  if (forms.c.empty()) {
    std::printf("cpu=68000 note=no-c-decoder (m68k-linux-gnu-gcc was not found at configure time)\n");
  }
  for (const Program& p : forms.c) all = measure(p, streams) && all;
  return all ? 0 : 1;
}
