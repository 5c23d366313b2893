// SPDX-License-Identifier: MIT
// The commands' arithmetic: percentages, elapsed time over a clock wrap and
// the depacker's first capacity, each at the edges where 32 bits run out.
#include "tool/tool.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RatioPercent, TruncatesAndNeverOverflows) {
  struct Case {
    std::uint32_t a, b, expected;
  };
  const Case cases[] = {
      {0, 0, 0},           {5, 0, 500},         {1, 3, 33},
      {2, 3, 66},          {200, 500, 40},      {202, 200, 101},
      {500, 500, 100},     {42949672u, 42949672u, 100},  // a * 100 still fits
      {42949673u, 42949673u, 100},                       // divisor drops two digits
      {42949673u, 99, 42949673u},                        // which can leave 0, read as 1
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
      {1000000000u, 2000000000u, 50},
      {50000000u, 60000000u, 83},
  };
  for (const Case& c : cases) EXPECT_EQ(ratio_percent(c.a, c.b), c.expected) << c.a << " of " << c.b;
}

TEST(ElapsedSeconds, TakesTheDifferenceAcrossAWrap) {
  EXPECT_DOUBLE_EQ(elapsed_seconds(100, 100), 0.0);
  EXPECT_DOUBLE_EQ(elapsed_seconds(0, 20), 0.02);
  EXPECT_DOUBLE_EQ(elapsed_seconds(0xFFFFFFF0u, 0x10u), 0.032);
  EXPECT_DOUBLE_EQ(elapsed_seconds(0xFFFFFFFFu, 0u), 0.001);
  EXPECT_DOUBLE_EQ(elapsed_seconds(10, 0), -0.01);
}

TEST(DepackFirstCapacity, IsTenTimesPlusAMebibyteHeldBelowTheFailureValue) {
  struct Case {
    std::uint32_t n, expected;
  };
  const Case cases[] = {
      {0, 1048576u},
      {1202, 1060596u},
      {429391871u, 4294967286u},  // the last n for which the sum fits
      {429391872u, 0xFFFFFFFEu},  // 2^32 exactly: would wrap to 0
      {500000000u, 0xFFFFFFFEu},
      {0xFFFFFFFFu, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) EXPECT_EQ(depack_first_capacity(c.n), c.expected) << c.n;
}

}  // namespace
