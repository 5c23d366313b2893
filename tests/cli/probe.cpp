// SPDX-License-Identifier: MIT
// A small program over the korvox runtime that the command-line tests run
// on each platform (under wine for Windows) to see what korvox itself
// cannot show: the start-up's own statuses and order, the arguments as the
// start-up hands them to main, and the file services' results.
//
//   korvox_probe args WORDS...   each argument in brackets, one a line; 0
//   korvox_probe no-fpu          the pre-start check finds no unit: -2
//   korvox_probe init-fails      an initialiser gives 1: -3, nothing printed
//   korvox_probe exit-order      main gives 7 after registering two handlers
//   korvox_probe streams         checks of the file services in the folder
//   korvox_probe read-fifo       one read of 1 MiB from the FIFO named fifo
//   korvox_probe deep-frame      a call with a 256 KiB frame
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"

#include <cstdint>

namespace {

bool same(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a) ++b;
  return *a == *b;
}

void say(const char* text) { stream_write_text(text, std_output_stream()); }

// --- args ---------------------------------------------------------------

int show_arguments(int argc, char** argv) {
  con_printf("%u arguments\n", static_cast<unsigned>(argc));
  // The program name comes first and differs between platforms and runners.
  for (int i = 1; i < argc; ++i) {
    say("[");
    say(argv[i]);  // not a format: it may hold a percent sign
    say("]\n");
  }
  return 0;
}

// --- no-fpu and init-fails ------------------------------------------------

int no_unit() { return 0; }
int fails() { return 1; }
int later_entry() {
  say("a later initialiser ran\n");
  return 0;
}
int main_ran(int, char**) {
  say("main ran\n");
  return 0;
}

#define KORVOX_TABLE(t) t, t + sizeof t / sizeof t[0]

constexpr TableEntry failing_table[] = {nullptr, clock_init, std_streams_init, heap_init, fails, later_entry};
constexpr TableEntry working_table[] = {nullptr, clock_init, std_streams_init, heap_init, later_entry};
constexpr TableEntry empty_table[] = {nullptr};
// All constant: no code runs before the entry to set anything up.
constexpr StartTables without_unit{no_unit, KORVOX_TABLE(working_table), KORVOX_TABLE(empty_table)};
constexpr StartTables failing_initialiser{fpu_check, KORVOX_TABLE(failing_table), KORVOX_TABLE(empty_table)};

// --- exit-order -------------------------------------------------------------

int exit_table_entry() {
  say("exit table\n");
  return 1;  // ignored
}
int second_exit_table_entry() {
  say("second exit table\n");
  return 0;
}
void first_handler() { say("first handler\n"); }
void second_handler() { say("second handler\n"); }

ExitHandlers probe_handlers{};
constexpr TableEntry exit_table[] = {nullptr, exit_table_entry};
constexpr TableEntry second_exit_table[] = {second_exit_table_entry, nullptr};

int register_and_leave(int, char**) {
  exit_handlers_add(probe_handlers, first_handler);
  exit_handlers_add(probe_handlers, second_handler);
  say("main ran\n");
  return 7;
}

// --- streams --------------------------------------------------------------

unsigned checks = 0;
unsigned failures = 0;

void check(bool held, const char* what) {
  ++checks;
  if (held) return;
  ++failures;
  say("FAILED: ");
  say(what);
  say("\n");
}

// Writes bytes as the whole content of a new file.
bool put(const char* path, const char* bytes) {
  Stream* s = stream_open(path, "wb");
  if (s == nullptr) return false;
  std::uint32_t length = 0;
  while (bytes[length] != '\0') ++length;
  const bool written = stream_write(bytes, 1, length, s) == length;
  return stream_close(s) == 0 && written;
}

// The whole content of a file, compared with expected.
bool holds(const char* path, const char* expected) {
  Stream* s = stream_open(path, "rb");
  if (s == nullptr) return false;
  char buffer[64];
  const std::uint32_t got = stream_read(buffer, 1, sizeof buffer - 1, s);
  stream_close(s);
  buffer[got] = '\0';
  return same(buffer, expected);
}

bool opens(const char* path) {
  Stream* s = stream_open(path, "rb");
  if (s == nullptr) return false;
  stream_close(s);
  return true;
}

