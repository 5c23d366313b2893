// SPDX-License-Identifier: MIT
// Start-up and shutdown around the program's main routine, apart from the
// platform: function tables, command-line splitting, exit handlers and the
// floating-point check.
#pragma once

#include <cstddef>

// An entry of a start-up or exit table: 0 for success. Empty entries
// (null) are skipped.
using TableEntry = int (*)();
using ExitHandler = void (*)();
using MainRoutine = int (*)(int argc, char** argv);

// Calls each entry from first up to end in order, skipping empty ones.
// With stop_on_nonzero the first nonzero result ends the run and is given;
// otherwise results are ignored. Gives 0 after the last entry.
int run_function_table(const TableEntry* first, const TableEntry* end, bool stop_on_nonzero);

// Splits a command line into arguments. Stores the count when count is not
// null; stores the pointers (followed by a null entry) and the texts only
// when both pointers and text are given. Gives the size of the argument
// block: the pointer array of count + 1 entries, then the terminated texts.
std::size_t split_command_line(const char* line, int* count, char** pointers, char* text);

// Handlers run at exit, last registered first.
inline constexpr unsigned exit_handler_room = 32;
struct ExitHandlers {
  ExitHandler slots[exit_handler_room];
  unsigned count;
};
// 0, or -1 when the list is full.
int exit_handlers_add(ExitHandlers& handlers, ExitHandler handler);
// Empties the list, calling each handler as it leaves it.
void exit_handlers_run(ExitHandlers& handlers);

// 1 when an x87 unit answers as one does right after initialisation; it is
// then set to double precision, rounding to nearest, all exceptions masked.
// 0 when none answers. 1 where the architecture has no such unit to set.
int fpu_check();

// What runs before main, and what runs at exit.
struct StartTables {
  TableEntry pre_start;  // called first when set; 0 stops the start-up
  const TableEntry* first;
  const TableEntry* first_end;
  const TableEntry* second;
  const TableEntry* second_end;
};
struct ExitTables {
  ExitHandlers* handlers;
  const TableEntry* first;
  const TableEntry* first_end;
  const TableEntry* second;
  const TableEntry* second_end;
};

// The statuses with which the start-up ends the process itself.
inline constexpr int status_no_fpu = -2;
inline constexpr int status_init_failed = -3;

// The checks and initialisers: 0 when main may run, else the status to end
// the process with at once (no exit handling runs for it).
int start_checks(const StartTables& tables);

// Where the argument block comes from and goes back to.
struct ArgumentHeap {
  void* (*take)(std::size_t size);
  void (*give_back)(void* block);
};

// Splits the command line (null taken as empty) into a block from the heap
// and calls main once with it; with no block, main gets a count of 0 and
// no vector. Gives main's result.
int run_main(const char* command_line, MainRoutine main_routine, const ArgumentHeap& heap);

// Everything the process entry does before the exit: the checks, then main
// with the command line that command_line() gives, taken only once the
// initialisers have run. main_ran tells whether status came from main (and
// goes to the exit handling) or from the start-up (and ends the process at once).
struct StartOutcome {
  int status;
  bool main_ran;
};
StartOutcome start_program(const StartTables& tables, const char* (*command_line)(), MainRoutine main_routine,
                           const ArgumentHeap& heap);

// Runs the exit handlers, then the first and the second exit table.
void run_exit(const ExitTables& tables);

// The program's own tables: the floating-point check, then the clock, the
// standard streams and the heap. Its exit tables hold empty slots and its
// handler list starts empty; nothing in the program registers a handler.
extern const StartTables program_start_tables;
extern const ExitTables program_exit_tables;
extern ExitHandlers program_exit_handlers;

// Runs the program's exit handling and ends the process with status.
[[noreturn]] void runtime_exit(int status);
