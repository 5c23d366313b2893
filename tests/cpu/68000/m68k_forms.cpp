// SPDX-License-Identifier: MIT
#include "m68k_forms.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvox::m68k {
namespace {

// False covers both a file that does not open and an empty one, so callers report the two alike.
bool read_image(const std::string& file, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(std::filesystem::path(KORVOX_M68K_IMAGES) / file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes.empty();
}

}  // namespace

Forms load_forms() {
  Forms forms;
  // The order matters: the test takes index 0 as small and 1 as fast when it picks the registers
  // each may change.
  for (const char* form : {"small", "fast"}) {
    std::vector<std::uint8_t> image;
    const std::string file = std::string("depack_") + form + ".bin";
    if (!read_image(file, image)) {
      forms.problem += file + " is missing from " KORVOX_M68K_IMAGES "; ";
      continue;
    }
    forms.assembly.push_back(assembled(std::string("68000-") + form, std::move(image)));
  }
  for (const char* level : {"O2", "Os"}) {
    std::vector<std::uint8_t> image;
    const std::string file = std::string("depack_c_") + level + ".bin";
    // Without KORVOX_M68K_C_BUILT a missing image leaves no problem, only a shorter `c`, which the
    // test skips on when empty.
    if (!read_image(file, image)) {
#ifdef KORVOX_M68K_C_BUILT
      forms.problem += file + " is missing from " KORVOX_M68K_IMAGES "; ";
#endif
      continue;
    }
    Program program;
    std::string why;
    // `program` is filled only when the header's addresses hold together; otherwise `why` already
    // starts with the name, such as 68000-c-O2.
    if (!linked(std::string("68000-c-") + level, std::move(image), program, why)) {
      forms.problem += why + "; ";
      continue;
    }
    forms.c.push_back(std::move(program));
  }
  return forms;
}

}  // namespace korvox::m68k
