// SPDX-License-Identifier: MIT
// The build include for a packed file: the numbers a loader's build needs
// as constants (the stream stores no length), and on request the stream
// itself as an array, in C or in the syntax of two assemblers.
#include "io.h"
#include "korvox/depack.h"
#include "options.h"
#include "runtime/runtime.h"
#include "text.h"
#include "tool.h"

#include <cstddef>
#include <cstdint>

namespace {

// Text grown in a heap block; false once memory ran out.
struct Text {
  char* bytes;
  std::size_t length;
  std::size_t room;
  bool good;

  void grow(std::size_t more) {
    if (!good || length + more <= room) return;
    std::size_t wider = room * 2 > length + more ? room * 2 : length + more + 4096;
    auto* block = static_cast<char*>(mem_alloc(wider));
    if (block == nullptr) {
      good = false;
      return;
    }
    for (std::size_t i = 0; i < length; ++i) block[i] = bytes[i];
    mem_free(bytes);
    bytes = block;
    room = wider;
  }
  Text& operator<<(const char* part) {
    const std::size_t n = length_of(part);
    grow(n);
    for (std::size_t i = 0; good && i < n; ++i) bytes[length++] = part[i];
    return *this;
  }
  Text& operator<<(std::uint32_t value) {
    char digits[11];
    int at = 10;
    digits[at] = '\0';
    do digits[--at] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    return *this << digits + at;
  }
  void hex(std::uint8_t byte, const char* prefix) {
    const char digits[3] = {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15], '\0'};
    *this << prefix << digits;
  }
};

// The name's letters and digits kept, everything else '_', upper case for
// the constants; a leading digit gets a '_' before it. Cut at 100.
void identifier(char (&out)[104], const char* name, bool upper) {
  std::size_t n = 0;
  if (*name >= '0' && *name <= '9') out[n++] = '_';
  for (const char* c = name; *c != '\0' && n < 100; ++c) {
    char x = *c;
    const bool letter = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z');
    if (letter && upper && x >= 'a') x = static_cast<char>(x - 'a' + 'A');
    if (letter && !upper && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    out[n++] = letter || (x >= '0' && x <= '9') ? x : '_';
  }
  if (n == 0) out[n++] = '_';
  out[n] = '\0';
}

// The name the identifiers come from: the last part of the path, without
// the packed file's suffix. Cut at 100.
void base_name(char (&out)[104], const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  std::size_t n = 0;
  while (base[n] != '\0' && n < 100) {
    out[n] = base[n];
    ++n;
  }
  if (n > 4 && out[n - 4] == '.' && out[n - 3] == 'k' && out[n - 2] == 'v' && out[n - 1] == 'x') n -= 4;
  out[n] = '\0';
}

void write_text(Text& t, Syntax syntax, const char* source_name, const char* name, const std::uint8_t* stream,
                std::uint32_t packed, std::uint32_t unpacked, std::uint32_t margin, bool data) {
  char upper[104], lower[104];
  identifier(upper, name, true);
  identifier(lower, name, false);
  const char* constants[3] = {"_PACKED_SIZE", "_UNPACKED_SIZE", "_IN_PLACE_MARGIN"};
  const std::uint32_t values[3] = {packed, unpacked, margin};
  if (syntax == Syntax::c) {
    t << "/* Made by korvox from " << source_name << ". Unpacking in place needs a buffer of\n"
      << "   " << upper << "_UNPACKED_SIZE + " << upper << "_IN_PLACE_MARGIN bytes, with the\n"
      << "   packed bytes at its end. */\n"
      << "#ifndef " << upper << "_H\n#define " << upper << "_H\n\n";
    for (int i = 0; i < 3; ++i) t << "#define " << upper << constants[i] << " " << values[i] << "u\n";
    if (data) {
      t << "\nstatic const unsigned char " << lower << "[" << packed << "] = {";
      for (std::uint32_t i = 0; i < packed; ++i) {
        t << (i % 12 == 0 ? "\n " : "");
        t.hex(stream[i], " 0x");
        t << (i + 1 < packed ? "," : "");
      }
      t << "\n};\n";
    }
    t << "\n#endif\n";
    return;
  }
  // ca65 takes NAME = value, ; comments and $ for hexadecimal; GNU as, on
  // every CPU, .equ, C comments and 0x.
  const bool ca65 = syntax == Syntax::ca65;
  t << (ca65 ? "; " : "/* ") << "Made by korvox from " << source_name << ". Unpacking in place needs a buffer of\n"
    << (ca65 ? "; " : "   ") << upper << "_UNPACKED_SIZE + " << upper << "_IN_PLACE_MARGIN bytes, with the\n"
    << (ca65 ? "; " : "   ") << "packed bytes at its end." << (ca65 ? "\n" : " */\n");
  for (int i = 0; i < 3; ++i) {
    if (ca65) {
      t << upper << constants[i] << " = " << values[i] << "\n";
    } else {
      t << ".equ " << upper << constants[i] << ", " << values[i] << "\n";
    }
  }
  if (data) {
    t << lower << ":";
    for (std::uint32_t i = 0; i < packed; ++i) {
      t << (i % 16 == 0 ? "\n        .byte " : ",");
      t.hex(stream[i], ca65 ? "$" : "0x");
    }
    t << "\n";
  }
}

}  // namespace

Outcome include_job(const Job& job, const Settings& settings, const char* source_name) {
  Holdings held{};
  std::uint32_t n = 0;
  if (const char* refusal = read_whole_input(held, job.input, &n, nullptr)) return fail(held, refusal);
  const auto* stream = static_cast<const std::uint8_t*>(held.blocks[0]);
  // A whole stream and nothing after it: a loader given the bytes after
  // its end marker would need a wider margin than the one stated.
  const DepackResult whole = depack_measure(stream, n, largest_unpacked);
  if (whole.status == DEPACK_NO_ROOM) return fail(held, msg_too_big);
  if (whole.status != DEPACK_OK) return fail(held, msg_damaged);
  if (whole.consumed != n) return fail(held, msg_after_end);

  Text t{static_cast<char*>(mem_alloc(4096)), 0, 4096, true};
  if (t.bytes == nullptr) return fail(held, msg_memory);
  char base[104];
  base_name(base, source_name);
  const char* name = settings.include_name != nullptr ? settings.include_name : base;
  write_text(t, settings.syntax, source_name, name, stream, n, whole.length, whole.in_place_margin,
             settings.include_data);
  held.blocks[1] = t.bytes;
  if (!t.good) return fail(held, msg_memory);
  const auto length = static_cast<std::uint32_t>(t.length);
  if (const char* refusal = write_output(job.output, reinterpret_cast<const std::uint8_t*>(t.bytes), length,
                                         job.rules))
    return fail(held, refusal, true);
  release(held);
  return Outcome{nullptr, nullptr, false, n, whole.length, whole.in_place_margin, 0, 0};
}
