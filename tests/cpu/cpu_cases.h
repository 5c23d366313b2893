// SPDX-License-Identifier: MIT
// The streams every small-CPU depacker is run on, with the bytes each must
// give: golden inputs cut to what the CPU can hold (packed by pack_buffer
// and in the optimal-parse mode), and streams built token by token that
// reach every token kind and both sides of every offset and length class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvox::testing {

struct CpuCase {
  std::string name;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> unpacked;  // what depack_buffer gives for packed
  std::uint32_t in_place_margin;       // depack_measure's, for unpacking in place
  bool text;                           // a text input, for the speed table
};

// Every case whose unpacked length is at most max_unpacked and whose stream
// is at most max_packed bytes. Offsets and lengths of the built streams stay
// within what the output's length allows, and at most 65,535, so that a
// 16-bit depacker is asked for nothing it does not claim.
std::vector<CpuCase> cpu_cases(std::uint32_t max_unpacked, std::uint32_t max_packed);

// The built streams alone (no golden input), for a quick run.
std::vector<CpuCase> built_cases(std::uint32_t max_unpacked);

// The cases the measuring tools time, in their order: a text and a binary
// input, each from pack_buffer and from the optimal-parse mode. Those not
// in the list (their golden input absent) are left out.
std::vector<const CpuCase*> measured_cases(const std::vector<CpuCase>& all);
inline constexpr std::size_t measured_count = 4;

// A count per output byte, as the measuring tools print it: two decimals.
std::string per_byte(std::uint64_t count, std::size_t bytes);

}  // namespace korvox::testing
