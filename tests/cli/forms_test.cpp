// SPDX-License-Identifier: MIT
// The command line's options and the t command from the outside: for each
// form its exact standard output and standard error, its status, and
// what it leaves in its folder.
#include "common/temp_folder.h"
#include "common/stream_builder.h"
#include "korvox/depack.h"
#include "korvox/pack.h"
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace korvox::cli {
namespace {

namespace fs = std::filesystem;
using testing::StreamBuilder;


// Compared byte for byte with what -h and --help print, so a change to the wording, the column
// alignment or the final newline in the program has to be made here as well.
const std::string help =
    "usage: korvox -z|-d|-t [options] [FILE...]\n"
    "       korvox [options] c|d|t <paths>\n"
    "\n"
    "   korvox -z FILE...                        pack each FILE to FILE.kvx\n"
    "   korvox -d FILE.kvx...                    unpack each to FILE\n"
    "   korvox -t FILE.kvx...                    check each\n"
    "   korvox --include FILE.kvx...             a C header of each one's sizes\n"
    "   korvox -z < FILE > FILE.kvx              no FILE, or -: standard input\n"
    "                                            to standard output\n"
    "\n"
    "   korvox c <file> <packed_file>            pack a file\n"
    "   korvox d <packed_file> <depacked_file>   unpack a packed file\n"
    "   korvox t <packed_file>                   check that a file is one whole\n"
    "                                            stream; writes nothing\n"
    "   korvox --best c <file> <packed_file>     pack smaller, far slower\n"
    "   korvox -c c <file>                       pack to standard output\n"
    "   korvox -c d <packed_file>                unpack to standard output\n"
    "\n"
    "Each FILE keeps its input, and an existing output stays unless -f says\n"
    "otherwise. Options combine (-qc, -9T4); with -z, -d or -t they may follow\n"
    "the files, and -- ends them. The command of the second form is one\n"
    "letter, in either case, after the options:\n"
    "\n"
    "   -z, --compress     pack each FILE to FILE.kvx\n"
    "   -d, --decompress   unpack each FILE.kvx to FILE\n"
    "   -t, --test         check that each FILE is one whole stream\n"
    "   --include          write a build include for each packed FILE: its\n"
    "                      sizes and in-place margin, in FILE.h (or FILE.inc)\n"
    "   --syntax S         with --include: c (the default), ca65 or gas\n"
    "   --name NAME        with --include: the name of its identifiers\n"
    "                      (else made from the file's)\n"
    "   --data             with --include: the packed bytes as an array too\n"
    "   -c, --stdout       data to standard output, all text to standard error;\n"
    "                      c and d then take one path, where - reads standard\n"
    "                      input (packing reads its whole input first); with -z\n"
    "                      or -d, the output of every FILE in turn\n"
    "   -o, --output FILE  with -z or -d: the one output's name\n"
    "   -f, --force        with -z or -d: replace existing outputs, and write\n"
    "                      packed data to a terminal\n"
    "   -k, --keep         keep each input (as without --rm)\n"
    "   --rm               remove each input once its output is complete and\n"
    "                      checked\n"
    "   -v, --verbose      with -z, -d or -t: a summary line for each file\n"
    "   -n, --no-clobber   never replace an existing output: fail instead\n"
    "   -q, --quiet        quiet: no banner and no progress lines\n"
    "   -T, --threads N    pack on N threads (0: on every processor; at most\n"
    "                      1024) into the same stream as on one; one is the\n"
    "                      default\n"
    "   -1 ... -9, --best  pack in the optimal-parse mode: smaller streams\n"
    "                      for the same depacker, far slower; -1 is its fastest\n"
    "                      level, -9 (and --best alone) its smallest, --best=N\n"
    "                      level N; with -T N on N threads, into the same stream\n"
    "   --window N         with the optimal-parse mode: no offset reaches back\n"
    "                      more than N bytes (256 or more), for a depacker that\n"
    "                      keeps only the last N bytes of its output\n"
    "   -h, --help         print this help\n"
    "   -V, --version      print the version\n"
    "\n"
    "The result is 0 on success and 1 on any failure (with -z, -d or -t, once\n"
    "every FILE has been tried); a command line that is none of these forms\n"
    "says what was wrong and prints the usage, and gives 1.\n";

// The seconds are the one part of a summary that varies from run to run.
std::string without_seconds(const std::string& text) {
  // Static, so the pattern is built once, on the first call. It wants exactly two decimals: " in
  // 0.03 seconds" becomes " in # seconds", while text without such a phrase passes through
  // unchanged. The expected summaries below therefore carry the "#" already.
  static const std::regex seconds(R"( in \d+\.\d\d seconds)");
  return std::regex_replace(text, seconds, " in # seconds");
}

// The packer run in-process: the stream and the progress lines that
// korvox c prints for it.
struct Packed {
  // The packed bytes. A string serves as a byte container here and may hold zero bytes, so its
  // size counts, not a terminator.
  std::string stream;
  // Every progress step joined into one string, each step opened by a carriage return and none
  // closed by a newline. That is how it sits between the banner and the summary when -q is not
  // given.
  std::string progress;
};

// Packs in-process in the optimal-parse mode and returns the stream that the program's output must
// equal. The level goes both to the work size and to the packer, and the two must agree, since the
// work buffer is sized for that level.
std::string pack_best(const std::string& input, int level) {
  const auto n = static_cast<std::uint32_t>(input.size());
  std::vector<std::uint8_t> out(pack_max_size(n));
  std::vector<std::uint8_t> work(static_cast<std::size_t>(pack_best_work_size(n, level)));
  const int p = pack_buffer_best(reinterpret_cast<const std::uint8_t*>(input.data()), out.data(), n, level,
                                 work.data(), nullptr, nullptr);
  // This expectation does not stop the function, so the next line clamps a negative result to 0.
  // Otherwise the cast to size_t would turn -1 into an enormous length and read far past the
  // buffer.
  EXPECT_GE(p, 0);
  return {reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(std::max(p, 0))};
}

// Runs the default packer with a callback that writes down each progress step as the program would
// print it. The lambda captures nothing, so it can be passed as a plain function pointer, and the
// string it appends to travels through the void pointer argument instead. The multiplication by
// 100 is done in 64 bits, because in 32 bits it would wrap once more than about 42.9 million bytes
// are consumed.
Packed pack(const std::string& input) {
  const auto n = static_cast<std::uint32_t>(input.size());
  std::vector<std::uint8_t> out(pack_max_size(n));
  std::vector<std::uint8_t> work(pack_work_size(n));
  Packed result;
  const int p = pack_buffer(
      reinterpret_cast<const std::uint8_t*>(input.data()), out.data(), n, work.data(),
      [](std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument) {
        *static_cast<std::string*>(argument) += "\rcompressed " + std::to_string(consumed) + " -> " +
                                                std::to_string(produced) + " bytes (" +
                                                std::to_string(std::uint64_t{consumed} * 100 / total) + "% done)";
        return 1;
      },
      &result.progress);
  EXPECT_GE(p, 0);
  result.stream.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(std::max(p, 0)));
  return result;
}

// The leading carriage return makes the summary overwrite the last progress line on a terminal.
// The percentage is the packed size over the input size, truncated: 5000 bytes packed to 333 give
// 33300 / 5000 = 6. Empty input would divide by zero, so it shows 0% instead; the run that packs
// an empty standard input relies on this.
std::string compress_summary(std::size_t n, std::size_t p) {
  return "\rcompressed " + std::to_string(n) + " -> " + std::to_string(p) + " bytes (" +
         std::to_string(n == 0 ? 0 : p * 100 / n) + "%) in # seconds\n";
}
// The packed size comes first here, the reverse of compress_summary, because the line shows input
// before output. It has neither a carriage return nor a percentage.
std::string decompress_summary(std::size_t p, std::size_t n) {
  return "decompressed " + std::to_string(p) + " -> " + std::to_string(n) + " bytes in # seconds\n";
}
// The line of t for a stream: its length, what it unpacks to and the
// in-place margin, as the reference depacker counts them.
std::string tested(const std::string& stream) {
  // Only the length and the margin are taken from the measurement, so a call makes sense only for
  // a stream that is whole. The damaged and overlong ones are checked against fixed messages
  // instead.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
  const DepackResult m = depack_measure(bytes, static_cast<std::uint32_t>(stream.size()), 0xFFFFFFFEu);
  return "tested " + std::to_string(stream.size()) + " -> " + std::to_string(m.length) + " bytes, in-place margin " +
         std::to_string(m.in_place_margin) + "\n";
}

// The optimal-parse mode with a cap on its offsets, in-process.
std::string pack_best_window(const std::string& input, int level, std::uint32_t window) {
  // Like pack_best, but the window also enters the work size, so level and window must be the same
  // in both calls.
  const auto n = static_cast<std::uint32_t>(input.size());
  std::vector<std::uint8_t> out(pack_max_size(n));
  std::vector<std::uint8_t> work(static_cast<std::size_t>(pack_best_window_work_size(n, level, window)));
  const int r = pack_buffer_best_window(reinterpret_cast<const std::uint8_t*>(input.data()), out.data(), n, level,
                                        window, work.data(), nullptr, nullptr);
  // A result of zero or less yields an empty string and reports nothing here. The failure then
  // surfaces as a mismatch when the program's stream is compared with it.
  return r > 0 ? std::string(out.begin(), out.begin() + r) : std::string();
}

// a as a percentage of b, truncated, as the summary lines show it.
std::string percent(std::size_t a, std::size_t b) { return std::to_string(b == 0 ? a * 100 : a * 100 / b); }

// Puts each argument in brackets for failure messages, so that -q -T 3 reads [-q][-T][3] and an
// argument that is empty or holds spaces stays recognisable.
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

// Gives each test a temporary folder of its own and the helpers that fill it, run the program in
// it and read it back. The leading :: is needed because korvox::testing would otherwise be found
// in place of GoogleTest's namespace.
class FormsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. That matters because lay_out deletes
  // whatever it finds in dir_, so no test may go on without a folder of its own.
  void SetUp() override {
    runner_ = runner_from_environment("KORVOX_CLI_PROGRAM", KORVOX_BIN);
    dir_ = korvox::testing::make_temp_folder("korvox-forms");
    ASSERT_FALSE(dir_.empty());
  }
  // GoogleTest calls this after a failed assertion too, so a broken test does not leave its folder
  // behind.
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }

  // Runs the program with the test's folder as its working directory, which is why the tests can
  // name files without a path. The method shares its name with the namespace, but a name before ::
  // is looked up among namespaces and types only, so korvox::testing still works inside the class.
  RunResult korvox(const std::vector<std::string>& args, const Plumbing& plumbing = {}) const {
    RunResult r = run_program(runner_, dir_.string(), args, {}, plumbing);
    // Checked apart from the status and without stopping, so that a crash is named as one while
    // the caller's own comparisons still run.
    EXPECT_EQ(r.signal, 0) << shown(args) << " ended by signal " << r.signal;
    // Both streams are normalised, because the summary goes to standard output in the plain forms
    // and to standard error with -c.
    r.out = without_seconds(r.out);
    r.err = without_seconds(r.err);
    return r;
  }

  // The banner as this program prints it: what comes before the usage of
  // a run with no arguments. Its shape is the other suite's concern.
  std::string banner() const {
    // Goes to run_program directly, since the expected result is a failure with the usage text at
    // the end of standard output.
    const RunResult r = run_program(runner_, dir_.string(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_GT(r.out.size(), usage.size());
    // The min keeps the unsigned subtraction from wrapping when the output is shorter than the
    // usage: with 10 characters printed, the start is 10 - 10 = 0. The comparison then fails
    // cleanly where substr would have thrown.
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), usage.size())), usage);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix of 79 equals signs.
    EXPECT_EQ(r.out.rfind(std::string(79, '='), 0), 0u) << r.out;
    return r.out.substr(0, r.out.size() - std::min(r.out.size(), usage.size()));
  }

  // Binary mode keeps newlines and packed bytes as they are on every platform. An existing file is
  // replaced, and the temporary stream closes at the end of the statement, so the file is complete
  // before any program run that follows.
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Every file in the folder with its contents.
  std::map<std::string, std::string> files() const {
    // The keys are bare file names, to match the names used in the forms. It looks at the top
    // level only and reads each entry as a file, so it suits folders without subfolders.
    std::map<std::string, std::string> all;
    for (const auto& e : fs::directory_iterator(dir_)) all[e.path().filename().string()] = slurp(e.path());
    return all;
  }
  // Empties the folder before filling it, so nothing that an earlier run wrote, replaced or
  // removed can affect the next one.
  void lay_out(const std::map<std::string, std::string>& wanted) const {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    for (const auto& [name, bytes] : wanted) put(name, bytes);
  }

  // Besides how to start the program, it tells through its windows flag whether that is a Windows
  // program, which changes what some tests can expect or whether they run.
  Runner runner_;
  fs::path dir_;
};

