// The runtime's own memcpy, memmove, memset, memcmp and strlen, built under
// other names beside the C library's, against plain byte-by-byte models:
// every length up to a few words, every misalignment, overlaps both ways,
// and nothing written outside the bytes asked for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
void* korvox_test_memcpy(void* destination, const void* source, std::size_t size);
void* korvox_test_memmove(void* destination, const void* source, std::size_t size);
void* korvox_test_memset(void* destination, int value, std::size_t size);
int korvox_test_memcmp(const void* left, const void* right, std::size_t size);
std::size_t korvox_test_strlen(const char* text);
}

namespace {

constexpr std::size_t room = 512;

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 37 + i / 7);
  return bytes;
}

TEST(Memory, CopyAndFillEveryLengthAndAlignment) {
  const std::vector<std::uint8_t> source = pattern(room, 11);
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::size_t from = 0; from < 16; from += 5) {
      for (std::size_t size = 0; size <= 300; size += size < 40 ? 1 : 37) {
        std::vector<std::uint8_t> got = pattern(room, 200);
        std::vector<std::uint8_t> want = got;
        for (std::size_t i = 0; i < size; ++i) want[at + i] = source[from + i];
        EXPECT_EQ(korvox_test_memcpy(got.data() + at, source.data() + from, size), got.data() + at);
        ASSERT_EQ(got, want) << "memcpy at " << at << " from " << from << " size " << size;

        got = pattern(room, 99);
        want = got;
        for (std::size_t i = 0; i < size; ++i) want[at + i] = 0xC3;
        // Only the low byte of the value counts.
        EXPECT_EQ(korvox_test_memset(got.data() + at, 0x7C3, size), got.data() + at);
        ASSERT_EQ(got, want) << "memset at " << at << " size " << size;
      }
    }
  }
}

TEST(Memory, MoveKeepsOverlapsWhole) {
  for (std::size_t size = 0; size <= 200; size += size < 20 ? 1 : 23) {
    for (std::size_t from = 0; from < 40; from += 3) {
      for (std::size_t to = 0; to < 40; to += 2) {
        std::vector<std::uint8_t> got = pattern(room, 5);
        std::vector<std::uint8_t> want = got;
        const std::vector<std::uint8_t> moved(got.begin() + static_cast<std::ptrdiff_t>(from),
                                              got.begin() + static_cast<std::ptrdiff_t>(from + size));
        for (std::size_t i = 0; i < size; ++i) want[to + i] = moved[i];
        EXPECT_EQ(korvox_test_memmove(got.data() + to, got.data() + from, size), got.data() + to);
        ASSERT_EQ(got, want) << "memmove to " << to << " from " << from << " size " << size;
      }
    }
  }
}

TEST(Memory, CompareOrdersBytesAsUnsigned) {
  struct Case {
    std::string a, b;
    std::size_t size;
    int sign;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "abc", 3, 1},
      {"a\x80", "a\x7F", 2, 1},  // 128 is above 127, not below
      {std::string("x\0y", 3), std::string("x\0z", 3), 3, -1},
      {std::string(300, 'q') + "a", std::string(300, 'q') + "b", 301, -1},
  };
  for (const Case& c : cases) {
    const int result = korvox_test_memcmp(c.a.data(), c.b.data(), c.size);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b << " " << c.size;
  }
}

TEST(Memory, LengthStopsAtTheFirstZero) {
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 63u, 300u}) {
    std::string text(length, 'k');
    text += std::string("\0tail", 5);
    EXPECT_EQ(korvox_test_strlen(text.c_str()), length);
  }
}

}  // namespace
