// SPDX-License-Identifier: MIT
// The program's main routine: the options, banner, help, argument check and
// dispatch.
#include "io.h"
#include "korvox/depack.h"
#include "options.h"
#include "runtime/runtime.h"
#include "text.h"
#include "tool.h"

#include <cstddef>

namespace {

constexpr std::size_t width = 79;
constexpr char title[] = "Korvo example";
constexpr char notice_about[] = "packs a file into a smaller one and back";
constexpr char notice_version[] = "version " KORVOX_VERSION_STRING;
constexpr char notice_format[] = "packed format: one headerless bit stream, gamma-coded";

constexpr char usage[] =
    "syntax:\n\n"
    "   compress    :  korvox c <file> <packed_file>\n"
    "   decompress  :  korvox d <packed_file> <depacked_file>\n\n";

// The options, in the order --help lists them. A new option is one entry
// here and the code that reads its setting.
constexpr Option options[] = {
    {'z', 'z', "compress", Value::none, nullptr, "pack each FILE to FILE.kvx", false,
     [](Settings& s, std::uint32_t, const char*) { s.mode = Mode::pack; }},
    {'d', 'd', "decompress", Value::none, nullptr, "unpack each FILE.kvx to FILE", false,
     [](Settings& s, std::uint32_t, const char*) { s.mode = Mode::unpack; }},
    {'t', 't', "test", Value::none, nullptr, "check that each FILE is one whole stream", false,
     [](Settings& s, std::uint32_t, const char*) { s.mode = Mode::test; }},
    {0, 0, "include", Value::none, nullptr,
     "write a build include for each packed FILE: its\n"
     "sizes and in-place margin, in FILE.h (or FILE.inc)",
     false, [](Settings& s, std::uint32_t, const char*) { s.mode = Mode::include; }},
    {0, 0, "syntax", Value::text, "S", "with --include: c (the default), ca65 or gas", true,
     [](Settings& s, std::uint32_t, const char* text) { s.syntax_name = text; }},
    {0, 0, "name", Value::text, "NAME", "with --include: the name of its identifiers\n(else made from the file's)", true,
     [](Settings& s, std::uint32_t, const char* text) { s.include_name = text; }},
    {0, 0, "data", Value::none, nullptr, "with --include: the packed bytes as an array too", true,
     [](Settings& s, std::uint32_t, const char*) { s.include_data = true; }},
    {'c', 'c', "stdout", Value::none, nullptr,
     "data to standard output, all text to standard error;\n"
     "c and d then take one path, where - reads standard\n"
     "input (packing reads its whole input first); with -z\n"
     "or -d, the output of every FILE in turn",
     false, [](Settings& s, std::uint32_t, const char*) { s.to_stdout = true; }},
    {'o', 'o', "output", Value::text, "FILE", "with -z or -d: the one output's name", true,
     [](Settings& s, std::uint32_t, const char* text) { s.output_name = text; }},
    {'f', 'f', "force", Value::none, nullptr,
     "with -z or -d: replace existing outputs, and write\n"
     "packed data to a terminal",
     true, [](Settings& s, std::uint32_t, const char*) { s.force = true; }},
    {'k', 'k', "keep", Value::none, nullptr, "keep each input (as without --rm)", true,
     [](Settings& s, std::uint32_t, const char*) { s.remove_input = false; }},
    {0, 0, "rm", Value::none, nullptr, "remove each input once its output is complete and\nchecked", true,
     [](Settings& s, std::uint32_t, const char*) { s.remove_input = true; }},
    {'v', 'v', "verbose", Value::none, nullptr, "with -z, -d or -t: a summary line for each file", true,
     [](Settings& s, std::uint32_t, const char*) { s.verbose = true; }},
    {'n', 'n', "no-clobber", Value::none, nullptr, "never replace an existing output: fail instead", false,
     [](Settings& s, std::uint32_t, const char*) { s.no_clobber = true; }},
    {'q', 'q', "quiet", Value::none, nullptr, "quiet: no banner and no progress lines", false,
     [](Settings& s, std::uint32_t, const char*) { s.quiet = true; }},
    {'T', 'T', "threads", Value::number, "N",
     "pack on N threads (0: on every processor; at most\n"
     "1024) into the same stream as on one; one is the\n"
     "default",
     false, [](Settings& s, std::uint32_t n, const char*) { s.threads = n; }},
    {'1', '9', "best", Value::level, nullptr,
     "pack in the optimal-parse mode: smaller streams\n"
     "for the same depacker, far slower; -1 is its fastest\n"
     "level, -9 (and --best alone) its smallest, --best=N\n"
     "level N; with -T N on N threads, into the same stream",
     false,
     [](Settings& s, std::uint32_t v, const char*) {
       s.best_level = v != 0 ? static_cast<int>(v - '0') : s.best_level != 0 ? s.best_level : 9;
     }},
    {0, 0, "window", Value::number, "N",
     "with the optimal-parse mode: no offset reaches back\n"
     "more than N bytes (256 or more), for a depacker that\n"
     "keeps only the last N bytes of its output",
     false, [](Settings& s, std::uint32_t n, const char*) { s.window = n; }},
    {'h', 'h', "help", Value::none, nullptr, "print this help", false,
     [](Settings& s, std::uint32_t, const char*) { s.request = Request::help; }},
    {'V', 'V', "version", Value::none, nullptr, "print the version", false,
     [](Settings& s, std::uint32_t, const char*) { s.request = Request::version; }},
};

constexpr char help_forms[] =
    "usage: korvox -z|-d|-t [options] [FILE...]\n"
    "       korvox [options] c|d|t <paths>\n\n"
    "   korvox -z FILE...                        pack each FILE to FILE.kvx\n"
    "   korvox -d FILE.kvx...                    unpack each to FILE\n"
    "   korvox -t FILE.kvx...                    check each\n"
    "   korvox --include FILE.kvx...             a C header of each one's sizes\n"
    "   korvox -z < FILE > FILE.kvx              no FILE, or -: standard input\n"
    "                                            to standard output\n\n";

constexpr char help_positional[] =
    "   korvox c <file> <packed_file>            pack a file\n"
    "   korvox d <packed_file> <depacked_file>   unpack a packed file\n"
    "   korvox t <packed_file>                   check that a file is one whole\n"
    "                                            stream; writes nothing\n"
    "   korvox --best c <file> <packed_file>     pack smaller, far slower\n"
    "   korvox -c c <file>                       pack to standard output\n"
    "   korvox -c d <packed_file>                unpack to standard output\n\n"
    "Each FILE keeps its input, and an existing output stays unless -f says\n"
    "otherwise. Options combine (-qc, -9T4); with -z, -d or -t they may follow\n"
    "the files, and -- ends them. The command of the second form is one\n"
    "letter, in either case, after the options:\n\n";

constexpr char help_status[] =
    "\nThe result is 0 on success and 1 on any failure (with -z, -d or -t, once\n"
    "every FILE has been tried); a command line that is none of these forms\n"
    "says what was wrong and prints the usage, and gives 1.\n";

// Where an option's text begins on its --help line: after room for the
// widest spellings, such as "-1 ... -9, --word".
constexpr std::size_t help_column = 22;

// The banner goes through con_printf as its format, so its texts must hold
// no conversion.
constexpr bool plain_text(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text == '%') return false;
  return true;
}
static_assert(plain_text(title) && plain_text(notice_about) && plain_text(notice_version) &&
              plain_text(notice_format));

