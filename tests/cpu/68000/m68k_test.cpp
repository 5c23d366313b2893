// SPDX-License-Identifier: MIT
// The 68000 depackers on the emulator: every form over every CPU case, from
// a buffer of its own and in place at exactly the margin, byte for byte
// against depack_buffer, keeping the registers and touching no memory their
// headers do not name; the C decoder built for the 68000 on the built
// streams; and the harness itself, which must see a stray write, an odd
// access or a runaway, and must count cycles as the manual does.
#include "cpu/cpu_cases.h"
#include "m68k_forms.h"
#include "m68k_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvox::m68k {
namespace {

using korvox::testing::CpuCase;

// Whole golden inputs: a 68000 addresses 16 MiB, and the largest is below 1 MiB.
constexpr std::uint32_t room = 1u << 20;

const std::vector<CpuCase>& cases() {
  static const std::vector<CpuCase> all = korvox::testing::cpu_cases(room, room);
  return all;
}

const Forms& forms() {
  static const Forms loaded = load_forms();
  return loaded;
}

// The registers each assembly form's header says it may change: the small
// form d0, d1, d5, d6, d7 and a2, the fast one d0-d4, d6, d7, a2 and a3;
// both move a0 and a1.
constexpr std::uint32_t moved = address_register(0) | address_register(1);
constexpr std::uint32_t small_changes = moved | data_register(0) | data_register(1) | data_register(5) |
                                        data_register(6) | data_register(7) | address_register(2);
constexpr std::uint32_t fast_changes = moved | data_register(0) | data_register(1) | data_register(2) |
                                       data_register(3) | data_register(4) | data_register(6) |
                                       data_register(7) | address_register(2) | address_register(3);

// What went wrong with one run, or nothing. An assembly form must also end
// with a0 just past the stream (every case's stream ends at its end marker)
// and leave alone the registers it does not list.
std::string check(const Outcome& out, const CpuCase& c, std::uint32_t may_change) {
  if (!out.failure.empty()) return out.failure;
  if (out.result != c.unpacked.size()) {
    return "gave a length of " + std::to_string(out.result) + " for " + std::to_string(c.unpacked.size());
  }
  for (std::size_t i = 0; i < c.unpacked.size(); ++i) {
    if (out.output[i] != c.unpacked[i]) return "differs first at byte " + std::to_string(i);
  }
  if (may_change == ~0u) return {};
  if (out.consumed != c.packed.size()) {
    return "a0 ends " + std::to_string(out.consumed) + " bytes on, for a stream of " + std::to_string(c.packed.size());
  }
  if ((out.changed & ~may_change) != 0) {
    return "changed registers it does not list (mask " + std::to_string(out.changed & ~may_change) + ")";
  }
  return {};
}

// One test for each form, both placements in it: the cases are made once
// for the two (packing them is most of the test's time in a debug build).
class Depack68000 : public ::testing::TestWithParam<int> {};

TEST_P(Depack68000, UnpacksEveryCaseApartAndInPlace) {
  ASSERT_EQ(forms().problem, "");
  ASSERT_EQ(forms().assembly.size(), 2u);
  const Program& program = forms().assembly[static_cast<std::size_t>(GetParam())];
  const std::uint32_t may_change = GetParam() == 0 ? small_changes : fast_changes;
  Machine machine(program);
  ASSERT_EQ(machine.error(), "");
  ASSERT_FALSE(cases().empty());
  for (const CpuCase& c : cases()) {
    for (const Placement placement : {Placement::apart, Placement::in_place}) {
      const Outcome out =
          machine.run(c.packed, static_cast<std::uint32_t>(c.unpacked.size()), c.in_place_margin, placement, false);
      EXPECT_EQ(check(out, c, may_change), "")
          << program.name << " on " << c.name << (placement == Placement::apart ? ", apart" : ", in place");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, Depack68000, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& form) {
                           return std::string(form.param == 0 ? "small" : "fast");
                         });

// The C decoder built for the 68000 runs on the same machine for the
// speed comparison; here it must give the built streams back, so that the
// figures are of a decoder that works.
TEST(Depack68000C, UnpacksTheBuiltStreams) {
  ASSERT_EQ(forms().problem, "");
  if (forms().c.empty()) GTEST_SKIP() << "m68k-linux-gnu-gcc was not found at configure time";
  const std::vector<CpuCase> built = korvox::testing::built_cases(1u << 17);
  for (const Program& program : forms().c) {
    Machine machine(program);
    ASSERT_EQ(machine.error(), "");
    for (const CpuCase& c : built) {
      const Outcome out =
          machine.run(c.packed, static_cast<std::uint32_t>(c.unpacked.size()), 0, Placement::apart, false, 400);
      EXPECT_EQ(check(out, c, ~0u), "") << program.name << " on " << c.name;
    }
  }
}

// Faulty depackers of one or two instructions: each must be caught, and the
// one that does its work right must not be.
TEST(Machine68000, CatchesStrayWritesOddAccessesAndRunaways) {
  struct Faulty {
    const char* what;
    std::vector<std::uint8_t> code;
    Placement placement;
    const char* caught;  // part of the failure expected, or "" for none
  };
  const std::vector<Faulty> table = {
      {"copies its one byte", {0x12, 0xD8, 0x4E, 0x75}, Placement::apart, ""},                 // move.b (a0)+,(a1)+
      {"copies it in place", {0x12, 0xD8, 0x4E, 0x75}, Placement::in_place, ""},
      {"writes before the output", {0x13, 0x00, 0x4E, 0x75}, Placement::apart, "before the output"},  // move.b d0,-(a1)
      {"writes one byte too many", {0x12, 0xD8, 0x12, 0xC0, 0x4E, 0x75}, Placement::apart, "past the output"},
      {"writes one too many over the stream", {0x12, 0xD8, 0x12, 0xC0, 0x4E, 0x75}, Placement::in_place,
       "over the stream"},
      {"writes to the stream", {0x10, 0x80, 0x4E, 0x75}, Placement::apart, "emulator stopped"},  // move.b d0,(a0)
      {"never returns", {0x60, 0xFE}, Placement::apart, "step budget"},                          // bra.s .
      {"moves a word to an odd address", {0x32, 0x80, 0x4E, 0x75}, Placement::apart, "odd address"},  // move.w d0,(a1)
      // move.l (sp),-(sp): returns with a long word too many
      {"leaves a long word on the stack", {0x2F, 0x17, 0x4E, 0x75}, Placement::apart, "with the stack at"},
  };
  const std::vector<std::uint8_t> stream = {'A', 0xC0, 0x00};  // 'A', then the end marker
  for (const Faulty& f : table) {
    const Program program = assembled(f.what, f.code);
    Machine machine(program);
    ASSERT_EQ(machine.error(), "");
    const Outcome out = machine.run(stream, 1, 2, f.placement, false);
    if (*f.caught == '\0') {
      EXPECT_EQ(out.failure, "") << f.what;
      EXPECT_EQ(out.output, std::vector<std::uint8_t>{'A'}) << f.what;
    } else {
      EXPECT_NE(out.failure.find(f.caught), std::string::npos) << f.what << ": " << out.failure;
    }
  }
}

// A run of instructions whose cost is added up by hand from the manual's
// tables: the branches both ways, a DBRA that loops and runs out, a shift by
// a register, MOVEM by its register count, an Scc left clear, a subroutine.
TEST(Machine68000, CountsCyclesAsTheManual) {
  const Program program = assembled("cycles", {
      0x70, 0x03,              // moveq #3,d0               4
      0xDE, 0x07,              // 1: add.b d7,d7            4 x 4
      0x51, 0xC8, 0xFF, 0xFC,  // dbra d0,1b                10 x 3 + 14
      0x74, 0x05,              // moveq #5,d2               4
      0xE5, 0xA9,              // lsl.l d2,d1               8 + 2 x 5
      0x4A, 0x00,              // tst.b d0                  4
      0x67, 0x06,              // beq.s 2f (not taken)      8
      0x66, 0x00, 0x00, 0x04,  // bne.w 2f (taken)          10
      0x4E, 0x71,              // nop (jumped over)
      0x48, 0xE7, 0x70, 0x00,  // 2: movem.l d1-d3,-(sp)    8 + 8 x 3
      0x4C, 0xDF, 0x00, 0x0E,  // movem.l (sp)+,d1-d3       12 + 8 x 3
      0x57, 0xC4,              // seq d4 (clear)            4
      0x61, 0x02,              // bsr.s 3f                  18
      0x4E, 0x75,              // rts                       16
      0x4E, 0x75,              // 3: rts                    16
  });
  Machine machine(program);
  ASSERT_EQ(machine.error(), "");
  const Outcome out = machine.run({}, 0, 0, Placement::apart, true);
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.instructions, 20u);
  EXPECT_EQ(out.untimed, 0u);
  EXPECT_EQ(out.cycles, 4u + 16 + 44 + 4 + 18 + 4 + 8 + 10 + 32 + 36 + 4 + 18 + 16 + 16);
  EXPECT_EQ(out.stack_bytes, 12u);
}

}  // namespace
}  // namespace korvox::m68k
