// SPDX-License-Identifier: MIT
// The walk over the command line: options from the table, then the command
// and its paths, or the file form's options and FILEs in any order.
#include "options.h"

#include "text.h"

namespace {

// A decimal number that fits 32 bits, digits only.
bool read_number(const char* text, std::uint32_t& number) {
  if (*text == '\0') return false;
  std::uint64_t n = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(*text - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  number = static_cast<std::uint32_t>(n);
  return true;
}

char command_letter(const char* word) {
  if (word[0] == '\0' || word[1] != '\0') return 0;
  switch (word[0]) {
    case 'c': case 'C': return 'c';
    case 'd': case 'D': return 'd';
    case 't': case 'T': return 't';
    default: return 0;
  }
}

// The problem line, built in place and cut at its room.
struct Problem {
  char* text;
  std::size_t length;
  static constexpr std::size_t room = sizeof CommandLine::problem;

  Problem& operator<<(const char* part) {
    while (*part != '\0' && length + 1 < room) text[length++] = *part++;
    text[length] = '\0';
    return *this;
  }
  Problem& operator<<(char c) {
    const char part[2] = {c, '\0'};
    return *this << part;
  }
};

// The walk's state: the line it fills and where it is.
struct Walk {
  CommandLine& line;
  int argc;
  char** argv;
  int at;
  const Option* options;
  std::size_t count;
  bool files_only_seen;
  char files_only_name[40];  // the first such option, as given

  Problem problem() { return Problem{line.problem, 0}; }

  bool fail(const char* a, const char* b = "", const char* c = "") {
    problem() << a << b << c;
    return false;
  }

  // The value of an option that takes one: what follows '=' or the letter,
  // else the next word.
  bool take_value(const Option& o, const char* attached, const char* spelled, std::uint32_t& number,
                  const char*& text) {
    const char* value = attached;
    if (value == nullptr) {
      if (at >= argc) return fail(spelled, o.value == Value::text ? " needs a file name" : " needs a number");
      value = argv[at++];
    }
    if (o.value == Value::text) {
      if (*value == '\0') return fail(spelled, " needs a file name");
      text = value;
      return true;
    }
    if (!read_number(value, number)) {
      problem() << spelled << " needs a number, not '" << value << "'";
      return false;
    }
    return true;
  }

  void applied(const Option& o, std::uint32_t value, const char* text, const char* spelled) {
    if (o.files_only && !files_only_seen) {
      files_only_seen = true;
      std::size_t n = 0;
      for (; spelled[n] != '\0' && spelled[n] != '=' && n + 1 < sizeof files_only_name; ++n)
        files_only_name[n] = spelled[n];
      files_only_name[n] = '\0';
    }
    o.apply(line.settings, value, text);
  }

  // One word of options: --word[=value] or a cluster of letters.
  bool option_word(const char* word) {
    if (word[1] == '-') {
      const char* name = word + 2;
      const char* equals = nullptr;
      for (const char* c = name; *c != '\0'; ++c)
        if (*c == '=') {
          equals = c;
          break;
        }
      for (std::size_t i = 0; i < count; ++i) {
        const Option& o = options[i];
        if (o.word == nullptr) continue;
        std::size_t n = 0;
        while (o.word[n] != '\0' && name[n] == o.word[n]) ++n;
        if (o.word[n] != '\0' || (name[n] != '\0' && name[n] != '=')) continue;
        const char* attached = equals != nullptr ? equals + 1 : nullptr;
        std::uint32_t value = 0;
        const char* text = nullptr;
        if (o.value == Value::none && attached != nullptr) return fail("--", o.word, " takes no value");
        if (o.value == Value::level && attached != nullptr) {
          if (attached[0] < '1' || attached[0] > '9' || attached[1] != '\0')
            return fail("--", o.word, " takes a level from 1 to 9");
          value = static_cast<unsigned char>(attached[0]);
        }
        if ((o.value == Value::number || o.value == Value::text) && !take_value(o, attached, word, value, text))
          return false;
        applied(o, value, text, word);
        return true;
      }
      if (equals != nullptr) {
        Problem p = problem();
        p << "unknown option --";
        for (const char* c = name; c != equals; ++c) p << *c;
        return false;
      }
      return fail("unknown option ", word);
    }
    for (const char* c = word + 1; *c != '\0'; ++c) {
      const Option* found = nullptr;
      for (std::size_t i = 0; i < count && found == nullptr; ++i) {
        const Option& o = options[i];
        const char last = o.last > o.letter ? o.last : o.letter;
        if (o.letter != 0 && *c >= o.letter && *c <= last) found = &o;
      }
      const char spelled[3] = {'-', *c, '\0'};
      if (found == nullptr) return fail("unknown option ", spelled);
      std::uint32_t value = static_cast<unsigned char>(*c);
      const char* text = nullptr;
      if (found->value == Value::number || found->value == Value::text) {
        if (!take_value(*found, c[1] != '\0' ? c + 1 : nullptr, spelled, value, text)) return false;
        applied(*found, value, text, spelled);
        return true;
      }
      applied(*found, value, text, spelled);
    }
    return true;
  }
};

bool is_option(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// What the options ask of each other, in either form.
bool options_agree(Walk& w) {
  const Settings& s = w.line.settings;
  if (s.window != 0 && s.best_level == 0)
    return w.fail("--window caps the optimal-parse mode's offsets: give --best or -1 ... -9 with it");
  if (s.window != 0 && s.window < 256) return w.fail("--window takes 256 bytes or more");
  return true;
}

// The positional form from the command word on: its paths, as they always
// were, whatever they look like. A line of the old kind, with no options,
// that has the wrong number of them gets the usage alone, as it always did.
void positional(Walk& w, char command, bool any_option) {
  CommandLine& line = w.line;
  const Settings& s = line.settings;
  const int paths = w.argc - w.at;
  char** path = w.argv + w.at;
  const auto wrong = [&](const char* a, const char* b = "", const char* c = "") {
    for (int i = 0; i < paths; ++i)
      if (is_option(path[i])) return void(w.fail("options come before the command: ", path[i]));
    if (any_option) w.fail(a, b, c);
  };
  if (s.request != Request::run) {
    w.fail(s.request == Request::help ? "--help" : "--version", " takes no command");
    return;
  }
  if (w.files_only_seen) {
    w.fail(w.files_only_name, " works only with -z, -d, -t or --include");
    return;
  }
  const char name[2] = {command, '\0'};
  switch (command) {
    case 'c':
    case 'd':
      if (s.to_stdout) {
        if (paths != 1) return wrong("with -c, ", name, " takes one path (- for standard input)");
        line.input = path[0][0] == '-' && path[0][1] == '\0' ? nullptr : path[0];
      } else {
        if (paths != 2) return wrong(name, paths < 2 ? " needs two paths: the input and the output" : " takes two paths");
        line.input = path[0];
        line.output = path[1];
      }
      break;
    default:
      // t writes no data, so standard output has nothing to carry.
      if (s.to_stdout) return wrong("t writes nothing, so it takes no -c");
      if (paths != 1) return wrong("t takes one path");
      line.input = path[0];
      break;
  }
  if (!options_agree(w)) return;
  line.command = command;
  line.valid = true;
}

// The file form, or a line that is neither form, once every word is read.
void files(Walk& w, int operands, bool any_option) {
  CommandLine& line = w.line;
  const Settings& s = line.settings;
  line.files = w.argv + 1;
  line.file_count = operands;
  if (s.request != Request::run) {
    line.valid = operands == 0 && s.mode == Mode::none;
    if (!line.valid) w.fail(s.request == Request::help ? "--help" : "--version", " takes nothing else");
    return;
  }
  if (s.mode == Mode::none) {
    // A line of words alone gets the usage as it always did; a lone word
    // that is no command is most likely a file to pack.
    if (!any_option && w.argc == 2) w.fail("'", w.argv[1], "' is not a command: did you mean korvox -z FILE?");
    if (!any_option) return;
    if (operands == 0) w.fail("no command: give c, d or t, or -z, -d or -t");
    if (operands > 0) w.fail("'", w.argv[1], "' is not a command (c, d or t)");
    return;
  }
  if (s.output_name != nullptr && operands > 1) {
    w.fail("-o names one output, but more than one FILE is given");
    return;
  }
  if (s.output_name != nullptr && s.to_stdout) {
    w.fail("-o and -c both say where the output goes");
    return;
  }
  if (s.mode == Mode::test && (s.output_name != nullptr || s.to_stdout)) {
    w.fail("-t writes nothing, so it takes no ", s.to_stdout ? "-c" : "-o");
    return;
  }
  line.valid = options_agree(w);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, const Option* options, std::size_t count) {
  CommandLine line{};
  if (argv == nullptr || argc < 1) return line;
  Walk w{line, argc, argv, 1, options, count, false, {}};
  int operands = 0;  // gathered at argv[1] on
  bool ended = false, any_option = false;
  while (w.at < argc) {
    char* word = argv[w.at++];
    if (!ended && same(word, "--")) {
      ended = any_option = true;
      continue;
    }
    if (!ended && is_option(word)) {
      any_option = true;
      if (!w.option_word(word)) return line;
      continue;
    }
    // The first word that is a command, with no mode given yet, makes the
    // positional form: what follows it is paths, whatever they look like.
    const char command = operands == 0 && line.settings.mode == Mode::none ? command_letter(word) : 0;
    if (command != 0) {
      positional(w, command, any_option);
      return line;
    }
    argv[1 + operands++] = word;
  }
  files(w, operands, any_option);
  return line;
}
