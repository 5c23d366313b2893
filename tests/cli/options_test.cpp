// SPDX-License-Identifier: MIT
// The option table's walk with entries of every kind: a row of letters
// (-1 ... -9) with a word beside it, options that take a number and a
// file name, a mode that makes the file form, one that only the file form
// takes. Adding such an option must need nothing but its entry.
#include "tool/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What the entries were given, in order: (entry, value).
std::vector<std::pair<char, std::uint32_t>> applied;
std::string output;

constexpr Option table[] = {
    {'q', 'q', "quiet", Value::none, nullptr, "", false, [](Settings& s, std::uint32_t, const char*) { s.quiet = true; }},
    {'c', 'c', "stdout", Value::none, nullptr, "", false,
     [](Settings& s, std::uint32_t, const char*) { s.to_stdout = true; }},
    {'1', '9', "best", Value::level, nullptr, "", false,
     [](Settings&, std::uint32_t v, const char*) { applied.emplace_back('L', v); }},
    {'T', 'T', "threads", Value::number, "N", "", false,
     [](Settings&, std::uint32_t v, const char*) { applied.emplace_back('T', v); }},
    {'z', 'z', "compress", Value::none, nullptr, "", false,
     [](Settings& s, std::uint32_t, const char*) { s.mode = Mode::pack; }},
    {'o', 'o', "output", Value::text, "FILE", "", true,
     [](Settings& s, std::uint32_t, const char* text) {
       s.output_name = text;
       output = text;
     }},
    {'f', 'f', "force", Value::none, nullptr, "", true, [](Settings& s, std::uint32_t, const char*) { s.force = true; }},
};

struct Case {
  std::vector<std::string> args;
  bool valid;
  std::vector<std::pair<char, std::uint32_t>> applied;
  std::vector<std::string> paths;  // positional: the command and its paths; file form: "-z" and the files
  std::string problem;             // when not valid: what the line is told
};

// The vector stays with the caller: the file form's files point into it.
CommandLine parse(std::vector<std::string>& words, std::vector<char*>& argv) {
  argv.clear();
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data(), table, sizeof table / sizeof table[0]);
}

