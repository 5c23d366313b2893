// SPDX-License-Identifier: MIT
// The two questions the commands ask of terminated texts, without the C
// library (korvox.exe carries its own runtime).
#pragma once

#include <cstddef>

// Characters before the terminator; 0 for a null text.
constexpr std::size_t length_of(const char* text) {
  std::size_t n = 0;
  while (text != nullptr && text[n] != '\0') ++n;
  return n;
}

// Whether two texts hold the same characters.
constexpr bool same(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}
