// SPDX-License-Identifier: MIT
// Both 6502 depackers on sim65, over every case of the CPU case list that
// fits beside them, each unpacked from a stream apart from the output and in
// place at exactly its margin: every output byte must be depack_buffer's,
// the two pointers must end past the output and past the stream, and no
// other byte of the 64 KiB may change but the form's own zero page and the
// top of the stack.
#include "sim65_rig.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace korvox::testing::m6502 {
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

std::uint32_t word_at(const std::vector<std::uint8_t>& memory, std::uint32_t at) {
  return memory[at] | static_cast<std::uint32_t>(memory[at + 1]) << 8;
}

std::string hex(std::uint32_t value) {
  std::ostringstream s;
  s << '$' << std::hex << std::uppercase << value;
  return s.str();
}

// The bytes a run may change besides the output.
bool own_byte(const Form& form, std::uint32_t at) {
  return (at >= form.zero_page.start && at < form.zero_page.start + form.zero_page.size) ||
         at == hook_pointer || at == hook_pointer + 1 || (at >= stack_low && at < 0x200);
}

::testing::AssertionResult unpacked_exactly(const Form& form, const CpuCase& c, const DepackRun& run) {
  if (!run.sim.finished) return ::testing::AssertionFailure() << run.sim.failure;
  const std::vector<std::uint8_t>& after = run.sim.out;
  const std::uint32_t end = run.dst + static_cast<std::uint32_t>(c.unpacked.size());
  for (std::uint32_t at = 0; at < memory_size; ++at) {
    if (at >= run.dst && at < end) {
      if (after[at] != c.unpacked[at - run.dst])
        return ::testing::AssertionFailure() << "output byte " << at - run.dst << " of " << c.unpacked.size()
                                             << " is " << int{after[at]} << ", not "
                                             << int{c.unpacked[at - run.dst]};
    } else if (after[at] != run.before[at] && !own_byte(form, at)) {
      return ::testing::AssertionFailure() << "wrote " << hex(at) << ", outside the output at " << hex(run.dst)
                                           << "-" << hex(end - 1);
    }
  }
  if (word_at(after, form.dst) != end || word_at(after, form.src) != run.src + c.packed.size())
    return ::testing::AssertionFailure() << "the pointers end at " << hex(word_at(after, form.src)) << " and "
                                         << hex(word_at(after, form.dst)) << ", not past the stream at "
                                         << hex(run.src) << " and past the output";
  return ::testing::AssertionSuccess();
}

struct Setup {
  const char* form;
  bool in_place;
};

void PrintTo(const Setup& setup, std::ostream* out) {
  *out << setup.form << (setup.in_place ? " in place" : " apart");
}

class Depacker6502 : public ::testing::TestWithParam<Setup> {};

TEST_P(Depacker6502, EveryCaseUnpacksExactlyAndWritesNothingElse) {
  Form form;
  std::string why;
  ASSERT_TRUE(load_form(GetParam().form, form, why)) << why;
  ASSERT_FALSE(cases().empty());
  std::uint32_t index = 0;
  for (const CpuCase& c : cases()) {
    // The output starts at a different place in its page for each case, so
    // that pages are crossed at every point of a token somewhere.
    const Placement where{GetParam().in_place, index * 37 % 256};
    ASSERT_TRUE(fits(c, where)) << c.name;
    const DepackRun run = run_form(form, c, where, ++index);
    EXPECT_TRUE(unpacked_exactly(form, c, run))
        << c.name << " (" << c.unpacked.size() << " bytes from " << c.packed.size() << ", "
        << (where.in_place ? "in place, margin " + std::to_string(c.in_place_margin) : std::string("apart"))
        << ", output at " << hex(run.dst) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, Depacker6502,
                         ::testing::Values(Setup{"small", false}, Setup{"small", true}, Setup{"fast", false},
                                           Setup{"fast", true}),
                         [](const ::testing::TestParamInfo<Setup>& param_info) {
                           return std::string(param_info.param.form) + (param_info.param.in_place ? "_InPlace" : "_Apart");
                         });

}  // namespace
}  // namespace korvox::testing::m6502
