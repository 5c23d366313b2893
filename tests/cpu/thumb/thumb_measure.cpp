// SPDX-License-Identifier: MIT
// Prints, for each Thumb depacker and for the C decoder built for the
// Cortex-M0 at -O2 and -Os, its code bytes, its data (stack) bytes, and its
// cycles and instructions per output byte on a text and a binary input, in
// the streams of pack_buffer and of the optimal-parse mode: one line per
// depacker, for scripts.
//
//   korvox_thumb_measure
//
// Each line: the depacker's name, then NAME=VALUE fields: code, data,
// text and binary (the inputs' names), and text_cpb, text_best_cpb,
// binary_cpb, binary_best_cpb, the same with _ipb for instructions. The
// cycles are the Cortex-M0's (thumb_machine.cpp: cycles_of). It exits with
// 1 if any stream does not unpack exactly, or an input is missing.
#include "cpu/cpu_cases.h"
#include "thumb_forms.h"
#include "thumb_machine.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace korvox::testing;
using namespace korvox::testing::thumb;

namespace {

constexpr const char* text_input = "alice29.txt";
constexpr const char* binary_input = "kppkn.gtb";

const CpuCase* find(const std::vector<CpuCase>& cases, const std::string& name) {
  for (const CpuCase& c : cases) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

int main() {
  Machine m;
  if (!open_machine(m)) {
    std::fprintf(stderr, "%s\n", m.error.c_str());
    return 1;
  }
  const std::vector<CpuCase> cases = cpu_cases(1u << 20, 1u << 20);
  const std::string names[4] = {text_input, std::string(text_input) + "/best", binary_input,
                                std::string(binary_input) + "/best"};
  const CpuCase* inputs[4];
  for (int i = 0; i < 4; ++i) {
    inputs[i] = find(cases, names[i]);
    if (inputs[i] == nullptr) {
      std::fprintf(stderr, "no case %s: is the golden folder there?\n", names[i].c_str());
      return 1;
    }
  }

  std::vector<Form> forms(std::begin(assembly_forms), std::end(assembly_forms));
  forms.insert(forms.end(), std::begin(c_forms), std::end(c_forms));
  int status = 0;
  std::printf("# Cortex-M0 cycles: 1 for data processing, 2 for loads and stores, 1+N for PUSH, POP, LDM and\n"
              "# STM, 3+N for POP with PC, 3 for B, BX, BLX and a taken B<cond>, 1 for one not taken, 4 for BL\n");
  for (const Form& form : forms) {
    const std::vector<std::uint8_t> code = form_code(form);
    if (code.empty()) {
      std::printf("%s not-built\n", form.name);
      continue;
    }
    load_code(m, code);
    double cpb[4], ipb[4];
    std::uint32_t stack = 0;
    for (int i = 0; i < 4; ++i) {
      const CpuCase& c = *inputs[i];
      const Unpacked u = unpack_apart(m, form, c, true);
      const std::string fault = check(u, c);
      if (!fault.empty()) {
        std::fprintf(stderr, "%s on %s: %s\n", form.name, c.name.c_str(), fault.c_str());
        status = 1;
      }
      cpb[i] = static_cast<double>(u.call.cycles) / static_cast<double>(c.unpacked.size());
      ipb[i] = static_cast<double>(u.call.instructions) / static_cast<double>(c.unpacked.size());
      if (u.call.stack_bytes > stack) stack = u.call.stack_bytes;
    }
    std::printf("%s code=%zu data=%u text=%s binary=%s text_cpb=%.2f text_best_cpb=%.2f binary_cpb=%.2f "
                "binary_best_cpb=%.2f text_ipb=%.2f text_best_ipb=%.2f binary_ipb=%.2f binary_best_ipb=%.2f\n",
                form.name, code.size(), stack, text_input, binary_input, cpb[0], cpb[1], cpb[2], cpb[3], ipb[0],
                ipb[1], ipb[2], ipb[3]);
  }
  return status;
}
