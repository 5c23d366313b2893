// SPDX-License-Identifier: MIT
// The conversions between UTF-8 and UTF-16 behind the Windows calls.
#include "utf16.h"

#include <cstdint>

namespace {

// One decoded UTF-8 sequence: its value and its length in bytes. An
// invalid start, a missing continuation byte, an overlong form or a value
// past U+10FFFF takes one byte and gives U+FFFD.
struct Decoded {
  std::uint32_t value;
  std::size_t length;
};

Decoded decode(const unsigned char* p) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The terminator is no continuation byte, so nothing is read past it.
    if ((p[i] & 0xC0u) != 0x80u) return {0xFFFD, 1};
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF) return {0xFFFD, 1};
  return {value, length};
}

}  // namespace

std::size_t utf16_from_utf8(const char* text, char16_t* out, std::size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t units = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    const bool store = pass == 1;
    if (store && (out == nullptr || units > room)) break;
    units = 0;
    for (std::size_t at = 0; p[at] != 0;) {
      const Decoded d = decode(p + at);
      at += d.length;
      if (d.value >= 0x10000) {
        if (store) {
          out[units] = static_cast<char16_t>(0xD800 + ((d.value - 0x10000) >> 10));
          out[units + 1] = static_cast<char16_t>(0xDC00 + ((d.value - 0x10000) & 0x3FF));
        }
        units += 2;
      } else {
        if (store) out[units] = static_cast<char16_t>(d.value);
        units += 1;
      }
    }
    if (store) out[units] = 0;
    units += 1;
  }
  return units;
}

std::size_t utf8_from_utf16(const char16_t* text, char* out, std::size_t room) {
  std::size_t bytes = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    const bool store = pass == 1;
    if (store && (out == nullptr || bytes > room)) break;
    bytes = 0;
    const auto put = [&](std::uint32_t byte) {
      if (store) out[bytes] = static_cast<char>(byte);
      ++bytes;
    };
    for (std::size_t at = 0; text[at] != 0; ++at) {
      std::uint32_t value = text[at];
      if (value >= 0xD800 && value <= 0xDBFF && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (text[at + 1] - 0xDC00u);
        ++at;
      }
      if (value < 0x80) {
        put(value);
      } else if (value < 0x800) {
        put(0xC0 | (value >> 6));
        put(0x80 | (value & 0x3F));
      } else if (value < 0x10000) {  // a surrogate on its own lands here too
        put(0xE0 | (value >> 12));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
      } else {
        put(0xF0 | (value >> 18));
        put(0x80 | ((value >> 12) & 0x3F));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
      }
    }
    put(0);
  }
  return bytes;
}
