// SPDX-License-Identifier: MIT
// Builds packed streams bit by bit for tests, independently of the packer:
// a tag byte is reserved where its first bit is written, as the depacker
// expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvox::testing {

class StreamBuilder {
 public:
  explicit StreamBuilder(std::uint8_t first) { out_.push_back(first); }

  StreamBuilder& bits(std::initializer_list<int> list) {
    for (int b : list) bit(b != 0);
    return *this;
  }
  StreamBuilder& bit(bool b) {
    if (free_ == 0) {
      tag_ = out_.size();
      out_.push_back(0);
      free_ = 8;
    }
    --free_;
    if (b) out_[tag_] = static_cast<std::uint8_t>(out_[tag_] | (1u << free_));
    return *this;
  }
  StreamBuilder& byte(std::uint8_t b) {
    out_.push_back(b);
    return *this;
  }
  // Gamma code of a value of at least 2; 64-bit so that codes past 32 bits
  // can be built.
  StreamBuilder& gamma(std::uint64_t value) {
    int top = 0;
    for (std::uint64_t v = value; v > 1; v >>= 1) ++top;
    for (int i = top - 1; i >= 0; --i) {
      bit(((value >> i) & 1u) != 0);
      bit(i != 0);
    }
    return *this;
  }
  StreamBuilder& literal(std::uint8_t b) { return bit(false).byte(b); }
  StreamBuilder& near_byte(unsigned d) {
    return bits({1, 1, 1}).bits({int(d & 8), int(d & 4), int(d & 2), int(d & 1)});
  }
  StreamBuilder& short_match(unsigned offset, unsigned length) {
    return bits({1, 1, 0}).byte(static_cast<std::uint8_t>(offset * 2 + (length - 2)));
  }
  // Long match after a literal or near byte (after_match false) or after a match.
  StreamBuilder& long_match(std::uint64_t high, std::uint8_t low, std::uint64_t n, bool after_match) {
    return bits({1, 0}).gamma(high + (after_match ? 2 : 3)).byte(low).gamma(n);
  }
  StreamBuilder& repeat_match(std::uint64_t n) { return bits({1, 0}).gamma(2).gamma(n); }

  // A long match with an offset below 128, whose length is stored less 2.
  StreamBuilder& near_long_match(std::uint8_t offset, std::uint64_t length, bool after_match) {
    return long_match(0, offset, length - 2, after_match);
  }
  StreamBuilder& end() { return bits({1, 1, 0}).byte(0); }

  std::vector<std::uint8_t> bytes() const { return out_; }
  std::string text() const { return {out_.begin(), out_.end()}; }

 private:
  std::vector<std::uint8_t> out_;
  std::size_t tag_ = 0;
  int free_ = 0;
};

}  // namespace korvox::testing
