// SPDX-License-Identifier: MIT
// Start-up and shutdown apart from the platform: the steps around main, the
// command-line splitting and the program's tables. The platform file brings
// the process entry, the command line and the process end.
#include "startup.h"

#include "platform.h"
#include "runtime.h"

#include <cstdint>

int run_function_table(const TableEntry* first, const TableEntry* end, bool stop_on_nonzero) {
  for (const TableEntry* entry = first; entry < end; ++entry) {
    if (*entry == nullptr) continue;
    const int result = (*entry)();
    if (stop_on_nonzero && result != 0) return result;
  }
  return 0;
}

namespace {

// Stores into the argument block in the filling pass and counts in both.
struct Splitter {
  char* text;  // null in the counting pass
  std::size_t size;

  void put(unsigned char c) {
    if (text != nullptr) *text++ = static_cast<char>(c);
    ++size;
  }
  void put_backslashes(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put('\\');
  }
};

}  // namespace

std::size_t split_command_line(const char* line, int* count, char** pointers, char* text) {
  const bool fill = pointers != nullptr && text != nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(line != nullptr ? line : "");
  Splitter out{fill ? text : nullptr, 0};
  int arguments = 0;

  for (;;) {
    while (*p >= 1 && *p <= ' ') ++p;
    if (*p == 0) break;
    ++arguments;
    // One pointer and one terminator per argument. On a 64-bit target the
    // pointer takes 8 bytes, so the block grows by 9 there, not 5.
    out.size += sizeof(char*) + 1;
    if (fill) *pointers++ = out.text;

    bool quoted = false;
    // Right after a closing quote a quote is an ordinary character: this is
    // what turns "" inside a quoted stretch into one quote.
    bool after_close = false;
    for (;;) {
      unsigned char c = *p;
      if (c == 0 || (!quoted && c <= ' ')) break;
      if (c == '"' && after_close) {
        out.put(c);
        ++p;
        after_close = false;
        continue;
      }
      after_close = false;
      if (c == '\\') {
        std::size_t run = 0;
        while (p[run] == '\\') ++run;
        if (p[run] != '"') {
          out.put_backslashes(run);
          p += run;
          continue;
        }
        out.put_backslashes(run / 2);
        p += run;
        if (run % 2 == 1) {  // an escaped quote: stored, quoting unchanged
          out.put('"');
          ++p;
          continue;
        }
        c = '"';  // the quote after an even run acts as any other
      }
      if (c == '"') {
        ++p;
        after_close = quoted;
        quoted = !quoted;
        continue;
      }
      out.put(c);
      ++p;
    }
    if (fill) *out.text++ = '\0';
  }

  if (fill) *pointers = nullptr;
  if (count != nullptr) *count = arguments;
  return out.size + 16;
}

int exit_handlers_add(ExitHandlers& handlers, ExitHandler handler) {
  if (handlers.count >= exit_handler_room) return -1;
  handlers.slots[handlers.count++] = handler;
  return 0;
}

void exit_handlers_run(ExitHandlers& handlers) {
  // The count drops before each call, so a handler that registers another
  // or ends the process leaves a consistent list behind.
  while (handlers.count != 0) {
    --handlers.count;
    if (handlers.slots[handlers.count] != nullptr) handlers.slots[handlers.count]();
  }
}

int fpu_check() {
#if defined(__x86_64__) || defined(__i386__)
  // Without a unit, nothing overwrites the pattern and the check fails.
  std::uint16_t status = 0x5A5A;
  std::uint16_t control = 0;
  __asm__ volatile("fninit\n\tfnstsw %0" : "+m"(status));
  __asm__ volatile("fnstcw %0" : "=m"(control));
  // All six exceptions masked and the infinity-control bit clear.
  if ((status & 0xFFu) != 0 || (control & 0x103Fu) != 0x003Fu) return 0;
  // The elapsed times are doubles: 53-bit precision, rounding to nearest,
  // all exceptions masked.
  const std::uint16_t wanted = 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(wanted));
  return 1;
#else
  return 1;
#endif
}

int start_checks(const StartTables& tables) {
  if (tables.pre_start != nullptr && tables.pre_start() == 0) return status_no_fpu;
  if (run_function_table(tables.first, tables.first_end, true) != 0) return status_init_failed;
  run_function_table(tables.second, tables.second_end, false);
  return 0;
}

int run_main(const char* command_line, MainRoutine main_routine, const ArgumentHeap& heap) {
  const char* line = command_line != nullptr ? command_line : "";
  int count = 0;
  const std::size_t size = split_command_line(line, &count, nullptr, nullptr);
  auto* block = static_cast<char**>(heap.take(size));
  if (block == nullptr) return main_routine(0, nullptr);
  split_command_line(line, &count, block, reinterpret_cast<char*>(block + count + 1));
  const int status = main_routine(count, block);
  heap.give_back(block);
  return status;
}

StartOutcome start_program(const StartTables& tables, const char* (*command_line)(), MainRoutine main_routine,
                           const ArgumentHeap& heap) {
  const int refused = start_checks(tables);
  if (refused != 0) return {refused, false};
  return {run_main(command_line(), main_routine, heap), true};
}

void run_exit(const ExitTables& tables) {
  if (tables.handlers != nullptr) exit_handlers_run(*tables.handlers);
  run_function_table(tables.first, tables.first_end, false);
  run_function_table(tables.second, tables.second_end, false);
}

namespace {

constexpr TableEntry start_table[] = {nullptr, clock_init, std_streams_init, heap_init};
constexpr TableEntry second_start_table[] = {nullptr};
constexpr TableEntry exit_table[] = {nullptr};
constexpr TableEntry second_exit_table[] = {nullptr};

}  // namespace

// Constant, so that they are in place before any code runs: no C runtime
// sets anything up ahead of the Windows entry.
constinit ExitHandlers program_exit_handlers{};

constinit const StartTables program_start_tables{fpu_check, start_table, start_table + 4, second_start_table,
                                       second_start_table + 1};

constinit const ExitTables program_exit_tables{&program_exit_handlers, exit_table, exit_table + 1, second_exit_table,
                                     second_exit_table + 1};

void runtime_exit(int status) {
  run_exit(program_exit_tables);
  process_end(status);
}
