// SPDX-License-Identifier: MIT
// The main routine when the start-up could not build an argument vector:
// the banner, the usage text, and failure.
#include "capture.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KorvoxMain, NoArgumentVectorGivesBannerAndUsage) {
  ASSERT_EQ(std_streams_init(), 0);
  korvox::testing::StdoutCapture capture = korvox::testing::capture_stdout();
  const int result = korvox_main(0, nullptr);
  const std::string text = korvox::testing::restore_stdout(capture);
  EXPECT_EQ(result, 1);
  const std::string usage =
      "syntax:\n\n"
      "   compress    :  korvox c <file> <packed_file>\n"
      "   decompress  :  korvox d <packed_file> <depacked_file>\n\n";
  ASSERT_GT(text.size(), usage.size());
  EXPECT_EQ(text.substr(0, 80), std::string(79, '=') + "\n");
  EXPECT_EQ(text.substr(text.size() - usage.size()), usage);
}

}  // namespace
