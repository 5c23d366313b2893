// SPDX-License-Identifier: MIT
// The option table's walk with entries of the kinds the program's own
// table does not have yet: a row of letters (-1 ... -9) with a word beside
// it, and an option that takes a number. Adding such an option must need
// nothing but its entry.
#include "tool/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What the entries were given, in order: (entry, value).
std::vector<std::pair<char, std::uint32_t>> applied;

constexpr Option table[] = {
    {'q', 'q', nullptr, nullptr, "", [](Settings& s, std::uint32_t) { s.quiet = true; }},
    {'1', '9', "best", nullptr, "", [](Settings&, std::uint32_t v) { applied.emplace_back('L', v); }},
    {'T', 'T', "threads", "N", "", [](Settings&, std::uint32_t v) { applied.emplace_back('T', v); }},
};

struct Case {
  std::vector<std::string> args;
  bool valid;
  std::vector<std::pair<char, std::uint32_t>> applied;
};

TEST(OptionTable, RowsOfLettersAndNumbersNeedOnlyTheirEntry) {
  const Case cases[] = {
      {{"-5", "c", "a", "b"}, true, {{'L', '5'}}},
      {{"-1", "-9", "c", "a", "b"}, true, {{'L', '1'}, {'L', '9'}}},
      {{"--best", "c", "a", "b"}, true, {{'L', 0}}},  // the word: no letter
      {{"-T", "4", "-q", "d", "a", "b"}, true, {{'T', 4}}},
      {{"--threads", "4294967295", "c", "a", "b"}, true, {{'T', 4294967295u}}},
      {{"-T", "007", "t", "a"}, true, {{'T', 7}}},
      {{"-0", "c", "a", "b"}, false, {}},
      {{"-", "c", "a", "b"}, false, {}},
      {{"-T", "4294967296", "c", "a", "b"}, false, {}},
      {{"-T", "c", "a", "b"}, false, {}},
      {{"-T", "", "c", "a", "b"}, false, {}},
      {{"-T", "-4", "c", "a", "b"}, false, {}},
      {{"-T4", "c", "a", "b"}, true, {{'T', 4}}},  // a value may be joined to its letter
      {{"-T0", "-q", "d", "a", "b"}, true, {{'T', 0}}},
      {{"-Tx", "c", "a", "b"}, false, {}},
      {{"-T"}, false, {}},
      {{"--best=9", "c", "a", "b"}, false, {}},
      {{"-q5", "c", "a", "b"}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"korvox"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";

    applied.clear();
    const CommandLine line =
        parse_command_line(static_cast<int>(words.size()), argv.data(), table, sizeof table / sizeof table[0]);
    EXPECT_EQ(line.valid, c.valid) << shown;
    if (!c.valid) continue;
    EXPECT_EQ(applied, c.applied) << shown;
    // The options end where the command begins, and its paths follow it.
    const std::string& last = words.back();
    if (line.command == 't') {
      EXPECT_EQ(line.input, last) << shown;
    } else {
      EXPECT_EQ(line.output, last) << shown;
      EXPECT_EQ(line.input, words[words.size() - 2]) << shown;
    }
    EXPECT_EQ(line.settings.quiet, shown.find("[-q]") != std::string::npos) << shown;
  }
}

}  // namespace
