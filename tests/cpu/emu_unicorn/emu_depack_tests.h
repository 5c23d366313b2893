// SPDX-License-Identifier: MIT
// The tests every emulated 32-bit depacker passes, for a CPU folder's test
// to instantiate with its forms (once per test program): every CPU case
// apart and in place at exactly its margin, the cases past 16 bits, byte
// for byte against depack_buffer with no access outside the buffers, and
// only the CPU's own instruction set in the code.
#pragma once

#include "cpu/cpu_cases.h"
#include "emu_forms.h"
#include "emu_machine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace korvox::testing::emu {

struct EmulatedForm {
  Form form;
  Arch arch;
  const char* folder;  // where the build put the form
  // The offset of the first encoding outside the CPU's instruction set,
  // code.size() when there is none.
  std::size_t (*first_foreign_encoding)(const std::vector<std::uint8_t>& code);
};

inline void PrintTo(const EmulatedForm& f, std::ostream* out) { *out << f.form.name; }

// The form's name after the CPU's, for the test names: "small" of "thumb-small".
inline std::string short_name(const ::testing::TestParamInfo<EmulatedForm>& info) {
  const std::string name = info.param.form.name;
  return name.substr(name.find('-') + 1);
}

// Whole golden inputs: a 32-bit CPU claims everything the format allows.
inline const std::vector<CpuCase>& whole_cases() {
  static const std::vector<CpuCase> all = cpu_cases(1u << 20, 1u << 20);
  return all;
}

class DepackOnEmulator : public ::testing::TestWithParam<EmulatedForm> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open_machine(m, GetParam().arch)) << m.error;
    code = form_code(GetParam().folder, GetParam().form);
    ASSERT_FALSE(code.empty()) << GetParam().form.file << " not built";
    load_code(m, code);
  }
  Machine m;
  std::vector<std::uint8_t> code;
};

TEST_P(DepackOnEmulator, HoldsOnlyTheCpusEncodings) {
  // The assembler was held to the CPU's instruction set and refuses the
  // rest; this checks what it made, so that a directive or a .word cannot
  // slip another instruction past it (the emulator would run it).
  EXPECT_EQ(GetParam().first_foreign_encoding(code), code.size());
}

// Each case twice, in one test so that the cases are made once for both.
TEST_P(DepackOnEmulator, UnpacksEveryCaseApartAndInPlaceAtTheMargin) {
  ASSERT_FALSE(whole_cases().empty());
  for (const CpuCase& c : whole_cases()) {
    EXPECT_EQ(check(unpack_apart(m, GetParam().form, c), c), "") << c.name << " apart";
    EXPECT_EQ(check(unpack_in_place(m, c), c), "") << c.name << " in place, margin " << c.in_place_margin;
  }
}

TEST_P(DepackOnEmulator, TakesOffsetsAndLengthsPast16Bits) {
  for (const CpuCase& c : wide_cases()) {
    EXPECT_EQ(check(unpack_apart(m, GetParam().form, c), c), "") << c.name;
    EXPECT_EQ(check(unpack_in_place(m, c), c), "") << c.name << " in place";
  }
}

}  // namespace korvox::testing::emu
