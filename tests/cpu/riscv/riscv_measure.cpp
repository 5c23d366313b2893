// SPDX-License-Identifier: MIT
// Prints, for each RV32 depacker and for the C decoder built for RV32IC at
// -O2 and -Os, its code bytes, its data (stack) bytes, and its instructions
// per output byte on a text and a binary input, in the streams of
// pack_buffer and of the optimal-parse mode: one line per depacker
// (emu::print_measures tells the fields), for scripts. RV32 cores differ too
// much in timing for one cycle count to stand for them, so there is none.
//
//   korvox_riscv_measure
//
// It exits with 1 if any stream does not unpack exactly, or a golden input
// is missing.
#include "emu_forms.h"

using namespace korvox::testing;

int main() {
  const std::vector<emu::Form> forms = {
      {"riscv-small", "depack_small.bin", emu::Kind::assembly},
      {"riscv-fast", "depack_fast.bin", emu::Kind::assembly},
      {"riscv-c-O2", "depack_c_O2.bin", emu::Kind::c_decoder},
      {"riscv-c-Os", "depack_c_Os.bin", emu::Kind::c_decoder},
  };
  return emu::print_measures(emu::Arch::rv32, forms, KORVOX_RISCV_CODE_DIR, nullptr);
}
