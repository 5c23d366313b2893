// SPDX-License-Identifier: MIT
// The Thumb depackers on an emulated Cortex-M0 (the tests of
// emu_depack_tests.h), and the emulator's own checks, shown to fire on
// Thumb code: stray accesses, the budget, faults, the registers a callee
// keeps, the encodings and the cycles.
#include "emu_depack_tests.h"
#include "emu_forms.h"
#include "emu_machine.h"
#include "thumb_code.h"

#include <gtest/gtest.h>

namespace korvox::testing::thumb {
namespace {

using namespace emu;

EmulatedForm assembled(const char* name, const char* file) {
  return {{name, file, Kind::assembly}, Arch::thumb_m0, KORVOX_THUMB_CODE_DIR, first_foreign_encoding};
}

const EmulatedForm forms[] = {assembled("thumb-small", "depack_small.bin"), assembled("thumb-fast", "depack_fast.bin")};

INSTANTIATE_TEST_SUITE_P(Thumb, DepackOnEmulator, ::testing::ValuesIn(forms), short_name);

std::vector<std::uint8_t> halfwords(std::initializer_list<std::uint16_t> code) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t h : code) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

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
      {"a write past the buffer", halfwords({0x7108, 0x4770}), "stray write"},       // strb r0, [r1, #4]; bx lr
      {"a read before it", halfwords({0x3901, 0x7808, 0x4770}), "stray read"},       // subs r1, #1; ldrb r0, [r1]
      {"a loop that never ends", halfwords({0xE7FE}), "ran past the budget"},        // b .
      {"a write to the code", halfwords({0x4678, 0x7001, 0x4770}), "write to ROM"},  // mov r0, pc; strb r1, [r0]
      {"an undefined instruction", halfwords({0xDE00, 0x4770}), "emulator"},         // udf #0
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
