// SPDX-License-Identifier: MIT
// The RV32 depackers on an emulated RV32 core (the tests of
// emu_depack_tests.h), and what the emulator must catch of RV32 code: the
// call's registers, a stray write and foreign encodings.
#include "emu_depack_tests.h"
#include "emu_forms.h"
#include "emu_machine.h"
#include "riscv_code.h"

#include <gtest/gtest.h>

namespace korvox::testing::riscv {
namespace {

using namespace emu;

EmulatedForm assembled(const char* name, const char* file) {
  return {{name, file, Kind::assembly}, Arch::rv32, KORVOX_RISCV_CODE_DIR, first_foreign_encoding};
}

const EmulatedForm forms[] = {assembled("riscv-small", "depack_small.bin"), assembled("riscv-fast", "depack_fast.bin")};

INSTANTIATE_TEST_SUITE_P(Riscv, DepackOnEmulator, ::testing::ValuesIn(forms), short_name);

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::uint32_t> words, std::size_t size = 4) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t w : words) {
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// The calling convention as the depacker tests take it: the arguments in,
// the result out through a0, back through ra; s0-s11 must be kept, a write
// outside the buffer is caught.
TEST(RiscvMachine, CallsByTheConventionAndCatchesWhatBreaksIt) {
  Machine m;
  ASSERT_TRUE(open_machine(m, Arch::rv32)) << m.error;
  const Range buffer{ram_base + 0x101, ram_base + 0x105};
  const CallSetup setup{0, {2, buffer.begin, 40, 0}, {buffer}, buffer, 1000, false, nullptr};

  load_code(m, bytes_of({0x00c50533, 0x00008067}));  // add a0, a0, a2; ret
  CallResult r = call(m, setup);
  EXPECT_TRUE(r.returned) << r.fault;
  EXPECT_TRUE(r.saved_kept);
  EXPECT_EQ(r.result, 42u);

  load_code(m, bytes_of({0x00000413, 0x00008067}));  // li s0, 0; ret
  r = call(m, setup);
  EXPECT_TRUE(r.returned) << r.fault;
  EXPECT_FALSE(r.saved_kept);

  load_code(m, bytes_of({0x00a58223, 0x00008067}));  // sb a0, 4(a1); ret
  r = call(m, setup);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.fault.rfind("stray write", 0), 0u) << r.fault;

  load_code(m, bytes_of({0x0000006f}));  // j .
  r = call(m, setup);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.fault.rfind("ran past the budget", 0), 0u) << r.fault;
}

TEST(RiscvMachine, TellsRv32icFromOtherExtensions) {
  const struct {
    std::vector<std::uint8_t> code;
    std::size_t foreign;
  } table[] = {
      {bytes_of({0x00c50533, 0x40c50533}), 8},  // add, sub
      {bytes_of({0x4505, 0x8082}, 2), 4},       // c.li a0, 1; c.ret
      {bytes_of({0x02c50533}), 0},              // mul a0, a0, a2 (M)
      {bytes_of({0x00052507}), 0},              // flw fa0, 0(a0) (F)
      {bytes_of({0x6108}, 2), 0},               // c.flw a0, 0(a0) (F, compressed)
      {bytes_of({0x0000}, 2), 0},               // the defined illegal halfword
      {bytes_of({0x4505, 0x0533}, 2), 2},       // half of a 32-bit instruction at the end
  };
  for (const auto& t : table) EXPECT_EQ(first_foreign_encoding(t.code), t.foreign);
}

}  // namespace
}  // namespace korvox::testing::riscv
