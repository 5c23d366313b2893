// SPDX-License-Identifier: MIT
// The command line's two shapes. The positional one, korvox [options]
// c|d|t <paths>, is the program's first and keeps every text it has; the
// file one, korvox -z|-d|-t [options] [FILE...], is the one users of the
// common compressors expect. Options are entries of a table, so that a new
// one is one entry and the code that reads its setting.
#pragma once

#include <cstddef>
#include <cstdint>

// What the line asks for beside running a command.
enum class Request { run, help, version };

// What the file form does with each FILE; none for the positional form.
enum class Mode : char { none = 0, pack = 'z', unpack = 'd', test = 't', include = 'i' };

// The language of a build include.
enum class Syntax : char { c, ca65, gas };

// The settings the options make, handed to the commands.
struct Settings {
  Request request;
  bool quiet;       // no banner and no progress lines
  bool to_stdout;   // data to standard output, every text to standard error
  bool no_clobber;  // an output path that names anything is refused
  int best_level;   // c packs in the optimal-parse mode at this level; 0: as pack_buffer does
  std::uint32_t threads = 1;  // c packs the same stream on this many threads; 0: on every processor
  std::uint32_t window;       // the optimal-parse mode reaches back no further; 0: as far as it goes
  // The file form's own.
  Mode mode;
  bool force;              // existing outputs are replaced, packed data goes to a terminal
  bool verbose;            // a summary line for each file
  bool remove_input;       // --rm: each input goes once its output is complete and checked
  const char* output_name; // -o: the one output
  // The build include's.
  const char* syntax_name;   // c, ca65 or gas; null: c
  Syntax syntax;             // read from syntax_name when the line runs
  const char* include_name;  // the name its identifiers come from; null: the file's
  bool include_data;         // the packed bytes as an array too
};

// What an option takes after it.
enum class Value : unsigned char {
  none,    // nothing
  number,  // a decimal number: -T 4, -T4, --threads=4, --threads 4
  level,   // a level, on the word only after '=': --best=5 (the letters are the levels)
  text,    // a word: -o FILE, -oFILE, --output=FILE, --output FILE
};

// One option. It is spelled -letter (each of -letter to -last where last
// is above letter, as for a row of levels), --word, or both; 0 or null
// leaves a spelling out. Letters combine in one word (-qc, -9T4), where a
// letter that takes a value takes the rest of the word, or the next one.
// apply gets the number, or else the letter given (for a level given on
// the word, the letter it stands for; 0 for the bare word); text is the
// word of a text value.
struct Option {
  char letter;
  char last;
  const char* word;
  Value value;
  const char* value_name;  // its name in --help, for options that take one
  const char* help;        // its text in --help; a newline starts a further line
  bool files_only;         // only in the file form
  void (*apply)(Settings& settings, std::uint32_t value, const char* text);
};

// A parsed command line. Paths point into the argument vector, whose words
// the parse may reorder (the file form's files are gathered at its start).
struct CommandLine {
  bool valid;          // false: none of the forms; the usage applies
  char problem[160];   // what was wrong, in one line; empty where the line
                       // was of the old kind that gets the usage alone
  Settings settings;
  char command;        // positional form: 'c', 'd' or 't' when a command runs, else 0
  const char* input;   // positional form; null: standard input
  const char* output;  // positional form; null: standard output with -c, or no output (t)
  char** files;        // file form: the FILEs, in order ("-": standard input)
  int file_count;
};

// Options first in the positional form, then the command letter in either
// case and its paths: two for c and d, one for c and d with -c (where "-"
// names standard input) and for t. A mode option (-z, -d, -t) makes it the
// file form, where options and FILEs mix and "--" ends the options. A help
// or version request takes nothing else. The vector may be null when argc
// is 0.
CommandLine parse_command_line(int argc, char** argv, const Option* options, std::size_t count);
