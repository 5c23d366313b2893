// SPDX-License-Identifier: MIT
// Turns a fuzz input into the bytes handed to the packer: either the input
// itself, or a long input built from a short recipe of runs and copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvox::fuzz {

// Raw fuzz inputs stay small, yet the packer's hardest corners lie far away:
// the offset classes of a long match, the length cap near 92,000 and the
// window of 92,160 positions. A recipe reaches them with a few bytes, and
// libFuzzer mutates the recipe as easily as raw bytes.
//
// The first input byte chooses: an even byte hands the rest over as it is,
// an odd one reads the rest as a recipe of steps, each starting with a byte
// op:
//   op & 3 == 0   (op >> 2) + 1 bytes copied from the recipe
//   op & 3 == 1   a run of one byte: byte, 16-bit length
//   op & 3 == 2   a copy: 24-bit distance, 16-bit length
//   op & 3 == 3   a copy at one of the distances where coding changes,
//                 chosen by op >> 2, with a 16-bit length, the last byte
//                 of it then changed so that the match ends there
// Distances beyond the bytes made so far are clamped to them; the result
// stops at max_built bytes.
inline constexpr std::size_t max_built = 128 * 1024;

inline constexpr std::uint32_t edge_distances[] = {
    1,     2,     3,     4,     15,    16,    127,   128,   129,   255,   256,
    257,   1279,  1280,  1281,  31999, 32000, 32001, 65535, 65536, 91903, 91904,
    91905, 92159, 92160, 92161, 92162, 100000};

class RecipeReader {
 public:
  RecipeReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  std::uint32_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  // Little endian; the reads are sequenced one by one on purpose.
  std::uint32_t u16() {
    const std::uint32_t low = byte();
    return low | byte() << 8;
  }
  std::uint32_t u24() {
    const std::uint32_t low = u16();
    return low | byte() << 16;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

inline void copy_back(std::vector<std::uint8_t>& out, std::uint32_t distance, std::uint32_t length) {
  if (out.empty()) return;
  const std::size_t d = std::clamp<std::size_t>(distance, 1, out.size());
  length = static_cast<std::uint32_t>(std::min<std::size_t>(length, max_built - out.size()));
  for (std::uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - d]);
}

inline std::vector<std::uint8_t> packer_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if ((data[0] & 1) == 0) return {data + 1, data + size};

  std::vector<std::uint8_t> out;
  RecipeReader in(data + 1, size - 1);
  while (!in.empty() && out.size() < max_built) {
    const std::uint32_t op = in.byte();
    switch (op & 3) {
      case 0:
        for (std::uint32_t i = 0; i <= op >> 2 && !in.empty(); ++i)
          out.push_back(static_cast<std::uint8_t>(in.byte()));
        break;
      case 1: {
        const auto value = static_cast<std::uint8_t>(in.byte());
        const std::size_t n = std::min<std::size_t>(in.u16(), max_built - out.size());
        out.insert(out.end(), n, value);
        break;
      }
      case 2: {
        const std::uint32_t distance = in.u24();
        copy_back(out, distance, in.u16());
        break;
      }
      default: {
        constexpr std::size_t count = std::size(edge_distances);
        const std::uint32_t distance = edge_distances[(op >> 2) % count];
        const std::uint32_t length = in.u16();
        copy_back(out, distance, length);
        if (length != 0 && !out.empty()) out.back() = static_cast<std::uint8_t>(out.back() ^ 0x5A);
        break;
      }
    }
  }
  return out;
}

}  // namespace korvox::fuzz
