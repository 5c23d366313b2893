// SPDX-License-Identifier: MIT
// The 68000 depackers built beside the tests: the two assembly forms of
// depack/68000, and the C decoder compiled for the 68000 where its compiler
// was found at configure time.
#pragma once

#include "m68k_machine.h"

#include <string>
#include <vector>

namespace korvox::m68k {

struct Forms {
  std::vector<Program> assembly;  // small, then fast
  std::vector<Program> c;         // -O2, then -Os; empty without the compiler
  std::string problem;            // an image that should be there and is not, or is malformed
};

Forms load_forms();

}  // namespace korvox::m68k
