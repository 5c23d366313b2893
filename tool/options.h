// SPDX-License-Identifier: MIT
// The command line's shape: korvox [options] c|d|t <paths>. Options are
// entries of a table, so that a new one is one entry and the code that
// reads its setting.
#pragma once

#include <cstddef>
#include <cstdint>

// What the line asks for beside running a command.
enum class Request { run, help, version };

// The settings the options make, handed to the commands.
struct Settings {
  Request request;
  bool quiet;       // no banner and no progress lines
  bool to_stdout;   // data to standard output, every text to standard error
  bool no_clobber;  // an output path that names anything is refused
  int best_level;   // c packs in the optimal-parse mode at this level; 0: as pack_buffer does
  std::uint32_t threads = 1;  // c packs the same stream on this many threads; 0: on every processor
};

// One option. It is spelled -letter (each of -letter to -last where last
// is above letter, as for a row of levels), --word, or both; 0 or null
// leaves a spelling out. With a value name it takes a decimal number, the
// next word or joined to the letter (-T 4, -T4). apply gets that number, or else the letter given (0 for
// the word).
struct Option {
  char letter;
  char last;
  const char* word;
  const char* value;
  const char* help;  // its text in --help; a newline starts a further line
  void (*apply)(Settings& settings, std::uint32_t value);
};

// A parsed command line. Paths point into the argument vector.
struct CommandLine {
  bool valid;         // false: none of the forms; the usage applies
  Settings settings;
  char command;       // 'c', 'd' or 't' when a command runs, else 0
  const char* input;  // null: standard input
  const char* output; // null: standard output with -c, or no output (t)
};

// Options first, each a word of its own, then the command letter in
// either case and its paths: two for c and d, one for c and d with -c
// (where "-" names standard input) and for t. A help or version request
// takes no command. The vector may be null when argc is 0.
CommandLine parse_command_line(int argc, char** argv, const Option* options, std::size_t count);