TEST(OptionTable, EachSpellingAndEachMistake) {
  const Case cases[] = {
      // The positional form, options first.
      {{"-5", "c", "a", "b"}, true, {{'L', '5'}}, {"c", "a", "b"}, ""},
      {{"-1", "-9", "c", "a", "b"}, true, {{'L', '1'}, {'L', '9'}}, {"c", "a", "b"}, ""},
      {{"--best", "c", "a", "b"}, true, {{'L', 0}}, {"c", "a", "b"}, ""},  // the word: no letter
      {{"--best=7", "c", "a", "b"}, true, {{'L', '7'}}, {"c", "a", "b"}, ""},
      {{"-T", "4", "-q", "d", "a", "b"}, true, {{'T', 4}}, {"d", "a", "b"}, ""},
      {{"--threads", "4294967295", "c", "a", "b"}, true, {{'T', 4294967295u}}, {"c", "a", "b"}, ""},
      {{"--threads=8", "c", "a", "b"}, true, {{'T', 8}}, {"c", "a", "b"}, ""},
      {{"-T", "007", "t", "a"}, true, {{'T', 7}}, {"t", "a"}, ""},
      {{"-T4", "c", "a", "b"}, true, {{'T', 4}}, {"c", "a", "b"}, ""},  // a value joined to its letter
      {{"-qc", "c", "-"}, true, {}, {"c", ""}, ""},                     // letters combine; "-" is standard input
      {{"-q9T4", "c", "a", "b"}, true, {{'L', '9'}, {'T', 4}}, {"c", "a", "b"}, ""},
      {{"-qT", "3", "c", "a", "b"}, true, {{'T', 3}}, {"c", "a", "b"}, ""},
      {{"--", "c", "a", "b"}, true, {}, {"c", "a", "b"}, ""},
      {{"c", "-a", "-b"}, true, {}, {"c", "-a", "-b"}, ""},  // paths, whatever they look like
      {{"c", "a", "b", "-q"}, false, {}, {}, "options come before the command: -q"},
      {{"-q", "C", "a", "b"}, true, {}, {"c", "a", "b"}, ""},
      // The file form: options and files in any order, -- ends the options.
      {{"-z", "a", "-q", "b"}, true, {}, {"-z", "a", "b"}, ""},
      {{"a", "-z9"}, true, {{'L', '9'}}, {"-z", "a"}, ""},
      {{"-z", "--", "-q", "c"}, true, {}, {"-z", "-q", "c"}, ""},
      {{"-z", "-o", "out", "a"}, true, {}, {"-z", "a"}, ""},
      {{"-zoout", "a"}, true, {}, {"-z", "a"}, ""},
      {{"--output=out", "-z", "a"}, true, {}, {"-z", "a"}, ""},
      {{"-z"}, true, {}, {"-z"}, ""},
      // Mistakes, each told.
      {{"-0", "c", "a", "b"}, false, {}, {}, "unknown option -0"},
      {{"-x", "c", "a", "b"}, false, {}, {}, "unknown option -x"},
      {{"--nope=1", "c", "a", "b"}, false, {}, {}, "unknown option --nope"},
      {{"--quiet=1", "c", "a", "b"}, false, {}, {}, "--quiet takes no value"},
      {{"--best=0", "c", "a", "b"}, false, {}, {}, "--best takes a level from 1 to 9"},
      {{"-T", "4294967296", "c", "a", "b"}, false, {}, {}, "-T needs a number, not '4294967296'"},
      {{"-T", "c", "a", "b"}, false, {}, {}, "-T needs a number, not 'c'"},
      {{"-T", "", "c", "a", "b"}, false, {}, {}, "-T needs a number, not ''"},
      {{"-Tx", "c", "a", "b"}, false, {}, {}, "-T needs a number, not 'x'"},
      {{"-T"}, false, {}, {}, "-T needs a number"},
      {{"-zo"}, false, {}, {}, "-o needs a file name"},
      {{"-q"}, false, {}, {}, "no command: give c, d or t, or -z, -d or -t"},
      {{"-q", "x", "a", "b"}, false, {}, {}, "'x' is not a command (c, d or t)"},
      {{"a.txt"}, false, {}, {}, "'a.txt' is not a command: did you mean korvox -z FILE?"},
      {{"c", "a"}, false, {}, {}, ""},  // the old kind of line: the usage alone
      {{"x", "a", "b"}, false, {}, {}, ""},
      {{"-", "c", "a", "b"}, false, {}, {}, ""},
      {{"-q", "c", "a"}, false, {}, {}, "c needs two paths: the input and the output"},
      {{"-c", "c", "a", "b"}, false, {}, {}, "with -c, c takes one path (- for standard input)"},
      {{"-c", "t", "a"}, false, {}, {}, "t writes nothing, so it takes no -c"},
      {{"-f", "c", "a", "b"}, false, {}, {}, "-f works only with -z, -d, -t or --include"},
      {{"-zo", "out", "a", "b"}, false, {}, {}, "-o names one output, but more than one FILE is given"},
      {{"-zc", "-o", "out", "a"}, false, {}, {}, "-o and -c both say where the output goes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"korvox"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";

    applied.clear();
    std::vector<char*> argv;
    const CommandLine line = parse(words, argv);
    EXPECT_EQ(line.valid, c.valid) << shown;
    EXPECT_EQ(std::string(line.problem), c.problem) << shown;
    if (!c.valid) continue;
    EXPECT_EQ(applied, c.applied) << shown;
    std::vector<std::string> paths;
    if (line.settings.mode == Mode::pack) {
      paths.push_back("-z");
      for (int i = 0; i < line.file_count; ++i) paths.push_back(line.files[i]);
    } else {
      paths.push_back(std::string(1, line.command));
      paths.push_back(line.input != nullptr ? line.input : "");
      if (line.output != nullptr) paths.push_back(line.output);
    }
    EXPECT_EQ(paths, c.paths) << shown;
    EXPECT_EQ(line.settings.quiet, shown.find("q") != std::string::npos && shown.find("[--]") == std::string::npos)
        << shown;
  }
}

TEST(OptionTable, TextValuesComeWhole) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"korvox", "-z", "-o", "a b.kvx", "in"}, {"korvox", "-zoa b.kvx", "in"},
        {"korvox", "--output=a b.kvx", "-z", "in"}, {"korvox", "-z", "--output", "a b.kvx", "in"}}) {
    output.clear();
    std::vector<char*> argv;
    const CommandLine line = parse(words, argv);
    EXPECT_TRUE(line.valid) << words[1];
    EXPECT_EQ(output, "a b.kvx") << words[1];
  }
}

}  // namespace
