// SPDX-License-Identifier: MIT
// The case list the CPU tests share: each case what the reference depacker
// gives, within the limits asked for, and the classes a 16-bit depacker can
// get wrong all there once the room allows.
#include "cpu/cpu_cases.h"

#include "common/golden.h"

#include <gtest/gtest.h>

#include <set>

namespace korvox::testing {
namespace {

TEST(CpuCases, StayWithinTheRoomAndReachTheClassEdges) {
  for (const std::uint32_t room : {4000u, 48000u, 70000u}) {
    std::set<std::string> names;
    for (const CpuCase& c : built_cases(room)) {
      EXPECT_LE(c.unpacked.size(), room) << c.name;
      names.insert(c.name);
    }
    EXPECT_TRUE(names.count("built/every-token")) << room;
    EXPECT_TRUE(names.count("built/offset-1279") && names.count("built/offset-1280")) << room;
    EXPECT_EQ(room > 33000, names.count("built/offset-32767") && names.count("built/offset-32768")) << room;
    EXPECT_EQ(room > 67000, names.count("built/offset-65535") && names.count("built/length-65535-at-1")) << room;
  }
}

// The golden inputs cut to the room, in both modes; cpu_cases itself
// fails the test where one does not come back.
TEST(CpuCases, GoldenInputsCutToTheRoom) {
  bool alice = false;
  for (const CpuCase& c : cpu_cases(40000, 40000)) {
    EXPECT_LE(c.unpacked.size(), 40000u) << c.name;
    EXPECT_LE(c.packed.size(), 40000u) << c.name;
    alice = alice || (c.name == "alice29.txt/best" && c.text && c.unpacked.size() == 40000);
  }
  EXPECT_TRUE(alice || !golden_present());
}

}  // namespace
}  // namespace korvox::testing