// How wide add_option_help lays out an option's spellings, indent included.
constexpr std::size_t spelling_width(const Option& o) {
  std::size_t n = 3;
  if (o.letter != 0) n += o.last > o.letter ? 9 : 2;                   // -x, or -x ... -y
  if (o.word != nullptr) n += (o.letter != 0 ? 4 : 2) + length_of(o.word);  // [, ]--word
  if (o.value_name != nullptr) n += 1 + length_of(o.value_name);
  return n;
}

// The help goes through con_printf too. Each option's text is laid out in
// one Lines record, of at most eight lines that stay within the width from
// help_column on, after spellings that leave a space before that column.
constexpr bool plain_options() {
  for (const Option& o : options) {
    if (!plain_text(o.help) || (o.value_name != nullptr && !plain_text(o.value_name))) return false;
    if (spelling_width(o) >= help_column) return false;
    std::size_t line = 0, lines = 1;
    for (const char* c = o.help; *c != '\0'; ++c) {
      line = *c == '\n' ? 0 : line + 1;
      lines += *c == '\n' ? 1 : 0;
      if (help_column + line > width || lines > 8) return false;
    }
  }
  return true;
}
static_assert(plain_text(help_forms) && plain_text(help_positional) && plain_text(help_status) && plain_options());
static_assert(sizeof help_forms < 1024 && sizeof help_positional < 1024 && sizeof help_status < 1024);
static_assert(sizeof title - 1 + 1 + sizeof notice_about - 1 <= width);
static_assert(sizeof notice_version - 1 <= width && sizeof notice_format - 1 <= width);

struct Lines {
  char text[8 * (width + 1) + 1];
  std::size_t length;
};

void add(Lines& lines, char c) { lines.text[lines.length++] = c; }

