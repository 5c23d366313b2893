// SPDX-License-Identifier: MIT
// The start-up's steps apart from any platform: command-line splitting and
// the argument block, function tables, exit handlers, the floating-point
// check, and the order in which the start-up runs them around main.
#include "runtime/runtime.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both passes over one line: the arguments from the filling pass, checked
// to stay inside a block of exactly the size the counting pass gave.
struct Split {
  std::vector<std::string> arguments;
  std::size_t size;
};

Split split(const std::string& line) {
  int count = -1;
  const std::size_t size = split_command_line(line.c_str(), &count, nullptr, nullptr);
  EXPECT_GE(count, 0) << line;

  // The block sits between guard bytes, so a write past its end shows.
  constexpr std::size_t guard = 64;
  std::vector<unsigned char> room(size + 2 * guard + alignof(char*), 0xA5);
  auto* start = room.data() + guard;
  start += (alignof(char*) - reinterpret_cast<std::uintptr_t>(start) % alignof(char*)) % alignof(char*);
  auto** pointers = reinterpret_cast<char**>(start);
  int filled = -1;
  EXPECT_EQ(split_command_line(line.c_str(), &filled, pointers, reinterpret_cast<char*>(pointers + count + 1)),
            size)
      << line;
  EXPECT_EQ(filled, count) << line;
  for (const unsigned char* p = room.data(); p < start; ++p) EXPECT_EQ(*p, 0xA5) << line;
  for (const unsigned char* p = start + size; p < room.data() + room.size(); ++p) EXPECT_EQ(*p, 0xA5) << line;

  Split result{{}, size};
  for (int i = 0; i < count; ++i) {
    const auto* text = reinterpret_cast<const unsigned char*>(pointers[i]);
    EXPECT_GE(text, start) << line;
    EXPECT_LT(text, start + size) << line;
    result.arguments.emplace_back(pointers[i]);
  }
  EXPECT_EQ(pointers[count], nullptr) << line;
  return result;
}

using Words = std::vector<std::string>;