// Builds the inputs and the streams expected for them, then runs each command line in a table
// against the same starting folder. The expected streams come from the packer in-process, so the
// table holds no stored packed bytes.
TEST_F(FormsTest, EachFormGivesItsTextStatusAndFiles) {
  std::string text;
  // The number repeats after 40 lines, so later lines copy earlier ones and the packer has long
  // matches to find.
  for (int i = 0; i < 150; ++i) text += "line " + std::to_string(i % 40) + " of the forms, again and again\n";
  const Packed packed = pack(text);
  const std::string& p = packed.stream;
  ASSERT_GT(p.size(), 2u);
  // One byte short of a whole stream, for the messages about damaged or truncated data. The
  // assertion above makes sure that something is left after the cut.
  const std::string bad = p.substr(0, p.size() - 1);
  // Several of the optimal-parse mode's chunks, which threads share out.
  std::string long_text;
  // 7919 leaves 1919 modulo 2000 and shares no factor with 2000, so the numbers run 0, 1919, 1838
  // and so on through all 2000 values before any repeats. Some five thousand lines are needed, so
  // the product stays far below the limit of an int.
  for (int i = 0; long_text.size() < 100000; ++i) long_text += "entry " + std::to_string(i * 7919 % 2000) + " of many\n";
  // 1 + 2^31 + (2^31 - 2) bytes: one more than a result can express.
  const std::string huge =
      StreamBuilder('A').near_long_match(1, 0x80000000u, false).near_long_match(1, 0x7FFFFFFEu, true).end().text();
  // The state before every run. The file named - holds a valid stream, which shows whether a form
  // takes - as a file name or as standard input. two.kvx and tail.kvx both continue after a whole
  // stream, and huge.kvx, though itself small, stands for 4294967295 unpacked bytes. long has no
  // long.kvx beside it, so -z can write one, while in.kvx is in the way of packing in.
  const std::map<std::string, std::string> folder = {
      {"in", text},        {"in.kvx", p},     {"bad.kvx", bad},        {"empty", ""},
      {"two.kvx", p + p},  {"tail.kvx", p + "x"}, {"huge.kvx", huge},  {"-", p},
      {"exists", "kept"},  {"long", long_text},
  };
  const std::string b = banner();
  const std::string sum_c = compress_summary(text.size(), p.size());
  const std::string sum_d = decompress_summary(p.size(), text.size());
  // The verbose lines of the file form reuse this text through substr(7, size - 8): that drops the
  // 7 characters of "tested " and the final newline, and ", OK" is added after it.
  const std::string sum_t = tested(p);
  const std::string version = std::string("korvox ") + KORVOX_VERSION_STRING + "\n";
  const std::string best1 = pack_best(text, 1), best9 = pack_best(text, 9);
  const std::string long2 = pack_best(long_text, 2), long9 = pack_best(long_text, 9);
  // In the file form these streams are whole files, and with -zc in long the two packed streams
  // follow each other on standard output with nothing between them.
  const std::string long_p = pack(long_text).stream;
  const std::string long9w = pack_best_window(long_text, 9, 256);
  // The system's words for a file that is not there: learned from the run
  // itself on Windows, whose words differ with its language.
  std::string no_such = "No such file or directory";
  // The folder is still empty at this point, so missing cannot exist. The fixed start of the
  // message is checked before it is cut off, and the 1 subtracted is the newline: a message of 43
  // characters with the head's 17 leaves 43 - 17 - 1 = 25 characters of system text.
  if (runner_.windows) {
    const RunResult r = korvox({"-t", "missing"});
    const std::string head = "korvox: missing: ";
    ASSERT_EQ(r.err.substr(0, head.size()), head);
    no_such = r.err.substr(head.size(), r.err.size() - head.size() - 1);
  }

  // One command line and all it may do. Rows fill the members in this order and may stop early, as
  // the last three have defaults; a row that removes files but reads no input has to write {} in
  // the place of input.
  struct Form {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    // Complete contents by name. A file that is replaced with identical bytes can be listed too,
    // as for -zf in.
    std::map<std::string, std::string> written = {};  // files the run adds or replaces
    // Optional, because empty input differs from none: packing an empty standard input is a case
    // of its own, with an empty stream and a summary of 0 -> 0 bytes.
    std::optional<std::string> input = {};             // fed to standard input
    // Applied after written; the inputs that --rm deletes go here.
    std::vector<std::string> removed = {};             // files the run removes
  };
  // The rows do not depend on each other's order. Some pairs look alike but differ on purpose: t
  // refuses two.kvx, while -c d unpacks its first stream, succeeds and counts the whole file as
  // packed size. Positional t calls an empty file damaged, while -t accepts it. Where -n and -f
  // meet, -n wins, and --rm wins over an earlier -k.
  const std::vector<Form> forms = {
      // Help and version: standard output only, and no banner.
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"-q", "-V"}, 0, version, ""},

      // t checks, prints the sizes and writes nothing; "-" is a file name.
      {{"t", "in.kvx"}, 0, b + sum_t, ""},
      {{"T", "-"}, 0, b + sum_t, ""},
      {{"-q", "t", "in.kvx"}, 0, sum_t, ""},
      {{"-n", "-q", "t", "in.kvx"}, 0, sum_t, ""},
      {{"-q", "t", "bad.kvx"}, 1, msg_damaged, ""},
      {{"-q", "t", "empty"}, 1, msg_damaged, ""},
      {{"t", "two.kvx"}, 1, b + msg_after_end, ""},
      {{"-q", "t", "tail.kvx"}, 1, msg_after_end, ""},
      {{"-q", "t", "huge.kvx"}, 1, msg_too_big, ""},
      {{"-q", "t", "missing"}, 1, msg_open, ""},

      // -q: the summary or the message alone.
      {{"-q", "c", "in", "out.kvx"}, 0, sum_c, "", {{"out.kvx", p}}},
      {{"-q", "d", "in.kvx", "out"}, 0, sum_d, "", {{"out", text}}},
      {{"-q", "d", "-", "out"}, 0, sum_d, "", {{"out", text}}},
      {{"-q", "d", "in.kvx", "-"}, 0, sum_d, "", {{"-", text}}},
      {{"-q", "c", "missing", "out"}, 1, msg_open, ""},
      {{"-q", "d", "bad.kvx", "out"}, 1, msg_damaged, ""},

      // -c: the data alone on standard output, every text on standard error.
      {{"-c", "c", "in"}, 0, p, b + packed.progress + sum_c},
      {{"-c", "d", "in.kvx"}, 0, text, b + sum_d},
      {{"-c", "D", "-"}, 0, text, b + sum_d, {}, p},
      {{"-q", "-c", "c", "-"}, 0, p, sum_c, {}, text},
      {{"-c", "-q", "d", "-"}, 0, text, sum_d, {}, p},
      {{"-c", "-q", "d", "-"}, 1, "", msg_damaged, {}, bad},
      {{"-c", "-q", "c", "-"}, 0, "", compress_summary(0, 0), {}, ""},
      {{"-c", "-q", "d", "missing"}, 1, "", msg_open},
      {{"-c", "-q", "d", "two.kvx"}, 0, text, decompress_summary(2 * p.size(), text.size())},
      {{"-n", "-c", "-q", "c", "in"}, 0, p, sum_c},

      // -T: the same stream on any number of threads; --best and its levels:
      // the optimal-parse mode, the same lines.
      {{"-q", "-T", "3", "c", "in", "out.kvx"}, 0, sum_c, "", {{"out.kvx", p}}},
      {{"-T0", "-q", "c", "in", "out.kvx"}, 0, sum_c, "", {{"out.kvx", p}}},
      {{"-q", "-T", "2", "d", "in.kvx", "out"}, 0, sum_d, "", {{"out", text}}},
      {{"-q", "--best", "c", "in", "out.kvx"}, 0, compress_summary(text.size(), best9.size()), "",
       {{"out.kvx", best9}}},
      {{"-q", "-1", "c", "in", "out.kvx"}, 0, compress_summary(text.size(), best1.size()), "", {{"out.kvx", best1}}},
      {{"-q", "-1", "--best", "-T", "4", "c", "in", "out.kvx"}, 0, compress_summary(text.size(), best1.size()), "",
       {{"out.kvx", best1}}},
      {{"-q", "-c", "-9", "c", "in"}, 0, best9, compress_summary(text.size(), best9.size())},
      {{"-q", "-T", "4", "--best", "c", "in", "out.kvx"}, 0, compress_summary(text.size(), best9.size()), "",
       {{"out.kvx", best9}}},
      {{"-q", "-T", "4", "--best", "c", "long", "out.kvx"}, 0, compress_summary(long_text.size(), long9.size()), "",
       {{"out.kvx", long9}}},
      {{"-q", "-T0", "-2", "c", "long", "out.kvx"}, 0, compress_summary(long_text.size(), long2.size()), "",
       {{"out.kvx", long2}}},
      {{"-T", "c", "in", "out"}, 1, b + usage, "korvox: -T needs a number, not 'c'\n"},
      {{"-0", "c", "in", "out"}, 1, b + usage, "korvox: unknown option -0\n"},
      {{"-q", "-T", "1025", "c", "in", "out"}, 1, msg_threads, ""},
      // Options as the common compressors spell them.
      {{"--quiet", "c", "in", "out.kvx"}, 0, sum_c, "", {{"out.kvx", p}}},
      {{"-qc", "c", "in"}, 0, p, sum_c},
      {{"-qT4", "--no-clobber", "c", "in", "new.kvx"}, 0, sum_c, "", {{"new.kvx", p}}},
      {{"--quiet", "--stdout", "--threads=2", "c", "in"}, 0, p, sum_c},
      {{"-q", "--best=9", "c", "in", "out.kvx"}, 0, compress_summary(text.size(), best9.size()), "",
       {{"out.kvx", best9}}},
      {{"--", "c", "in", "out.kvx"}, 0, b + packed.progress + sum_c, "", {{"out.kvx", p}}},

      // -n: an existing output is refused and kept; a new one is written.
      {{"-n", "-q", "c", "in", "exists"}, 1, msg_exists, ""},
      {{"-n", "d", "in.kvx", "exists"}, 1, b + msg_exists, ""},
      {{"-n", "-q", "d", "in.kvx", "-"}, 1, msg_exists, ""},
      {{"-n", "-q", "c", "in", "new.kvx"}, 0, sum_c, "", {{"new.kvx", p}}},

      // None of the forms: the banner and the usage, on standard output
      // unless it carries data, and what was wrong first, on standard
      // error. A line of words alone gets the usage alone, as it always did.
      {{"t"}, 1, b + usage, ""},
      {{"t", "in.kvx", "out"}, 1, b + usage, ""},
      {{"-", "c", "in", "out"}, 1, b + usage, ""},
      {{"-c", "c", "in", "out"}, 1, "", "korvox: with -c, c takes one path (- for standard input)\n" + b + usage},
      {{"-c", "c"}, 1, "", "korvox: with -c, c takes one path (- for standard input)\n" + b + usage},
      {{"-c", "t", "in.kvx"}, 1, "", "korvox: t writes nothing, so it takes no -c\n" + b + usage},
      {{"-q"}, 1, b + usage, "korvox: no command: give c, d or t, or -z, -d or -t\n"},
      {{"-q", "x", "in", "out"}, 1, b + usage, "korvox: 'x' is not a command (c, d or t)\n"},
      {{"-x", "c", "in", "out"}, 1, b + usage, "korvox: unknown option -x\n"},
      {{"--best=0", "c", "in", "out"}, 1, b + usage, "korvox: --best takes a level from 1 to 9\n"},
      {{"c", "in", "out", "-q"}, 1, b + usage, "korvox: options come before the command: -q\n"},
      {{"-q", "c", "in"}, 1, b + usage, "korvox: c needs two paths: the input and the output\n"},
      {{"--help", "c", "in", "out"}, 1, b + usage, "korvox: --help takes no command\n"},
      {{"-V", "x"}, 1, b + usage, "korvox: --version takes nothing else\n"},
      {{"-f", "c", "in", "out"}, 1, b + usage, "korvox: -f works only with -z, -d, -t or --include\n"},
      {{"in"}, 1, b + usage, "korvox: 'in' is not a command: did you mean korvox -z FILE?\n"},
      {{"-zo", "out", "in", "long"}, 1, b + usage,
       "korvox: -o names one output, but more than one FILE is given\n"},

      // The file form: FILE to FILE.kvx and back, inputs kept, outputs
      // never replaced without -f; every text on standard error, one line
      // for each file that fails, and the other files done all the same.
      {{"-z", "long"}, 0, "", "", {{"long.kvx", long_p}}},
      {{"long", "-z"}, 0, "", "", {{"long.kvx", long_p}}},
      {{"--compress", "-T4", "long"}, 0, "", "", {{"long.kvx", long_p}}},
      {{"-z9", "long"}, 0, "", "", {{"long.kvx", long9}}},
      {{"-z", "--best=2", "long"}, 0, "", "", {{"long.kvx", long2}}},
      {{"-z9", "--window=256", "long"}, 0, "", "", {{"long.kvx", long9w}}},
      {{"-q", "--window", "256", "-9", "c", "long", "out.kvx"}, 0,
       compress_summary(long_text.size(), long9w.size()), "", {{"out.kvx", long9w}}},
      {{"-z", "--window=4096", "long"}, 1, b + usage,
       "korvox: --window caps the optimal-parse mode's offsets: give --best or -1 ... -9 with it\n"},
      {{"-q", "-9", "--window=255", "c", "in", "out"}, 1, b + usage, "korvox: --window takes 256 bytes or more\n"},
      {{"-zk", "--rm", "long"}, 0, "", "", {{"long.kvx", long_p}}, {}, {"long"}},
      {{"-zv", "long"}, 0, "", "long: " + percent(long_p.size(), long_text.size()) + "% (" +
                               std::to_string(long_text.size()) + " -> " + std::to_string(long_p.size()) +
                               " bytes) -> long.kvx\n", {{"long.kvx", long_p}}},
      {{"-z", "in", "long"}, 1, "", "korvox: in.kvx: already exists; not overwritten\n", {{"long.kvx", long_p}}},
      {{"-zf", "in"}, 0, "", "", {{"in.kvx", p}}},
      {{"--compress", "--force", "--keep", "in"}, 0, "", "", {{"in.kvx", p}}},
      {{"--compress", "--stdout", "--quiet", "--threads", "3", "in"}, 0, p, ""},
      {{"--test", "--verbose", "in.kvx"}, 0, "", "in.kvx: " + sum_t.substr(7, sum_t.size() - 8) + ", OK\n"},
      {{"-z", "--no-clobber", "--force", "in"}, 1, "", "korvox: in.kvx: already exists; not overwritten\n"},
      {{"-z", "in.kvx"}, 1, "", "korvox: in.kvx: already has the .kvx suffix -- unchanged\n"},
      {{"-z", "-o", "out", "in"}, 0, "", "", {{"out", p}}},
      {{"-zc", "in", "long"}, 0, p + long_p, ""},
      {{"-z"}, 0, p, "", {}, text},
      {{"-z", "-"}, 0, p, "", {}, text},
      {{"-z", "empty"}, 0, "", "", {{"empty.kvx", ""}}},
      {{"-z", "-T", "1025", "long"}, 1, "", "korvox: too many threads: -T takes 0 to 1024\n"},
      {{"-z", "missing"}, 1, "", "korvox: missing: " + no_such + "\n"},
      {{"-d", "in.kvx"}, 1, "", "korvox: in: already exists; not overwritten\n"},
      {{"-df", "in.kvx"}, 0, "", "", {{"in", text}}},
      {{"-d", "-o", "out", "in.kvx"}, 0, "", "", {{"out", text}}},
      {{"--decompress", "--output=out", "--rm", "in.kvx"}, 0, "", "", {{"out", text}}, {}, {"in.kvx"}},
      {{"-dv", "-o", "out", "in.kvx"}, 0, "",
       "in.kvx: " + std::to_string(p.size()) + " -> " + std::to_string(text.size()) + " bytes -> out\n",
       {{"out", text}}},
      {{"-dc", "in.kvx", "in.kvx"}, 0, text + text, ""},
      {{"-d"}, 0, text, "", {}, p},
      {{"-d", "long"}, 1, "", "korvox: long: unknown suffix -- ignored (-o or -c says where the output goes)\n"},
      {{"-d", "bad.kvx", "huge.kvx", "-o", "out"}, 1, b + usage,
       "korvox: -o names one output, but more than one FILE is given\n"},
      {{"-dc", "bad.kvx", "in.kvx"}, 1, text, "korvox: bad.kvx: packed data is damaged or truncated\n"},
      {{"-dc", "huge.kvx"}, 1, "", "korvox: huge.kvx: packed data unpacks to more than 4 GiB\n"},
      {{"-d", "-o", "back", "empty"}, 0, "", "", {{"back", ""}}},
      {{"-t", "in.kvx", "empty"}, 0, "", ""},
      {{"-tv", "in.kvx"}, 0, "", "in.kvx: " + sum_t.substr(7, sum_t.size() - 8) + ", OK\n"},
      {{"-t", "two.kvx", "tail.kvx", "bad.kvx", "in.kvx"}, 1, "",
       "korvox: two.kvx: data after the end of the packed stream\n"
       "korvox: tail.kvx: data after the end of the packed stream\n"
       "korvox: bad.kvx: packed data is damaged or truncated\n"},
      {{"-t", "-c", "in.kvx"}, 1, "", "korvox: -t writes nothing, so it takes no -c\n" + b + usage},
      // The build include (what it holds is checked where it is built).
      {{"--include", "bad.kvx", "two.kvx"}, 1, "",
       "korvox: bad.kvx: packed data is damaged or truncated\n"
       "korvox: two.kvx: data after the end of the packed stream\n"},
      {{"--include", "--syntax=z80", "in.kvx"}, 1, "", "korvox: --syntax takes c, ca65 or gas\n"},
      {{"--data", "c", "in", "out"}, 1, b + usage, "korvox: --data works only with -z, -d, -t or --include\n"},
  };
  for (const Form& f : forms) {
    lay_out(folder);
    Plumbing plumbing;
    // The plumbing only points at the row's string, which outlives the run because the table does.
    if (f.input) plumbing.input = &*f.input;
    const RunResult r = korvox(f.args, plumbing);
    EXPECT_EQ(r.status, f.status) << shown(f.args);
    // Compared through EXPECT_TRUE so that a failure prints what the program wrote once, not both
    // sides of an output that can be 100,000 bytes long.
    EXPECT_TRUE(r.out == f.out) << shown(f.args) << " printed\n" << r.out;
    EXPECT_EQ(r.err, f.err) << shown(f.args);
    // The expected folder is the starting one with the row's changes applied. Comparing it whole
    // also catches a stray partial output after a failure, a changed input or one deleted without
    // --rm.
    std::map<std::string, std::string> after = folder;
    for (const auto& [name, bytes] : f.written) after[name] = bytes;
    for (const std::string& name : f.removed) after.erase(name);
    EXPECT_TRUE(files() == after) << shown(f.args) << " left other files than it should";
  }
}

