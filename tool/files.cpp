// SPDX-License-Identifier: MIT
// The file form, korvox -z|-d|-t [options] [FILE...], as users of the
// common compressors expect it: FILE to FILE.kvx and back, inputs kept,
// outputs never replaced unless asked, one line on standard error for each
// file that fails (its name and the system's reason), and the next file
// tried all the same. All text goes to standard error; standard output
// carries data only.
#include "io.h"
#include "options.h"
#include "runtime/runtime.h"
#include "text.h"
#include "tool.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char suffix[] = ".kvx";
constexpr std::size_t suffix_length = sizeof suffix - 1;
constexpr char standard_input_name[] = "(standard input)";
constexpr char standard_output_name[] = "(standard output)";

// A line for standard error, built whole and written in one write, so that
// names with any characters in them pass as they are. Cut at its room.
struct Line {
  char text[8192];
  std::size_t length = 0;

  Line& operator<<(const char* part) {
    while (*part != '\0' && length + 1 < sizeof text) text[length++] = *part++;
    return *this;
  }
  Line& operator<<(std::uint32_t n) {
    char digits[10];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) != 0);
    while (count > 0 && length + 1 < sizeof text) text[length++] = digits[--count];
    return *this;
  }
  void write() {
    text[length] = '\0';
    stream_write_text(text, stream_standard(2));
  }
};

void report(const char* name, const char* what) {
  Line line;
  (line << "korvox: " << name << ": " << what << "\n").write();
}

// A message of io.h as the file form says it: the system's reason where a
// call failed, else the message's own words without its frame.
void report(const char* name, const Outcome& o) {
  if (o.message == msg_exists) return report(name, "already exists; not overwritten");
  if (o.reason != nullptr) return report(name, o.reason);
  char words[128];
  std::size_t n = 0;
  for (const char* c = o.message + 6; *c != '\0' && *c != '\n' && n + 1 < sizeof words; ++c) words[n++] = *c;
  words[n] = '\0';
  report(name, words);
}

// The progress line: on a terminal only, and at most ten times a second;
// written over itself, and wiped before anything else is said.
struct Meter {
  const char* name;
  std::uint32_t last;
  std::size_t shown;  // the length of the line on the terminal, 0 for none
};

int show_meter(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument) {
  Meter& m = *static_cast<Meter*>(argument);
  const std::uint32_t now = clock_ms();
  if (now - m.last < 100) return 1;
  m.last = now;
  Line line;
  line << "\r" << m.name << ": " << ratio_percent(consumed, total) << "% (" << consumed << " -> " << produced
       << " bytes)";
  const std::size_t length = line.length;
  while (line.length < m.shown) line << " ";
  line.write();
  m.shown = length;
  return 1;
}

void wipe(Meter& m) {
  if (m.shown == 0) return;
  Line line;
  line << "\r";
  for (std::size_t i = 0; i < m.shown; ++i) line << " ";
  (line << "\r").write();
  m.shown = 0;
}

// The output's name for a FILE: FILE.kvx, FILE without it, or the build
// include's name beside it. Null (with
// the reason reported) where there is none; the caller frees it.
char* output_name(const char* file, Mode mode, Syntax syntax, bool force) {
  const std::size_t length = length_of(file);
  const char* added = mode == Mode::include ? (syntax == Syntax::c ? ".h" : ".inc") : suffix;
  const bool suffixed = length > suffix_length && same(file + length - suffix_length, suffix) &&
                        file[length - suffix_length - 1] != '/' && file[length - suffix_length - 1] != '\\';
  if (mode == Mode::pack && suffixed && !force) {
    report(file, "already has the .kvx suffix -- unchanged");
    return nullptr;
  }
  if (mode == Mode::unpack && !suffixed) {
    report(file, "unknown suffix -- ignored (-o or -c says where the output goes)");
    return nullptr;
  }
  // FILE.kvx unpacks to FILE, and its include is FILE.h.
  const std::size_t kept = mode == Mode::unpack || (mode == Mode::include && suffixed) ? length - suffix_length : length;
  auto* name = static_cast<char*>(mem_alloc(kept + suffix_length + 1));
  if (name == nullptr) {
    report(file, "not enough memory");
    return nullptr;
  }
  for (std::size_t i = 0; i < kept; ++i) name[i] = file[i];
  std::size_t at = kept;
  if (mode != Mode::unpack)
    for (const char* c = added; *c != '\0'; ++c) name[at++] = *c;
  name[at] = '\0';
  return name;
}