void add_text(Lines& lines, const char* text) {
  while (*text != '\0') add(lines, *text++);
}

// left, then notice right-aligned so that the line is width characters.
void add_aligned(Lines& lines, const char* left, const char* notice) {
  std::size_t used = 0, notice_length = 0;
  while (left[used] != '\0') ++used;
  while (notice[notice_length] != '\0') ++notice_length;
  add_text(lines, left);
  for (std::size_t i = used + notice_length; i < width; ++i) add(lines, ' ');
  add_text(lines, notice);
  add(lines, '\n');
}

void add_rule(Lines& lines) {
  for (std::size_t i = 0; i < width; ++i) add(lines, '=');
  add(lines, '\n');
}

// The option's spellings, then its text from help_column on, each of its
// further lines indented to that column.
void add_option_help(Lines& lines, const Option& o) {
  const std::size_t start = lines.length;
  add_text(lines, "   ");
  if (o.letter != 0) {
    add(lines, '-');
    add(lines, o.letter);
    if (o.last > o.letter) {
      add_text(lines, " ... -");
      add(lines, o.last);
    }
  }
  if (o.word != nullptr) {
    if (o.letter != 0) add_text(lines, ", ");
    add_text(lines, "--");
    add_text(lines, o.word);
  }
  if (o.value_name != nullptr) {
    add(lines, ' ');
    add_text(lines, o.value_name);
  }
  do add(lines, ' ');
  while (lines.length - start < help_column);
  for (const char* c = o.help; *c != '\0'; ++c) {
    add(lines, *c);
    if (*c == '\n')
      for (std::size_t i = 0; i < help_column; ++i) add(lines, ' ');
  }
  add(lines, '\n');
}

bool print_help() {
  bool printed = con_printf(help_forms) >= 0;
  printed = con_printf(help_positional) >= 0 && printed;
  for (const Option& o : options) {
    Lines lines{};
    add_option_help(lines, o);
    lines.text[lines.length] = '\0';
    printed = con_printf(lines.text) >= 0 && printed;
  }
  return con_printf(help_status) >= 0 && printed;
}

bool print_version() {
  // "korvox ", the library's version and a newline, in one write. The line
  // is con_printf's format, so a '%' could not pass.
  Lines lines{};
  add_text(lines, "korvox ");
  const char* version = korvox_version();
  for (std::size_t i = 0; version[i] != '\0' && i < width; ++i)
    if (version[i] != '%') add(lines, version[i]);
  add(lines, '\n');
  lines.text[lines.length] = '\0';
  return con_printf(lines.text) >= 0;
}

}  // namespace

void print_banner() {
  Lines lines{};
  add_rule(lines);
  add_aligned(lines, title, notice_about);
  add_aligned(lines, "", notice_version);
  add(lines, '\n');
  add_aligned(lines, "", notice_format);
  add_rule(lines);
  add(lines, '\n');
  lines.text[lines.length] = '\0';
  con_printf(lines.text);
}

void print_usage() { con_printf(usage); }

int korvox_main(int argc, char** argv) {
  // The start-up gives a count of 0 and no vector when it could not build one.
  const CommandLine line = parse_command_line(argc, argv, options, sizeof options / sizeof options[0]);
  if (!line.valid) {
    // Whatever the options, a line that is none of the forms gets the text
    // it always got: the banner and the usage, on standard output unless
    // that carries data. What was wrong comes first, on standard error; a
    // line of the old kind, with no options, says nothing more.
    if (line.problem[0] != '\0') print_problem(line.problem);
    if (line.settings.to_stdout) con_to_error();
    print_banner();
    print_usage();
    return 1;
  }
  // Asked for, so a failed write of it is a failure.
  if (line.settings.request == Request::help) return print_help() ? 0 : 1;
  if (line.settings.request == Request::version) return print_version() ? 0 : 1;
  if (line.settings.mode != Mode::none) return run_files(line);

  if (line.settings.to_stdout) con_to_error();
  if (!line.settings.quiet) print_banner();
  // More threads than any machine here could use would only cost memory
  // and time; a count that large is a mistake to report, not to follow.
  if (line.settings.threads > max_threads) {
    con_printf(msg_threads);
    return 1;
  }
  // Asked before anything is read, so that a refusal costs nothing; the
  // commit asks again, in the same step as it puts the file in place.
  if (line.settings.no_clobber && line.output != nullptr && path_exists(line.output) == 1) {
    con_printf(msg_exists);
    return 1;
  }
  switch (line.command) {
    case 'c': return cmd_compress(line.input, line.output, line.settings);
    case 'd': return cmd_decompress(line.input, line.output, line.settings);
    default: return cmd_test(line.input);
  }
}
