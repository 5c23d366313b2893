// Packed streams built bit by bit, without the packer, for cases that no
// real input gives: streams too short, damaged, or unpacking past 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvox::cli {

// Control bits go into tag bytes placed where their first bit is written;
// data bytes go straight into the stream.
struct StreamBuilder {
  std::string bytes;
  std::size_t tag = 0;
  int free_bits = 0;

  explicit StreamBuilder(char first) : bytes(1, first) {}

  StreamBuilder& bit(bool b) {
    if (free_bits == 0) {
      tag = bytes.size();
      bytes.push_back('\0');
      free_bits = 8;
    }
    --free_bits;
    if (b) bytes[tag] = static_cast<char>(static_cast<unsigned char>(bytes[tag]) | (1u << free_bits));
    return *this;
  }
  StreamBuilder& byte(std::uint8_t b) {
    bytes.push_back(static_cast<char>(b));
    return *this;
  }
  // Gamma code of a value of 2 or more: the bits after the leading 1, each
  // followed by 1 when more follow.
  StreamBuilder& gamma(std::uint32_t value) {
    int top = 31;
    while ((value >> top) == 0) --top;
    for (int i = top - 1; i >= 0; --i) bit(((value >> i) & 1u) != 0).bit(i != 0);
    return *this;
  }
  StreamBuilder& literal(std::uint8_t b) { return bit(false).byte(b); }
  StreamBuilder& near_byte(unsigned distance) {
    bit(true).bit(true).bit(true);
    for (int i = 3; i >= 0; --i) bit(((distance >> i) & 1u) != 0);
    return *this;
  }
  StreamBuilder& short_match(unsigned offset, unsigned length) {
    return bit(true).bit(true).bit(false).byte(static_cast<std::uint8_t>(offset * 2 + (length - 2)));
  }
  // A long match with an offset below 128, whose length is stored less 2.
  // Its first gamma is the high part plus 3 after a byte, plus 2 after a match.
  StreamBuilder& near_long_match(std::uint8_t offset, std::uint32_t length, bool after_match) {
    return bit(true).bit(false).gamma(after_match ? 2 : 3).byte(offset).gamma(length - 2);
  }
  StreamBuilder& end() { return bit(true).bit(true).bit(false).byte(0); }
};

}  // namespace korvox::cli