TEST(SplitCommandLine, QuotesBackslashesAndSeparators) {
  struct Case {
    std::string line;
    Words expected;
  };
  const Case cases[] = {
      {"korvox c \"my file.txt\" out", {"korvox", "c", "my file.txt", "out"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"a\"\"b c\"", {"a\"b", "c"}},
      {"\"\" x", {"", "x"}},
      {"a\"\" b", {"a", "b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b c\"", {"a\\\"b", "c"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"abc", {"abc"}},
      {"one\ttwo", {"one", "two"}},
      {"one\001two", {"one", "two"}},
      {"", {}},
      {"    ", {}},
      {" \t\r\n\037 ", {}},
      // Around the cases above: leading and trailing separators, a quote
      // right after a closing one outside an argument's quotes, quoted
      // control bytes, bytes above 127, and backslashes at the end.
      {"  lead  trail  ", {"lead", "trail"}},
      {"\"a\"\"\"", {"a\""}},
      {"\"tab\there\001\"", {"tab\there\001"}},
      {"\"\"\"\"", {"\""}},
      {"\xE9t\xE9 \xFF", {"\xE9t\xE9", "\xFF"}},
      {"end\\", {"end\\"}},
      {"\"end\\\\\" x", {"end\\", "x"}},
      {"\\\"", {"\""}},
      {"\"a b\"c\" d\"", {"a bc d"}},
  };
  for (const Case& c : cases) {
    const Split s = split(c.line);
    EXPECT_EQ(s.arguments, c.expected) << "[" << c.line << "]";
  }
}

TEST(SplitCommandLine, BlockSizeCountsPointersTerminatorsAndCharacters) {
  // korvox c in out: four arguments of 6, 1, 2 and 3 characters. With
  // 32-bit pointers that is 5 x 4 + 12 + 16 = 48 bytes; each pointer here
  // takes sizeof(char*), so 64 on a 64-bit target.
  int count = 0;
  const std::size_t size = split_command_line("korvox c in out", &count, nullptr, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(size, sizeof(char*) == 4 ? 48u : 64u);
  EXPECT_EQ(size, 4 * (sizeof(char*) + 1) + 12 + 16);

  // Quotes and the halves of backslash runs are not stored, and take no room.
  EXPECT_EQ(split("\"a b\" \\\\\\\"").size, 2 * (sizeof(char*) + 1) + 3 + 2 + 16);
  EXPECT_EQ(split("").size, 16u);

  // No place for the count is fine; a null line is an empty one.
  EXPECT_EQ(split_command_line("x y", nullptr, nullptr, nullptr), 2 * (sizeof(char*) + 1) + 2 + 16);
  count = 9;
  EXPECT_EQ(split_command_line(nullptr, &count, nullptr, nullptr), 16u);
  EXPECT_EQ(count, 0);
}

// Calls recorded by the table entries and routines below.
std::string trace;

int entry_a() {
  trace += "a";
  return 0;
}
int entry_b() {
  trace += "b";
  return 0;
}
int entry_gives_1() {
  trace += "1";
  return 1;
}
int entry_gives_5() {
  trace += "5";
  return 5;
}
int check_finds_unit() {
  trace += "check ";
  return 1;
}
int check_finds_none() {
  trace += "check ";
  return 0;
}

#define TABLE(t) t, t + sizeof t / sizeof t[0]

TEST(RunFunctionTable, SkipsEmptyEntriesAndStopsOnlyWhenAsked) {
  const TableEntry table[] = {nullptr, entry_a, entry_gives_5, nullptr, entry_b, entry_gives_1};
  trace.clear();
  EXPECT_EQ(run_function_table(TABLE(table), true), 5);
  EXPECT_EQ(trace, "a5");
  trace.clear();
  EXPECT_EQ(run_function_table(TABLE(table), false), 0);
  EXPECT_EQ(trace, "a5b1");
  // The end is not an entry.
  trace.clear();
  EXPECT_EQ(run_function_table(table, table + 2, true), 0);
  EXPECT_EQ(trace, "a");
  EXPECT_EQ(run_function_table(table, table, true), 0);
}

void handler_1() { trace += "1"; }
void handler_2() { trace += "2"; }
void handler_3() { trace += "3"; }

TEST(ExitHandlers, RunLastRegisteredFirstWithRoomFor32) {
  ExitHandlers handlers{};
  trace.clear();
  EXPECT_EQ(exit_handlers_add(handlers, handler_1), 0);
  EXPECT_EQ(exit_handlers_add(handlers, handler_2), 0);
  EXPECT_EQ(exit_handlers_add(handlers, handler_3), 0);
  exit_handlers_run(handlers);
  EXPECT_EQ(trace, "321");
  EXPECT_EQ(handlers.count, 0u);
  exit_handlers_run(handlers);
  EXPECT_EQ(trace, "321");

  trace.clear();
  EXPECT_EQ(exit_handlers_add(handlers, handler_1), 0);
  for (unsigned i = 1; i < 32; ++i) EXPECT_EQ(exit_handlers_add(handlers, handler_2), 0) << i;
  EXPECT_EQ(exit_handlers_add(handlers, handler_3), -1);
  exit_handlers_run(handlers);
  EXPECT_EQ(trace, std::string(31, '2') + "1");
}

// The program's main routine stand-in: records what it was given.
int main_calls = 0;
std::vector<std::string> main_arguments;
bool main_vector_null = false;
int recording_main(int argc, char** argv) {
  ++main_calls;
  trace += "main ";
  main_vector_null = argv == nullptr;
  main_arguments.clear();
  for (int i = 0; i < argc; ++i) main_arguments.emplace_back(argv[i]);
  if (argv != nullptr) {
    EXPECT_EQ(argv[argc], nullptr);
  }
  return 42;
}

// A heap that counts, and can refuse.
int blocks_taken = 0;
int blocks_given_back = 0;
bool heap_refuses = false;
std::size_t last_size = 0;
void* counting_take(std::size_t size) {
  last_size = size;
  if (heap_refuses) return nullptr;
  ++blocks_taken;
  return ::operator new(size);
}
void counting_give_back(void* block) {
  ++blocks_given_back;
  ::operator delete(block);
}
constexpr ArgumentHeap counting_heap{counting_take, counting_give_back};

const char* line_now = "";
const char* the_line() {
  trace += "line ";
  return line_now;
}

class StartProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    trace.clear();
    main_calls = 0;
    main_arguments.clear();
    main_vector_null = false;
    blocks_taken = blocks_given_back = 0;
    heap_refuses = false;
    line_now = "";
  }
};

TEST_F(StartProgram, InitialisersRunBeforeTheLineIsTakenAndMainRunsOnce) {
  const TableEntry first[] = {nullptr, entry_a, entry_b};
  const TableEntry second[] = {entry_gives_5, nullptr, entry_a};  // results ignored
  const StartTables tables{check_finds_unit, TABLE(first), TABLE(second)};
  line_now = "korvox d \"in put\" out";
  const StartOutcome outcome = start_program(tables, the_line, recording_main, counting_heap);
  EXPECT_TRUE(outcome.main_ran);
  EXPECT_EQ(outcome.status, 42);
  EXPECT_EQ(trace, "check ab5aline main ");
  EXPECT_EQ(main_calls, 1);
  EXPECT_EQ(main_arguments, (Words{"korvox", "d", "in put", "out"}));
  EXPECT_EQ(last_size, split_command_line(line_now, nullptr, nullptr, nullptr));
  EXPECT_EQ(blocks_taken, 1);
  EXPECT_EQ(blocks_given_back, 1);
}

TEST_F(StartProgram, AFailingInitialiserEndsWithMinus3BeforeLaterEntriesAndMain) {
  const TableEntry first[] = {nullptr, entry_a, entry_gives_1, entry_b};
  const TableEntry second[] = {entry_b};
  const StartTables tables{check_finds_unit, TABLE(first), TABLE(second)};
  const StartOutcome outcome = start_program(tables, the_line, recording_main, counting_heap);
  EXPECT_FALSE(outcome.main_ran);
  EXPECT_EQ(outcome.status, -3);
  EXPECT_EQ(trace, "check a1");
  EXPECT_EQ(main_calls, 0);
  EXPECT_EQ(blocks_taken, 0);

  // Any nonzero result stops the start-up, and is not passed on.
  const TableEntry five[] = {entry_gives_5, entry_a};
  trace.clear();
  EXPECT_EQ(start_checks(StartTables{nullptr, TABLE(five), TABLE(second)}), -3);
  EXPECT_EQ(trace, "5");
}

TEST_F(StartProgram, NoFloatingPointUnitEndsWithMinus2BeforeAnyInitialiser) {
  const TableEntry first[] = {entry_a};
  const StartTables tables{check_finds_none, TABLE(first), TABLE(first)};
  const StartOutcome outcome = start_program(tables, the_line, recording_main, counting_heap);
  EXPECT_FALSE(outcome.main_ran);
  EXPECT_EQ(outcome.status, -2);
  EXPECT_EQ(trace, "check ");
  EXPECT_EQ(main_calls, 0);

  // Without a check the tables run at once.
  trace.clear();
  EXPECT_EQ(start_checks(StartTables{nullptr, TABLE(first), TABLE(first)}), 0);
  EXPECT_EQ(trace, "aa");
}

TEST_F(StartProgram, MainGetsNoVectorWhenTheBlockCannotBeHad) {
  const TableEntry first[] = {entry_a};
  const StartTables tables{nullptr, TABLE(first), TABLE(first)};
  line_now = "korvox c in out";
  heap_refuses = true;
  const StartOutcome outcome = start_program(tables, the_line, recording_main, counting_heap);
  EXPECT_TRUE(outcome.main_ran);
  EXPECT_EQ(outcome.status, 42);
  EXPECT_EQ(main_calls, 1);
  EXPECT_TRUE(main_vector_null);
  EXPECT_TRUE(main_arguments.empty());
  EXPECT_EQ(blocks_given_back, 0);
}

TEST_F(StartProgram, AMissingOrEmptyLineGivesMainNoArguments) {
  for (const char* line : {static_cast<const char*>(nullptr), "", " \t "}) {
    main_calls = 0;
    EXPECT_EQ(run_main(line, recording_main, counting_heap), 42);
    EXPECT_EQ(main_calls, 1);
    EXPECT_FALSE(main_vector_null);
    EXPECT_TRUE(main_arguments.empty());
  }
  EXPECT_EQ(blocks_taken, 3);
  EXPECT_EQ(blocks_given_back, 3);
}

TEST(RunExit, HandlersThenTheFirstThenTheSecondTable) {
  ExitHandlers handlers{};
  exit_handlers_add(handlers, handler_1);
  exit_handlers_add(handlers, handler_2);
  const TableEntry first[] = {nullptr, entry_gives_1, entry_a};
  const TableEntry second[] = {entry_b, nullptr};
  trace.clear();
  run_exit(ExitTables{&handlers, TABLE(first), TABLE(second)});
  EXPECT_EQ(trace, "211ab");
  EXPECT_EQ(handlers.count, 0u);
}

// What main finds once the program's own start-up has run: the clock
// counted from the start, the standard streams on their descriptors, broken
// pipes and the file size limit turned into failed writes (the commands
// clean up after those themselves), and the heap. Each lack gives its own
// status.
int program_main(int, char**) {
  if (clock_ms() > 60000) return 11;
  if (stream_write("up\n", 1, 3, stream_standard(1)) != 3) return 12;
  void* block = mem_alloc(64);
  if (block == nullptr) return 13;
  mem_free(block);
  struct sigaction now {};
  if (sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 14;
  if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 15;
  return 7;
}

const char* no_line() { return ""; }

TEST(ProgramTables, BringUpTheServicesMainUses) {
  // In a process of its own, started afresh, so that no other test has
  // brought any service up before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const StartOutcome outcome = start_program(program_start_tables, no_line, program_main, {mem_alloc, mem_free});
        std::exit(outcome.main_ran ? outcome.status : 100);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(program_exit_tables.handlers, &program_exit_handlers);
  EXPECT_EQ(program_exit_handlers.count, 0u);
}

#if defined(__x86_64__) || defined(__i386__)
std::uint16_t control_word() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void load_control_word(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

TEST(FpuCheck, FindsTheUnitAndSetsDoublePrecisionRoundingToNearest) {
  const std::uint16_t before = control_word();
  // Whatever the word was (here: extended precision, rounding up, a trap
  // unmasked), the check starts from an initialised unit.
  load_control_word(static_cast<std::uint16_t>((before & ~0x0F3Fu) | 0x0B3Eu));
  EXPECT_EQ(fpu_check(), 1);
  EXPECT_EQ(control_word(), 0x027F);
  load_control_word(before);
}
#endif

}  // namespace
