// SPDX-License-Identifier: MIT
// The console formatter. Only the three conversions the program prints are
// known; anything else is refused rather than guessed at.
#include "console_format.h"

#include <bit>
#include <cstdint>

namespace {

struct Sink {
  char* text;
  std::size_t room;  // characters that may still be stored
  std::size_t length;
};

void put_char(Sink& sink, char c) {
  if (sink.room == 0) return;
  sink.text[sink.length++] = c;
  --sink.room;
}

void put_text(Sink& sink, const char* text) {
  while (*text != '\0') put_char(sink, *text++);
}

void put_unsigned(Sink& sink, std::uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) put_char(sink, digits[--count]);
}

// A value of 2^53 or more is an integer; its decimal digits come from
// doubling a base-10^9 number, which is exact for any double.
void put_large_integer(Sink& sink, std::uint64_t mantissa, int exponent) {
  constexpr std::uint32_t base = 1000000000u;
  std::uint32_t limbs[40] = {};  // 360 digits: more than the largest double has
  int used = 0;
  while (mantissa != 0) {
    limbs[used++] = static_cast<std::uint32_t>(mantissa % base);
    mantissa /= base;
  }
  for (int e = 0; e < exponent; ++e) {
    std::uint32_t carry = 0;
    for (int i = 0; i < used; ++i) {
      const std::uint64_t v = std::uint64_t{limbs[i]} * 2 + carry;
      limbs[i] = static_cast<std::uint32_t>(v % base);
      carry = static_cast<std::uint32_t>(v / base);
    }
    if (carry != 0) limbs[used++] = carry;
  }
  put_unsigned(sink, limbs[used - 1]);
  for (int i = used - 2; i >= 0; --i) {
    char digits[9];
    std::uint32_t v = limbs[i];
    for (int k = 8; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    for (char d : digits) put_char(sink, d);
  }
}

// Two decimals, rounded from the exact binary value to the nearest, ties to
// even, which is what the C library prints in its default rounding mode.
// The value is taken apart from its bits: no math library is needed.
void put_fixed2(Sink& sink, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if ((bits >> 63) != 0) put_char(sink, '-');
  if (biased == 0x7FF) return put_text(sink, mantissa != 0 ? "nan" : "inf");

  // value = mantissa * 2^exponent exactly, mantissa < 2^53; subnormals and
  // zero have no hidden bit.
  int exponent = 1 - 1075;
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }

  if (exponent >= 0) {
    put_large_integer(sink, mantissa, exponent);
    return put_text(sink, ".00");
  }
  // Hundredths: mantissa * 100 < 2^60, shifted right with rounding. A shift
  // of 64 or more leaves value * 100 below 1/16, which is 0 hundredths.
  const std::uint64_t scaled = mantissa * 100;
  const int shift = -exponent;
  std::uint64_t hundredths = 0;
  if (shift < 64) {
    hundredths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  }
  put_unsigned(sink, hundredths / 100);
  put_char(sink, '.');
  put_char(sink, static_cast<char>('0' + hundredths / 10 % 10));
  put_char(sink, static_cast<char>('0' + hundredths % 10));
}

}  // namespace

int con_vformat(char* buffer, std::size_t size, const char* format, std::va_list args) {
  Sink sink{buffer, size - 1, 0};
  buffer[0] = '\0';
  if (format == nullptr) return -1;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      put_char(sink, *p);
      continue;
    }
    ++p;
    if (*p == '%') {
      put_char(sink, '%');
    } else if (*p == 'u') {
      put_unsigned(sink, va_arg(args, unsigned int));
    } else if (p[0] == '.' && p[1] == '2' && p[2] == 'f') {
      put_fixed2(sink, va_arg(args, double));
      p += 2;
    } else {
      buffer[0] = '\0';
      return -1;
    }
  }
  buffer[sink.length] = '\0';
  return static_cast<int>(sink.length);
}

int con_format(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = con_vformat(buffer, size, format, args);
  va_end(args);
  return result;
}
