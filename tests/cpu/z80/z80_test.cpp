// SPDX-License-Identifier: MIT
// Both Z80 depackers on z80ex, over every case of the CPU case list that
// fits beside them, each unpacked from a stream apart from the output and in
// place at exactly its margin: every output byte must be depack_buffer's,
// HL and DE must end past the stream and past the output, and no byte of
// the 64 KiB outside the output may be written but the stack's.
#include "z80_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace korvox::testing::z80 {
namespace {

// The golden inputs cut to 40,000 bytes where their stream takes at most
// 23,000 (so that output and stream fit apart beside the code), and those
// that pack worse cut to 20,000; offsets and lengths then reach 32,768.
const std::vector<CpuCase>& cases() {
  static const std::vector<CpuCase> all = [] {
    std::vector<CpuCase> list = cpu_cases(40000, 23000);
    std::set<std::string> names;
    for (const CpuCase& c : list) names.insert(c.name);
    for (CpuCase& c : cpu_cases(20000, 43000)) {
      if (names.count(c.name) == 0) list.push_back(std::move(c));
    }
    return list;
  }();
  return all;
}

std::string hex(std::uint32_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

::testing::AssertionResult unpacked_exactly(const CpuCase& c, const DepackRun& run) {
  if (!run.result.returned) return ::testing::AssertionFailure() << "did not return within the budget";
  const Machine& m = run.machine;
  if (m.stray_writes != 0)
    return ::testing::AssertionFailure() << m.stray_writes << " writes outside the output and the stack, the first to "
                                         << hex(m.first_stray);
  for (std::size_t i = 0; i < c.unpacked.size(); ++i) {
    if (m.memory[run.dst + i] != c.unpacked[i])
      return ::testing::AssertionFailure() << "output byte " << i << " of " << c.unpacked.size() << " is "
                                           << int{m.memory[run.dst + i]} << ", not " << int{c.unpacked[i]};
  }
  const auto stream_end = static_cast<std::uint16_t>(run.src + c.packed.size());
  const auto output_end = static_cast<std::uint16_t>(run.dst + c.unpacked.size());
  if (run.result.after.hl != stream_end || run.result.after.de != output_end)
    return ::testing::AssertionFailure() << "HL and DE end at " << hex(run.result.after.hl) << " and "
                                         << hex(run.result.after.de) << ", not " << hex(stream_end) << " and "
                                         << hex(output_end);
  return ::testing::AssertionSuccess();
}

struct Setup {
  const char* form;
  bool in_place;
};

void PrintTo(const Setup& setup, std::ostream* out) { *out << setup.form << (setup.in_place ? " in place" : " apart"); }

class DepackerZ80 : public ::testing::TestWithParam<Setup> {};

TEST_P(DepackerZ80, EveryCaseUnpacksExactlyAndWritesNothingElse) {
  Form form;
  std::string why;
  ASSERT_TRUE(load_form(GetParam().form, form, why)) << why;
  ASSERT_FALSE(cases().empty());
  std::uint32_t index = 0;
  for (const CpuCase& c : cases()) {
    // The output starts at a different place in its page for each case.
    const Placement where{GetParam().in_place, index * 37 % 256};
    ASSERT_TRUE(fits(c, where)) << c.name;
    const DepackRun run = run_form(form, c, where, ++index);
    EXPECT_TRUE(unpacked_exactly(c, run))
        << c.name << " (" << c.unpacked.size() << " bytes from " << c.packed.size() << ", "
        << (where.in_place ? "in place, margin " + std::to_string(c.in_place_margin) : std::string("apart"))
        << ", output at " << hex(run.dst) << ")";
  }
}

// Control bits and bytes in stream order: a tag byte is put where its
// first bit is needed.
struct StreamWriter {
  std::vector<std::uint8_t> bytes;
  std::size_t tag_at = 0;
  int bits_left = 0;
  void bit(unsigned b) {
    if (bits_left == 0) {
      tag_at = bytes.size();
      bytes.push_back(0);
      bits_left = 8;
    }
    --bits_left;
    bytes[tag_at] = static_cast<std::uint8_t>(bytes[tag_at] | (b & 1) << bits_left);
  }
  void byte(std::uint8_t b) { bytes.push_back(b); }
  void gamma(std::uint32_t v) {
    int top = 31;
    while ((v >> top) == 0) --top;
    for (int i = top - 1; i >= 0; --i) {
      bit(v >> i);
      bit(i > 0 ? 1 : 0);
    }
  }
};

// Offsets of 65,280 and more (a high part of 255, whose gamma number passes
// 8 bits) need an output longer than the memory holds beside a stream; but
// the address space wraps, so a copy from that far back reads the bytes
// just past the output, and a stream of a few bytes reaches them.
TEST(DepackerZ80Offsets, TheHighestHighPartAfterAByteAndAfterAMatch) {
  struct Far {
    const char* name;
    bool after_match;  // a short match of offset 1 goes first
    std::uint8_t low;
    std::uint32_t n;
  };
  const Far table[] = {{"after a byte, offset 65,296", false, 0x10, 5},
                       {"after a match, offset 65,535", true, 0xFF, 3}};
  for (const char* name : {"small", "fast"}) {
    Form form;
    std::string why;
    ASSERT_TRUE(load_form(name, form, why)) << why;
    for (const Far& far : table) {
      StreamWriter s;
      s.byte(0x41);
      if (far.after_match) {
        s.bit(1), s.bit(1), s.bit(0), s.byte(2);
      }
      s.bit(1), s.bit(0);
      s.gamma(far.after_match ? 257 : 258);
      s.byte(far.low);
      s.gamma(far.n);
      s.bit(1), s.bit(1), s.bit(0), s.byte(0);

      Machine m;
      for (std::uint32_t at = 0; at < memory_size; ++at) m.memory[at] = static_cast<std::uint8_t>(at * 7 + 3);
      std::copy(form.image.begin(), form.image.end(), m.memory.begin() + code_at);
      const std::uint32_t src = 0x8000, dst = data_start;
      std::copy(s.bytes.begin(), s.bytes.end(), m.memory.begin() + src);
      // What the output is, the copy wrapping round the memory.
      std::vector<std::uint8_t> expected = m.memory;
      std::uint32_t at = dst;
      expected[at++] = 0x41;
      if (far.after_match) {
        for (int i = 0; i < 2; ++i, ++at) expected[at] = expected[at - 1];
      }
      const std::uint32_t offset = 255 * 256 + far.low, length = far.n + 2;
      for (std::uint32_t i = 0; i < length; ++i, ++at) expected[at] = expected[(at - offset) & 0xFFFF];
      m.allow_start = dst;
      m.allow_end = at;
      const CallResult r = call(m, static_cast<std::uint16_t>(form.entry),
                                Registers{static_cast<std::uint16_t>(src), static_cast<std::uint16_t>(dst), 0}, 100000);
      ASSERT_TRUE(r.returned) << name << ", " << far.name;
      EXPECT_EQ(m.stray_writes, 0u) << name << ", " << far.name;
      EXPECT_TRUE(std::equal(expected.begin() + dst, expected.begin() + at, m.memory.begin() + dst))
          << name << ", " << far.name;
      EXPECT_EQ(r.after.de, at) << name << ", " << far.name;
      EXPECT_EQ(r.after.hl, src + s.bytes.size()) << name << ", " << far.name;
    }
  }
}

// The write hook itself: a form that writes a byte below the output, and
// one that never returns, are both caught.
TEST(Z80Rig, CatchesAStrayWriteAndARunPastTheBudget) {
  Machine m;
  m.allow_start = 0x2000;
  m.allow_end = 0x2001;
  const std::uint8_t stray[] = {0x12, 0x1B, 0x12, 0xC9};  // ld (de),a; dec de; ld (de),a; ret
  std::copy(std::begin(stray), std::end(stray), m.memory.begin() + code_at);
  const CallResult r = call(m, code_at, Registers{0, 0x2000, 0}, 1000);
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(m.stray_writes, 1u);
  EXPECT_EQ(m.first_stray, 0x1FFFu);

  Machine loop;
  loop.memory[code_at] = 0x18;  // jr $
  loop.memory[code_at + 1] = 0xFE;
  EXPECT_FALSE(call(loop, code_at, Registers{}, 1000).returned);
}

INSTANTIATE_TEST_SUITE_P(Forms, DepackerZ80,
                         ::testing::Values(Setup{"small", false}, Setup{"small", true}, Setup{"fast", false},
                                           Setup{"fast", true}),
                         [](const ::testing::TestParamInfo<Setup>& param_info) {
                           return std::string(param_info.param.form) + (param_info.param.in_place ? "_InPlace" : "_Apart");
                         });

}  // namespace
}  // namespace korvox::testing::z80
