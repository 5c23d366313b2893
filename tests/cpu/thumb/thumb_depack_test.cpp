// SPDX-License-Identifier: MIT
// The Thumb depackers on an emulated Cortex-M0: every case, apart and in
// place at exactly its margin, byte for byte against depack_buffer, with no
// access outside the buffers; and the emulator's own checks, shown to fire.
#include "common/rng.h"
#include "common/stream_builder.h"
#include "cpu/cpu_cases.h"
#include "emu_forms.h"
#include "emu_machine.h"
#include "korvox/depack.h"
#include "thumb_code.h"

#include <gtest/gtest.h>

namespace korvox::testing::thumb {
namespace {

using namespace emu;

constexpr Form forms[] = {
    {"thumb-small", "depack_small.bin", Kind::assembly},
    {"thumb-fast", "depack_fast.bin", Kind::assembly},
};

// Whole golden inputs: a 32-bit CPU claims everything the format allows.
const std::vector<CpuCase>& cases() {
  static const std::vector<CpuCase> all = cpu_cases(1u << 20, 1u << 20);
  return all;
}

// A built stream as a case, with what depack_buffer makes of it.
CpuCase built(std::string name, const StreamBuilder& s) {
  CpuCase c{std::move(name), s.bytes(), {}, 0, false};
  const auto packed = static_cast<std::uint32_t>(c.packed.size());
  const DepackResult m = depack_measure(c.packed.data(), packed, 0xFFFFFFFEu);
  EXPECT_EQ(m.status, DEPACK_OK) << c.name;
  c.unpacked.resize(m.length);
  EXPECT_EQ(depack_buffer(c.packed.data(), packed, c.unpacked.data(), m.length), m.length) << c.name;
  c.in_place_margin = m.in_place_margin;
  return c;
}

// What the shared cases leave out, as they stop at 16 bits: offsets, lengths
// and gamma numbers of 20 bits and more. The output before the far match
// repeats with a period of 251, so that an offset wrong in its high part
// copies other bytes.
const std::vector<CpuCase>& wide_cases() {
  static const std::vector<CpuCase> all = [] {
    Rng rng{251};
    StreamBuilder far(rng.byte());
    for (int i = 1; i < 251; ++i) far.literal(rng.byte());
    const std::uint32_t offset = (1u << 21) + 77;
    far.long_match(0, 251, (1u << 21) - 1, false);  // offset 251, a class with no length bias
    far.long_match(offset >> 8, static_cast<std::uint8_t>(offset), 300, true);
    far.literal('x').repeat_match(70001);  // a repeat at that offset, past 16 bits
    far.end();
    StreamBuilder run('r');
    run.literal('s').near_long_match(2, (1u << 21) + 3, false).literal('.').end();
    return std::vector<CpuCase>{built("wide/far-offset", far), built("wide/long-run", run)};
  }();
  return all;
}

std::vector<std::uint8_t> halfwords(std::initializer_list<std::uint16_t> code) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t h : code) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

class ThumbDepack : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open_machine(m, Arch::thumb_m0)) << m.error;
    code = form_code(KORVOX_THUMB_CODE_DIR, GetParam());
    ASSERT_FALSE(code.empty()) << GetParam().file << " not built";
    load_code(m, code);
  }
  Machine m;
  std::vector<std::uint8_t> code;
};

TEST_P(ThumbDepack, HoldsOnlyArmv6mEncodings) {
  // The assembler was told -mcpu=cortex-m0 and refuses the rest; this
  // checks what it made, so that a directive or a .word cannot slip a
  // Thumb-2 instruction past it.
  EXPECT_EQ(first_foreign_encoding(code), code.size());
}

TEST_P(ThumbDepack, UnpacksEveryCaseApart) {
  ASSERT_FALSE(cases().empty());
  for (const CpuCase& c : cases()) {
    const std::string fault = check(unpack_apart(m, GetParam(), c), c);
    EXPECT_EQ(fault, "") << c.name;
  }
}

TEST_P(ThumbDepack, UnpacksEveryCaseInPlaceAtTheMargin) {
  ASSERT_FALSE(cases().empty());
  for (const CpuCase& c : cases()) {
    const std::string fault = check(unpack_in_place(m, c), c);
    EXPECT_EQ(fault, "") << c.name << " (margin " << c.in_place_margin << ")";
  }
}

