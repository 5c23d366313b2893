// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 and back, for the wide-character calls of Windows: the
// program keeps every text in UTF-8, the system names files in UTF-16.
#pragma once

#include <cstddef>

// Each converts a terminated text and gives the number of units the whole
// result takes with its terminator. The result is stored only when out is
// not null and room (counted in units) holds all of it.
//
// A UTF-16 surrogate without its partner, which Windows allows in a name,
// becomes the three bytes that would encode its value, and comes back from
// them unchanged: every name the system gives can be named again. A byte
// that begins no valid UTF-8 sequence becomes U+FFFD.
std::size_t utf16_from_utf8(const char* text, char16_t* out, std::size_t room);
std::size_t utf8_from_utf16(const char16_t* text, char* out, std::size_t room);
