// SPDX-License-Identifier: MIT
// The arithmetic behind the summary lines and the depacker's first capacity.
#include "tool.h"

std::uint32_t ratio_percent(std::uint32_t a, std::uint32_t b) {
  // 42,949,672 is the largest a for which a * 100 fits in 32 bits; above it
  // the divisor drops two digits instead.
  std::uint32_t numerator = a * 100;
  std::uint32_t divisor = b;
  if (a > 42949672u) {
    numerator = a;
    divisor = b / 100;
  }
  if (divisor == 0) divisor = 1;
  return numerator / divisor;
}

double elapsed_seconds(std::uint32_t t0, std::uint32_t t1) {
  // The difference is taken modulo 2^32 and read as signed, so a clock that
  // wrapped between the readings still gives the time between them.
  return static_cast<double>(static_cast<std::int32_t>(t1 - t0)) * 0.001;
}

std::uint32_t depack_first_capacity(std::uint32_t n) {
  const std::uint64_t capacity = std::uint64_t{10} * n + 1048576u;
  return capacity > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(capacity);
}