void check_modes() {
  check(put("present", "data"), "a file is written");
  const char* refused[] = {"", "x", "b", "R", "+r"};
  for (const char* mode : refused) check(stream_open("present", mode) == nullptr, "unknown mode");
  const char* reading[] = {"r", "rb", "r+"};
  for (const char* mode : reading) check(stream_open("missing", mode) == nullptr, "r on a missing file");
  check(!opens("missing"), "r creates nothing");
  check(holds("present", "data"), "refused modes leave the file");

  const char* created[] = {"new-w", "new-wb", "new-w+", "new-a", "new-a+"};
  const char* modes[] = {"w", "wb", "w+", "a", "a+"};
  for (int i = 0; i < 5; ++i) {
    Stream* s = stream_open(created[i], modes[i]);
    check(s != nullptr && stream_close(s) == 0, "a write mode creates");
    check(holds(created[i], ""), "a created file is empty");
  }
  check(put("old", "0123456789"), "a file is written");
  Stream* s = stream_open("old", "wb");
  check(s != nullptr && stream_close(s) == 0, "wb opens an existing file");
  check(holds("old", ""), "wb empties an existing file");
}

void check_access() {
  char buffer[8] = {};
  check(put("f", "abcdef"), "a file is written");
  Stream* s = stream_open("f", "rb");
  check(s != nullptr, "rb opens");
  if (s == nullptr) return;
  check(stream_write("zz", 1, 2, s) == 0, "rb does not write");
  check(stream_read(buffer, 1, 3, s) == 3 && same(buffer, "abc"), "rb reads");
  stream_close(s);

  s = stream_open("f", "r+");
  check(s != nullptr && stream_write("XY", 1, 2, s) == 2 && stream_close(s) == 0, "r+ writes");
  check(holds("f", "XYcdef"), "r+ writes over the start and keeps the rest");

  s = stream_open("f", "w");
  check(s != nullptr && stream_read(buffer, 1, 1, s) == 0, "w does not read");
  if (s != nullptr) stream_close(s);

  check(put("log", "1234"), "a file is written");
  s = stream_open("log", "a");
  check(s != nullptr, "a opens an existing file");
  if (s == nullptr) return;
  check(stream_write("56", 1, 2, s) == 2, "a writes");
  check(stream_close(s) == 0, "a closes");
  check(holds("log", "123456"), "a writes after what the file holds");
}

void check_items() {
  check(put("four", "abcd") && put("ten", "0123456789"), "files are written");
  struct Case {
    const char* file;
    std::uint32_t size, count, expected;
  };
  const Case cases[] = {
      {"four", 1, 10, 4}, {"ten", 4, 3, 2}, {"ten", 5, 2, 2}, {"ten", 11, 1, 0}, {"four", 1, 0, 0},
  };
  char buffer[16];
  for (const Case& c : cases) {
    Stream* s = stream_open(c.file, "rb");
    check(s != nullptr && stream_read(buffer, c.size, c.count, s) == c.expected, "whole items are counted");
    if (s != nullptr) stream_close(s);
  }
  Stream* s = stream_open("four", "rb");
  check(s != nullptr && stream_read(buffer, 1, 4, s) == 4 && stream_read(buffer, 1, 4, s) == 0,
        "a read at the end gives 0");
  if (s != nullptr) stream_close(s);

  s = stream_open("out", "wb");
  check(s != nullptr && stream_write("abcdefghijklmno", 3, 5, s) == 5 && stream_close(s) == 0,
        "whole items are written");
  check(holds("out", "abcdefghijklmno"), "the items arrive");
}

void check_size() {
  check(put("f5", "12345"), "a file is written");
  Stream* s = stream_open("f5", "rb");
  check(s != nullptr, "rb opens");
  if (s == nullptr) return;
  std::uint64_t size = 0;
  check(stream_size(s, &size) == 0 && size == 5, "a file's size");
  check(stream_is_regular(s) == 1, "a file is regular");
  stream_close(s);
}

// big is a sparse file of 5 GiB that the test made beforehand, if it could.
void check_large() {
  Stream* s = stream_open("big", "rb");
  if (s == nullptr) {
    say("no large file\n");
    return;
  }
  std::uint64_t size = 0;
  check(stream_size(s, &size) == 0 && size == (std::uint64_t{5} << 30), "the whole size past 32 bits");
  stream_close(s);
}

void check_text_and_removal() {
  Stream* s = stream_open("t", "wb");
  check(s != nullptr, "wb opens");
  if (s == nullptr) return;
  check(stream_write_text("", s) == 0, "an empty text writes nothing");
  check(stream_write_text("line\n", s) == 5, "a text is written");
  check(stream_close(s) == 0, "wb closes");
  check(holds("t", "line\n"), "the text arrives");
  check(file_remove("t") == 0 && !opens("t"), "a file is removed");
  check(file_remove("t") == -1, "a missing file is not removed");
}