bool one_file(const Settings& s, const char* file) {
  const bool standard = same(file, "-");
  const char* input = standard ? nullptr : file;
  const char* shown_input = standard ? standard_input_name : file;
  char* made = nullptr;
  const char* output = nullptr;  // null: standard output
  if (s.mode != Mode::test && !s.to_stdout) {
    if (s.output_name != nullptr && !same(s.output_name, "-")) {
      output = s.output_name;
    } else if (s.output_name == nullptr && !standard) {
      if ((made = output_name(file, s.mode, s.syntax, s.force)) == nullptr) return false;
      output = made;
    }
  }
  const char* shown_output = output != nullptr ? output : standard_output_name;
  const bool never_replace = !s.force || s.no_clobber;
  if (output != nullptr && never_replace && path_exists(output) == 1) {
    report(output, "already exists; not overwritten");
    mem_free(made);
    return false;
  }

  Meter meter{shown_input, clock_ms(), 0};
  const bool metered = !s.quiet && s.mode == Mode::pack && stream_is_terminal(stream_standard(2)) == 1;
  const Job job{input,
                output,
                OutputRules{never_replace, nullptr},
                true,
                s.remove_input && input != nullptr,
                metered ? show_meter : nullptr,
                &meter};
  Outcome o{};
  switch (s.mode) {
    case Mode::pack: o = pack_job(job, s); break;
    case Mode::unpack: o = unpack_job(job); break;
    case Mode::include: o = include_job(job, s, shown_input); break;
    default: o = test_job(job); break;
  }
  wipe(meter);
  bool good = o.message == nullptr;
  if (!good) report(o.about_output ? shown_output : shown_input, o);
  if (good && s.verbose) {
    Line line;
    line << shown_input << ": ";
    if (s.mode == Mode::pack) line << ratio_percent(o.out_bytes, o.in_bytes) << "% (";
    line << o.in_bytes << " -> " << o.out_bytes << " bytes";
    if (s.mode == Mode::pack) line << ")";
    if (s.mode == Mode::test || s.mode == Mode::include) line << ", in-place margin " << o.margin;
    if (s.mode == Mode::test) line << ", OK";
    if (s.mode != Mode::test) line << " -> " << shown_output;
    (line << "\n").write();
  }
  // The input goes only now, its output complete, in place and checked.
  if (good && s.remove_input && input != nullptr && (s.mode == Mode::pack || s.mode == Mode::unpack) &&
      file_remove(input) != 0) {
    report(input, system_reason());
    good = false;
  }
  mem_free(made);
  return good;
}

}  // namespace

void print_problem(const char* problem) {
  Line line;
  (line << "korvox: " << problem << "\n").write();
}

int run_files(const CommandLine& given) {
  CommandLine line = given;
  Settings& s = line.settings;
  con_to_error();
  if (s.syntax_name != nullptr) {
    if (same(s.syntax_name, "c")) {
      s.syntax = Syntax::c;
    } else if (same(s.syntax_name, "ca65")) {
      s.syntax = Syntax::ca65;
    } else if (same(s.syntax_name, "gas")) {
      s.syntax = Syntax::gas;
    } else {
      print_problem("--syntax takes c, ca65 or gas");
      return 1;
    }
  }
  if (s.threads > max_threads) {
    print_problem("too many threads: -T takes 0 to 1024");
    return 1;
  }
  // Packed data on a terminal is of no use to anyone and may upset it.
  bool to_standard_output = s.to_stdout || line.file_count == 0;
  if (s.output_name != nullptr) to_standard_output = same(s.output_name, "-");
  for (int i = 0; i < line.file_count && s.output_name == nullptr; ++i)
    to_standard_output = to_standard_output || same(line.files[i], "-");
  to_standard_output = to_standard_output && s.mode == Mode::pack;
  if (to_standard_output && !s.force && stream_is_terminal(stream_standard(1)) == 1) {
    print_problem("packed data is not written to a terminal (-f to force)");
    return 1;
  }
  if (line.file_count == 0) return one_file(s, "-") ? 0 : 1;
  bool all = true;
  for (int i = 0; i < line.file_count; ++i) all = one_file(s, line.files[i]) && all;
  return all ? 0 : 1;
}