TEST_P(ThumbDepack, TakesOffsetsAndLengthsPast16Bits) {
  for (const CpuCase& c : wide_cases()) {
    EXPECT_EQ(check(unpack_apart(m, GetParam(), c), c), "") << c.name;
    EXPECT_EQ(check(unpack_in_place(m, c), c), "") << c.name << " in place";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ThumbDepack, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<Form>& form) {
                           return std::string(form.param.name).substr(6);  // after "thumb-"
                         });

// The checks that the depacker tests lean on, each made to fire by a few
// instructions that break one rule. Unicorn's Cortex-M0 runs Thumb-2
// instructions and unaligned words without a fault, so those are left to
// the encoding check below, and the depackers touch data only by bytes.
TEST(ThumbMachine, StopsWhatBreaksTheRules) {
  Machine m;
  ASSERT_TRUE(open_machine(m, Arch::thumb_m0)) << m.error;
  const Range buffer{ram_base + 0x101, ram_base + 0x105};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    const char* fault;  // the start of the fault reported
  };
  const Case broken[] = {
      {"a write past the buffer", halfwords({0x7108, 0x4770}), "stray write"},  // strb r0, [r1, #4]; bx lr
      {"a read before it", halfwords({0x3901, 0x7808, 0x4770}), "stray read"},  // subs r1, #1; ldrb r0, [r1]
      {"a loop that never ends", halfwords({0xE7FE}), "ran past the budget"},    // b .
      {"a write to the code", halfwords({0x4678, 0x7001, 0x4770}), "write to ROM"},  // mov r0, pc; strb r1, [r0]
      {"an undefined instruction", halfwords({0xDE00, 0x4770}), "emulator"},     // udf #0
  };
  for (const Case& c : broken) {
    load_code(m, c.code);
    const CallResult r = call(m, {0, {0, buffer.begin, 0, 0}, {buffer}, buffer, 1000, false, nullptr});
    EXPECT_FALSE(r.returned) << c.what;
    EXPECT_EQ(r.fault.rfind(c.fault, 0), 0u) << c.what << ": " << r.fault;
  }

  load_code(m, halfwords({0x2407, 0x4770}));  // movs r4, #7; bx lr
  const CallResult clobbers = call(m, {0, {0, buffer.begin, 0, 0}, {buffer}, buffer, 1000, false, nullptr});
  EXPECT_TRUE(clobbers.returned) << clobbers.fault;
  EXPECT_FALSE(clobbers.saved_kept);
}

TEST(ThumbMachine, TellsArmv6mFromThumb2) {
  const struct {
    std::vector<std::uint8_t> code;
    std::size_t foreign;  // where the first foreign encoding is
  } table[] = {
      {halfwords({0x2001, 0xF000, 0xF804, 0x4770}), 8},  // movs; bl; bx lr: all ARMv6-M
      {halfwords({0x2001, 0xEB00, 0x0000, 0x4770}), 2},  // add.w r0, r0, r0
      {halfwords({0xF3EF, 0x8008}), 0},                  // mrs r0, msp: ARMv6-M, but no depacker's
      {halfwords({0xF000}), 0},                          // half a BL at the end
      {{0x01, 0x20, 0x70}, 2},                           // an odd byte at the end
  };
  for (const auto& t : table) EXPECT_EQ(first_foreign_encoding(t.code), t.foreign);
}

// The cycle counts are the Cortex-M0's: a branch taken or not is told by
// where the next instruction is.
TEST(ThumbMachine, CountsCortexM0Cycles) {
  Machine m;
  ASSERT_TRUE(open_machine(m, Arch::thumb_m0)) << m.error;
  load_code(m, halfwords({
                   0xB510,          // push {r4, lr}      3
                   0x2002,          // movs r0, #2        1
                   0xF000, 0xF804,  // 1: bl 2f           4, twice
                   0x3801,          // subs r0, #1        1, twice
                   0xD1FB,          // bne 1b             3 taken, 1 not
                   0xBD10,          // pop {r4, pc}       5
                   0xBF00,          // nop (not run)
                   0x9900,          // 2: ldr r1, [sp]    2, twice
                   0x4770,          // bx lr              3, twice
               }));
  const Range none{ram_base, ram_base};
  const CallResult r = call(m, {0, {0, 0, 0, 0}, {}, none, 1000, true, thumb_cost});
  ASSERT_TRUE(r.returned) << r.fault;
  EXPECT_TRUE(r.saved_kept);
  EXPECT_EQ(r.instructions, 13u);
  EXPECT_EQ(r.cycles, 3u + 1u + 2 * (4u + 2u + 3u + 1u) + 3u + 1u + 5u);
  EXPECT_EQ(r.stack_bytes, 8u);
}

}  // namespace
}  // namespace korvox::testing::thumb
