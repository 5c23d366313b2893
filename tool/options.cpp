// SPDX-License-Identifier: MIT
// The walk over the command line: options from the table, then the command.
#include "options.h"

namespace {

bool same(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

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

// The entry that word spells, and the letter it was spelled with (0 for
// the long form); null for none. An option that takes a value may have it
// joined to its letter (-T0): attached then points at it, else it is null.
const Option* find_option(const char* word, const Option* options, std::size_t count, char& letter,
                          const char*& attached) {
  letter = 0;
  attached = nullptr;
  if (word[0] != '-') return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const Option& o = options[i];
    if (word[1] == '-') {
      if (o.word != nullptr && same(word + 2, o.word)) return &o;
    } else if (o.letter != 0 && word[1] != '\0' && (word[2] == '\0' || o.value != nullptr)) {
      const char last = o.last > o.letter ? o.last : o.letter;
      if (word[1] >= o.letter && word[1] <= last) {
        letter = word[1];
        if (word[2] != '\0') attached = word + 2;
        return &o;
      }
    }
  }
  return nullptr;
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

}  // namespace

CommandLine parse_command_line(int argc, char** argv, const Option* options, std::size_t count) {
  CommandLine line{};
  if (argv == nullptr || argc < 1) return line;
  int at = 1;
  // Options end at the first word that is not one: "-" alone is a path.
  while (at < argc && argv[at][0] == '-' && argv[at][1] != '\0') {
    char letter = 0;
    const char* attached = nullptr;
    const Option* option = find_option(argv[at], options, count, letter, attached);
    if (option == nullptr) return line;
    ++at;
    std::uint32_t value = static_cast<unsigned char>(letter);
    if (option->value != nullptr) {
      const char* text = attached;
      if (text == nullptr) {
        if (at >= argc) return line;
        text = argv[at++];
      }
      if (!read_number(text, value)) return line;
    }
    option->apply(line.settings, value);
  }

  if (line.settings.request != Request::run) {
    line.valid = at == argc;
    return line;
  }
  if (at >= argc) return line;
  const char command = command_letter(argv[at++]);
  const int paths = argc - at;
  switch (command) {
    case 'c':
    case 'd':
      if (line.settings.to_stdout) {
        if (paths != 1) return line;
        const char* path = argv[at];
        line.input = path[0] == '-' && path[1] == '\0' ? nullptr : path;
      } else {
        if (paths != 2) return line;
        line.input = argv[at];
        line.output = argv[at + 1];
      }
      break;
    case 't':
      // t writes no data, so standard output has nothing to carry.
      if (paths != 1 || line.settings.to_stdout) return line;
      line.input = argv[at];
      break;
    default: return line;
  }
  line.command = command;
  line.valid = true;
  return line;
}
