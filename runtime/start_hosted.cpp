// SPDX-License-Identifier: MIT
// The start-up of a hosted build: the system hands over the argument vector,
// so the C++ main only runs the checks and initialisers before the program's
// main routine, and the exit handling after it.
#include "platform.h"
#include "runtime.h"
#include "startup.h"

int main(int argc, char** argv) {
  // -2 and -3 leave main as they are: an 8-bit exit status shows 254 and 253.
  const int refused = start_checks(program_start_tables);
  if (refused != 0) return refused;
  runtime_exit(korvox_main(argc, argv));
}