void check_heap() {
  void* empty = mem_alloc(0);
  check(empty != nullptr, "zero bytes give a pointer");
  mem_free(empty);
  auto* block = static_cast<std::uint8_t*>(mem_alloc(1u << 20));
  check(block != nullptr, "a mebibyte is given");
  if (block == nullptr) return;
  for (std::uint32_t i = 0; i < (1u << 20); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  bool kept = true;
  for (std::uint32_t i = 0; i < (1u << 20); ++i) kept = kept && block[i] == static_cast<std::uint8_t>(i * 13);
  check(kept, "the block holds what was stored");
  mem_free(block);
}

int run_stream_checks(int, char**) {
  check_modes();
  check_access();
  check_items();
  check_size();
  check_large();
  check_text_and_removal();
  check_heap();
  con_printf("%u checks, %u failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}

// --- read-fifo --------------------------------------------------------------

// One read of 1 MiB from the FIFO named fifo, which the test feeds in small
// pieces: only repeated system reads can fill it.
int read_fifo(int, char**) {
  constexpr std::uint32_t total = 1u << 20;
  auto* buffer = static_cast<std::uint8_t*>(mem_alloc(total));
  Stream* s = stream_open("fifo", "rb");
  if (buffer == nullptr || s == nullptr) {
    say("cannot open fifo\n");
    return 1;
  }
  const std::uint32_t got = stream_read(buffer, 1, total, s);
  stream_close(s);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < got; ++i) sum = sum * 31 + buffer[i];
  con_printf("%u bytes, sum %u\n", got, sum);
  mem_free(buffer);
  return 0;
}

// --- deep-frame -------------------------------------------------------------

// A frame far past one page: on Windows each page must be touched in order
// on the way down, which the compiler leaves to a probing helper.
[[gnu::noinline]] std::uint32_t deep_frame_sum(std::uint32_t seed) {
  volatile std::uint8_t area[256 * 1024];
  for (std::uint32_t i = 0; i < sizeof area; ++i) area[i] = static_cast<std::uint8_t>(seed + i * 7);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < sizeof area; ++i) sum += area[i];
  return sum;
}

int deep_frame(int, char**) {
  con_printf("%u\n", deep_frame_sum(3));
  return 0;
}

// --- choosing -------------------------------------------------------------

constexpr ExitTables probe_exit{&probe_handlers, KORVOX_TABLE(exit_table), KORVOX_TABLE(second_exit_table)};

struct Mode {
  const char* name;
  const StartTables* start;
  MainRoutine main_routine;
  const ExitTables* exit;
};

constexpr Mode modes[] = {
    {"no-fpu", &without_unit, main_ran, &program_exit_tables},
    {"init-fails", &failing_initialiser, main_ran, &program_exit_tables},
    {"exit-order", &program_start_tables, register_and_leave, &probe_exit},
    {"streams", &program_start_tables, run_stream_checks, &program_exit_tables},
    {"deep-frame", &program_start_tables, deep_frame, &program_exit_tables},
    {"read-fifo", &program_start_tables, read_fifo, &program_exit_tables},
};
constexpr Mode args_mode{"args", &program_start_tables, show_arguments, &program_exit_tables};

const Mode& mode_named(const char* name) {
  for (const Mode& m : modes)
    if (same(m.name, name)) return m;
  return args_mode;
}

}  // namespace

#ifdef _WIN32

// The process entry: the mode is read from the command line before the
// start-up runs, with nothing but the splitting, into a block of the frame.
extern "C" [[noreturn]] void probe_start() {
  const char* line = platform_command_line();
  const Mode* mode = &args_mode;
  alignas(char*) char block[2048];
  int count = 0;
  if (split_command_line(line, &count, nullptr, nullptr) <= sizeof block) {
    auto** pointers = reinterpret_cast<char**>(block);
    split_command_line(line, &count, pointers, reinterpret_cast<char*>(pointers + count + 1));
    if (count > 1) mode = &mode_named(pointers[1]);
  }
  const StartOutcome outcome = start_program(*mode->start, platform_command_line, mode->main_routine,
                                             {mem_alloc, mem_free});
  if (!outcome.main_ran) process_end(outcome.status);
  run_exit(*mode->exit);
  process_end(outcome.status);
}

#else

int main(int argc, char** argv) {
  const Mode& mode = argc > 1 ? mode_named(argv[1]) : args_mode;
  const int refused = start_checks(*mode.start);
  if (refused != 0) return refused;
  const int status = mode.main_routine(argc, argv);
  run_exit(*mode.exit);
  return status;
}

#endif
