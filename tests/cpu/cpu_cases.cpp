// SPDX-License-Identifier: MIT
#include "cpu/cpu_cases.h"

#include "common/golden.h"
#include "common/rng.h"
#include "common/stream_builder.h"
#include "korvox/depack.h"
#include "korvox/pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace korvox::testing {
namespace {

// Fills in what the reference depacker makes of a stream. A built stream
// that it refuses is a fault of the builder below, not of a CPU's depacker.
bool complete(CpuCase& c) {
  const DepackResult m = depack_measure(c.packed.data(), static_cast<std::uint32_t>(c.packed.size()), 0xFFFFFFFEu);
  if (m.status != DEPACK_OK) {
    ADD_FAILURE() << c.name << ": the built stream does not unpack (status " << m.status << ")";
    return false;
  }
  c.unpacked.resize(m.length);
  const std::uint32_t got = depack_buffer(c.packed.data(), static_cast<std::uint32_t>(c.packed.size()),
                                          c.unpacked.data(), m.length);
  c.in_place_margin = m.in_place_margin;
  return got == m.length;
}

// Output of at least `length` bytes that no wrong offset copies unnoticed:
// short matches from random places up to 127 back, each followed by a
// random literal, so that it costs fewer stream bytes than it makes. It
// ends with a literal, so that what follows is not right after a match.
std::uint32_t busy_prefix(StreamBuilder& s, std::uint32_t length, Rng& rng) {
  s.literal(rng.byte());
  std::uint32_t made = 2;  // with the stream's first byte
  while (made < length) {
    const unsigned n = 2 + rng.below(2);
    if (made + n < length) {
      s.short_match(1 + rng.below(std::min<std::uint32_t>(made, 127)), n);
      made += n;
    }
    s.literal(rng.byte());
    ++made;
  }
  return made;
}

// The length a long match at this offset stores beside its gamma number.
std::uint32_t length_bonus(std::uint32_t offset) {
  return offset < 128 ? 2 : offset < 1280 ? 0 : offset < 32000 ? 1 : 2;
}

void add_built(std::vector<CpuCase>& out, std::string name, const StreamBuilder& s, std::uint32_t max_unpacked) {
  CpuCase c{std::move(name), s.bytes(), {}, 0, false};
  if (complete(c) && c.unpacked.size() <= max_unpacked) out.push_back(std::move(c));
}

// One of every token, each where its variants differ: near bytes of every
// distance (0 writes a zero), short matches of both lengths, long matches
// after a literal and after a match, repeat matches after a literal and
// after a near byte, a match longer than its offset.
void every_token(std::vector<CpuCase>& out, std::uint32_t max_unpacked) {
  StreamBuilder s('K');
  for (int i = 0; i < 150; ++i) s.literal(static_cast<std::uint8_t>(0x30 + i * 7));
  for (unsigned d = 0; d < 16; ++d) s.near_byte(d);
  s.short_match(1, 2).short_match(5, 3).short_match(36, 2);
  s.near_long_match(9, 7, true);            // right after a match
  s.literal('x').repeat_match(5);           // the offset of the last match (9)
  s.near_byte(3).repeat_match(2);
  s.literal('y').near_long_match(2, 40, false);  // overlapping: repeats 2 bytes
  s.long_match(0, 200, 3, true);            // offset 200 after a match
  s.near_byte(0).repeat_match(300);         // a repeat longer than 255
  s.short_match(127, 3).short_match(64, 2);
  s.end();
  add_built(out, "built/every-token", s, max_unpacked);

  StreamBuilder one('Z');
  add_built(out, "built/one-byte", one.end(), max_unpacked);
}

// Long matches on both sides of each offset class, and lengths on both
// sides of 255/256 (where one byte of a counter ends) in each.
void offset_classes(std::vector<CpuCase>& out, std::uint32_t max_unpacked) {
  for (const std::uint32_t offset : {1u, 127u, 128u, 255u, 256u, 1279u, 1280u, 31999u, 32000u, 32767u, 32768u,
                                     40000u, 65535u}) {
    Rng rng{offset};
    StreamBuilder s(rng.byte());
    std::uint32_t made = busy_prefix(s, offset, rng);
    const std::uint32_t bonus = length_bonus(offset);
    // In pairs: one after a literal, one right after it, then a literal.
    int i = 0;
    for (const std::uint32_t length : {bonus + 2, 255u, 256u, 257u, 511u, 512u}) {
      s.long_match(offset >> 8, static_cast<std::uint8_t>(offset), length - bonus, i % 2 == 1);
      made += length;
      if (i++ % 2 == 1) s.literal(rng.byte()), ++made;
    }
    s.end();
    if (made <= max_unpacked) add_built(out, "built/offset-" + std::to_string(offset), s, max_unpacked);
  }
}

// Long lengths: a counter past 8 and past 15 bits, and the longest the
// output allows (up to 65,535, a gamma number of 16 bits).
void long_lengths(std::vector<CpuCase>& out, std::uint32_t max_unpacked) {
  std::vector<std::uint32_t> lengths = {4095, 4096, 32767, 32768, 65535};
  for (const std::uint32_t offset : {1u, 3u, 200u, 5000u}) {
    Rng rng{offset * 31u};
    for (const std::uint32_t length : lengths) {
      StreamBuilder s('L');
      std::uint32_t made = busy_prefix(s, offset, rng);
      if (made + length + 1 > max_unpacked) continue;
      s.long_match(offset >> 8, static_cast<std::uint8_t>(offset), length - length_bonus(offset), false);
      s.literal('!').end();
      add_built(out, "built/length-" + std::to_string(length) + "-at-" + std::to_string(offset), s, max_unpacked);
    }
  }
  // The longest the room allows, at offset 1.
  if (max_unpacked > 8) {
    StreamBuilder s('M');
    const std::uint32_t length = std::min<std::uint32_t>(max_unpacked - 2, 65535);
    s.near_long_match(1, length, false).literal('.').end();
    add_built(out, "built/longest", s, max_unpacked);
  }
}

bool is_text(const std::string& name) {
  return name.ends_with(".txt") || name == "html" || name == "html_x_4" || name == "urls.10K";
}

}  // namespace

