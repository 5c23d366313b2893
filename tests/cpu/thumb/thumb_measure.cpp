// SPDX-License-Identifier: MIT
// Prints, for each Thumb depacker and for the C decoder built for the
// Cortex-M0 at -O2 and -Os, its code bytes, its data (stack) bytes, and its
// cycles and instructions per output byte on a text and a binary input, in
// the streams of pack_buffer and of the optimal-parse mode: one line per
// depacker (emu::print_measures tells the fields), for scripts.
//
//   korvox_thumb_measure
//
// The cycles are the Cortex-M0's (thumb_code.h: cycles_of). It exits with 1
// if any stream does not unpack exactly, or a golden input is missing.
#include "emu_forms.h"
#include "thumb_code.h"

#include <cstdio>

using namespace korvox::testing;

int main() {
  const std::vector<emu::Form> forms = {
      {"thumb-small", "depack_small.bin", emu::Kind::assembly},
      {"thumb-fast", "depack_fast.bin", emu::Kind::assembly},
      {"thumb-c-O2", "depack_c_O2.bin", emu::Kind::c_decoder},
      {"thumb-c-Os", "depack_c_Os.bin", emu::Kind::c_decoder},
  };
  std::printf(
      "# Cortex-M0 cycles: 1 for data processing, 2 for loads and stores, 1+N for PUSH, POP, LDM and\n"
      "# STM, 3+N for POP with PC, 3 for B, BX, BLX and a taken B<cond>, 1 for one not taken, 4 for BL\n");
  return emu::print_measures(emu::Arch::thumb_m0, forms, KORVOX_THUMB_CODE_DIR, thumb::thumb_cost);
}
