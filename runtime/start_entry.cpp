// SPDX-License-Identifier: MIT
// The process entry where no C runtime starts the program (Windows): the
// checks and initialisers, the command line split for main, then the exit.
#include "platform.h"
#include "runtime.h"
#include "startup.h"

// Named to the linker as the entry; nothing runs before it.
extern "C" [[noreturn]] void runtime_start() {
  const StartOutcome outcome =
      start_program(program_start_tables, platform_command_line, korvox_main, {mem_alloc, mem_free});
  // -2 and -3 end the process at once, with no exit handling.
  if (!outcome.main_ran) process_end(outcome.status);
  runtime_exit(outcome.status);
}