std::vector<CpuCase> built_cases(std::uint32_t max_unpacked) {
  std::vector<CpuCase> out;
  every_token(out, max_unpacked);
  offset_classes(out, max_unpacked);
  long_lengths(out, max_unpacked);
  return out;
}

std::vector<CpuCase> cpu_cases(std::uint32_t max_unpacked, std::uint32_t max_packed) {
  std::vector<CpuCase> out = built_cases(max_unpacked);
  for (const std::string& name : golden_names()) {
    std::vector<std::uint8_t> input = golden_input(name);
    if (input.size() > max_unpacked) input.resize(max_unpacked);
    const auto n = static_cast<std::uint32_t>(input.size());
    std::vector<std::uint8_t> work;
    for (const int level : {0, 9}) {
      CpuCase c{name + (level == 0 ? "" : "/best"), std::vector<std::uint8_t>(pack_max_size(n)), {}, 0, is_text(name)};
      work.resize(level == 0 ? pack_work_size(n) : static_cast<std::size_t>(pack_best_work_size(n, level)));
      const int p = level == 0 ? pack_buffer(input.data(), c.packed.data(), n, work.data(), nullptr, nullptr)
                               : pack_buffer_best(input.data(), c.packed.data(), n, level, work.data(), nullptr, nullptr);
      if (p <= 0) {
        ADD_FAILURE() << c.name << ": the packer failed";
        continue;
      }
      c.packed.resize(static_cast<std::size_t>(p));
      if (c.packed.size() > max_packed || !complete(c)) continue;
      if (c.unpacked != input) ADD_FAILURE() << c.name << ": the packed input does not come back";
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<const CpuCase*> measured_cases(const std::vector<CpuCase>& all) {
  std::vector<const CpuCase*> list;
  for (const char* name : {"alice29.txt", "alice29.txt/best", "kppkn.gtb", "kppkn.gtb/best"})
    for (const CpuCase& c : all)
      if (c.name == name) list.push_back(&c);
  return list;
}

std::string per_byte(std::uint64_t count, std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(count) / static_cast<double>(bytes));
  return text;
}

}  // namespace korvox::testing
