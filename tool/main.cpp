// SPDX-License-Identifier: MIT
// The program's main routine: banner, argument check and dispatch.
#include "runtime/runtime.h"
#include "tool.h"

#include <cstddef>

namespace {

constexpr std::size_t width = 79;
constexpr char title[] = "Korvo example";
constexpr char notice_about[] = "packs a file into a smaller one and back";
constexpr char notice_version[] = "version 1.0.0";
constexpr char notice_format[] = "packed format: one headerless bit stream, gamma-coded";

constexpr char usage[] =
    "syntax:\n\n"
    "   compress    :  korvox c <file> <packed_file>\n"
    "   decompress  :  korvox d <packed_file> <depacked_file>\n\n";

// The banner goes through con_printf as its format, so its texts must hold
// no conversion.
constexpr bool plain_text(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text == '%') return false;
  return true;
}
static_assert(plain_text(title) && plain_text(notice_about) && plain_text(notice_version) &&
              plain_text(notice_format));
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
  print_banner();
  // The start-up gives a count of 0 and no vector when it could not build one.
  if (argc == 4 && argv != nullptr) {
    const char* command = argv[1];
    if (command[0] != '\0' && command[1] == '\0') {
      switch (command[0]) {
        case 'c':
        case 'C': return cmd_compress(argv[2], argv[3]);
        case 'd':
        case 'D': return cmd_decompress(argv[2], argv[3]);
        default: break;
      }
    }
  }
  print_usage();
  return 1;
}