// Checks that -n counts a folder and a dangling link as existing outputs, not just regular files.
TEST_F(FormsTest, NoClobberRefusesAnythingAtTheOutputPath) {
  put("in", std::string(500, 'n'));
  fs::create_directory(dir_ / "folder");
  std::vector<std::string> taken = {"folder"};
  // A link that leads nowhere: writing through it would make a file at its
  // target. Windows programs see links of their own kind only.
  if (!runner_.windows) {
    // A check that follows links would find nothing at this path, since the target does not exist,
    // and would let the write go ahead. The refusal has to come from looking at the link itself.
    fs::create_symlink("nowhere", dir_ / "link");
    taken.push_back("link");
  }
  for (const std::string& out : taken) {
    const RunResult r = korvox({"-n", "-q", "c", "in", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.out, msg_exists) << out;
  }
  // The message alone would not show that nothing was written, so the link's target must still be
  // absent and the folder still empty.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

// Sends the same data through packing, packing on threads, unpacking and t, comparing each result
// with the in-process packer.
TEST_F(FormsTest, LargeDataRoundTripsThroughPipesWithOneLineOfText) {
  // 2.5 MB, far past a pipe's buffer and the first block read: runs of a
  // byte with a little noise in each, so that packing takes many progress
  // steps and little time.
  std::mt19937 random(14);
  // Each round adds a run of 1000 to 3999 equal bytes and then 8 random ones, so the size passes
  // 2500000 by at most 4006 bytes. The expected results are computed from the data itself, so no
  // particular byte values matter.
  std::string data;
  while (data.size() < 2500000) {
    data.append(1000 + random() % 3000, static_cast<char>(random()));
    for (int i = 0; i < 8; ++i) data += static_cast<char>(random());
  }
  const Packed packed = pack(data);
  // Each progress step begins with one carriage return, so this counts steps. Without many of
  // them, the check below that -q leaves only the summary would prove little.
  ASSERT_GT(std::count(packed.progress.begin(), packed.progress.end(), '\r'), 10);

  // Standard input is fed from memory and standard output carries only data, so the one line of
  // text has to appear on standard error.
  RunResult r = korvox({"-q", "-c", "c", "-"}, {&data, ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == packed.stream) << "the packed data on standard output differs";
  EXPECT_EQ(r.err, compress_summary(data.size(), packed.stream.size()));
  // The program's own threads, on the platform it runs on, give the same.
  r = korvox({"-q", "-T", "4", "-c", "c", "-"}, {&data, ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == packed.stream) << "the packed data on four threads differs";

  // Unpacks the in-process stream and not the previous output, so a fault in packing does not show
  // up here as a second one in unpacking.
  r = korvox({"-q", "-c", "d", "-"}, {&packed.stream, ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == data) << "the unpacked data on standard output differs";
  EXPECT_EQ(r.err, decompress_summary(packed.stream.size(), data.size()));

  // The positional t takes - as a file name, so the stream must be put in a file first.
  put("data.kvx", packed.stream);
  r = korvox({"-q", "t", "data.kvx"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tested(packed.stream));
}

// Packed data on a terminal helps nobody: the file form refuses it unless
// forced; unpacked data and the positional -c form go there as asked.
TEST_F(FormsTest, PackedDataIsNotWrittenToATerminal) {
  if (runner_.windows) GTEST_SKIP() << "the terminal here is a POSIX pseudo-terminal";
  // O_NOCTTY keeps this from becoming the controlling terminal of the test process.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Both this and unlockpt must succeed before the other end of the pair can be opened by name.
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied at
  // once.
  const std::string screen = ptsname(terminal);
  // Nothing reads the terminal's other end, so the output must stay small enough for its buffer; a
  // large one could block the program. These 27 characters are far below that.
  const std::string text = "a short line for a terminal";
  put("in", text);
  put("in.kvx", pack(text).stream);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The first two rows refuse packed data from standard input and from a file, the third forces
  // it, and the last shows that unpacked data needs no force.
  const Case cases[] = {
      {{"-z", "-"}, 1, "korvox: packed data is not written to a terminal (-f to force)\n"},
      {{"-zc", "in"}, 1, "korvox: packed data is not written to a terminal (-f to force)\n"},
      {{"-zcf", "in"}, 0, ""},
      {{"-dc", "in.kvx"}, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string input = text;
    // The program's standard output is opened on the terminal by name, so only its status and
    // standard error are compared.
    const RunResult r = korvox(c.args, {&input, screen});
    EXPECT_EQ(r.status, c.status) << shown(c.args);
    EXPECT_EQ(r.err, c.err) << shown(c.args);
  }
  // Closed only after the last run, since the programs need the pair's other end open to write to
  // the terminal.
  close(terminal);
}

// Every write to /dev/full fails for lack of space, which makes a full disk easy to reproduce.
// Both directions must turn that into status 1 and a message on standard error, even when the
// output is short and may not leave a buffer until the end.
TEST_F(FormsTest, FailedWriteToStandardOutputFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::string text(4000, 'f');
  const Packed packed = pack(text);
  put("in", text);
  put("in.kvx", packed.stream);
  // The vector type is spelled out in both elements because the type of a list of bare nested
  // braces could not be deduced in a range-based for.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "-c", "c", "in"}, std::vector<std::string>{"-q", "-c", "d", "in.kvx"}}) {
    const RunResult r = korvox(args, {nullptr, "/dev/full"});
    EXPECT_EQ(r.status, 1) << shown(args);
    EXPECT_EQ(r.err, msg_write) << shown(args);
  }
}

TEST_F(FormsTest, EveryGoldenStreamTestsWhole) {
  // The manifest gives each stream's unpacked size, also for the one whose
  // input is not stored.
  const fs::path streams = golden_dir() / "packed";
  // Opening a file that does not exist only leaves the stream in a failed state, which the
  // condition below turns into a skip.
  std::ifstream manifest(golden_dir() / "MANIFEST");
  if (!korvox::testing::golden_present() || !manifest) GTEST_SKIP() << "no golden manifest in " << golden_dir();
  int checked = 0;
  for (std::string line; std::getline(manifest, line);) {
    // Blank lines and lines that start with # carry no stream.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::uint64_t n = 0, p = 0;
    // Name, unpacked size and packed size, in that order; whatever follows on the line is ignored.
    // A malformed line ends the test instead of being passed over.
    ASSERT_TRUE(fields >> name >> n >> p) << line;
    const RunResult r = korvox({"-q", "t", (streams / (name + ".kvx")).string()});
    EXPECT_EQ(r.status, 0) << name;
    const std::string stream = slurp(streams / (name + ".kvx"));
    // Ties the stored file to the manifest, so a stream cut short or replaced is reported as such.
    EXPECT_EQ(stream.size(), p) << name;
    EXPECT_EQ(r.out, tested(stream)) << name;
    // The line before compares the program with a measurement of the same stream. The size from
    // the manifest does not come from that measurement, so it also catches an error the two would
    // share.
    EXPECT_NE(r.out.find(" -> " + std::to_string(n) + " bytes"), std::string::npos) << name;
    ++checked;
  }
  // A manifest with nothing but comments would otherwise pass without testing a single stream.
  EXPECT_GT(checked, 0);
  // A byte or a whole stream after the end marker, after the shortest
  // stream, one of many tokens and one of few long ones.
  for (const char* name : {"tiny-1.bin", "alice29.txt", "zeros-20000000"}) {
    const std::string whole = slurp(streams / (std::string(name) + ".kvx"));
    // With an empty string here, the joined file would hold only what was meant to come after a
    // stream.
    ASSERT_FALSE(whole.empty()) << name;
    // The count and character form gives a string of one zero byte, where the literal "\0" would
    // have given an empty one.
    for (const std::string& after : {std::string(1, '\0'), whole}) {
      put("joined.kvx", whole + after);
      const RunResult r = korvox({"-q", "t", "joined.kvx"});
      EXPECT_EQ(r.status, 1) << name << " + " << after.size();
      EXPECT_EQ(r.out, msg_after_end) << name << " + " << after.size();
    }
  }
}

}  // namespace
}  // namespace korvox::cli
