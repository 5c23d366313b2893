// SPDX-License-Identifier: MIT
// The console formatter against the C library's text, its bound, and
// con_printf's result on a working and a closed standard output.
#include "capture.h"
#include "console_format.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using korvox::testing::capture_stdout;
using korvox::testing::restore_stdout;
using korvox::testing::StdoutCapture;

// Only the text is kept, since the returned length has its own checks elsewhere. con_buffer_size
// has to hold the longest value tried, DBL_MAX, whose 309 integer digits, point, two decimals and
// terminator take 313 bytes.
std::string format_fixed(double value) {
  char buffer[con_buffer_size];
  con_format(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string library_fixed(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

TEST(Format, ConversionsAndPlainText) {
  struct Case {
    const char* format;
    unsigned a, b, c;
    double d;
    const char* expected;
  };
  // Arguments are fetched by position, so a row may use %.2f only after exactly three %u. That is
  // why the "decompressed" line, with two counts before its time, is called separately below the
  // loop.
  const Case cases[] = {
      {"", 0, 0, 0, 0, ""},
      {"plain text\n", 0, 0, 0, 0, "plain text\n"},
      {"%%", 0, 0, 0, 0, "%"},
      {"100%% done", 0, 0, 0, 0, "100% done"},
      {"%u", 0, 0, 0, 0, "0"},
      {"%u", 4294967295u, 0, 0, 0, "4294967295"},
      {"%u%u", 12, 34, 0, 0, "1234"},
      {"\rcompressed %u -> %u bytes (%u%%) in %.2f seconds\n", 500, 200, 40, 0.02,
       "\rcompressed 500 -> 200 bytes (40%) in 0.02 seconds\n"},
  };
  for (const Case& c : cases) {
    char buffer[con_buffer_size];
    // Every format takes its values in the order a, b, c, d; one that uses
    // fewer simply leaves the rest.
    const int length = con_format(buffer, sizeof buffer, c.format, c.a, c.b, c.c, c.d);
    EXPECT_STREQ(buffer, c.expected) << c.format;
    // The result counts the characters stored without the terminator, which is what strlen gives.
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.format;
  }
  char buffer[con_buffer_size];
  EXPECT_EQ(con_format(buffer, sizeof buffer, "decompressed %u -> %u bytes in %.2f seconds\n", 100u, 500u, 0.02),
            46);
  EXPECT_STREQ(buffer, "decompressed 100 -> 500 bytes in 0.02 seconds\n");
}

TEST(Format, TwoDecimalsMatchTheLibrary) {
  // Every elapsed time the commands can print in the first 100 seconds, then
  // exact ties, large integers, tiny and special values.
  std::vector<double> values;
  for (int ms = 0; ms <= 100000; ++ms) values.push_back(static_cast<double>(ms) * 0.001);
  // 0.125, 0.375 and 0.625 are exact in binary, so they are true ties. 1.005 is stored slightly
  // below its decimal form and rounds down to 1.00. -0.001 must keep its sign as -0.00.
  const double more[] = {0.125, 0.375, 0.625, 2.5e-3, 0.005, 0.015, 0.025, 1.005, 2.675, 0.994999, 0.995,
                         9.995, 99.995, 1e15 + 0.125, 4503599627370495.5, 9007199254740993.0, 1e22, 1e300,
                         DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(), 2147483.647,
                         -2147483.648, -0.001, -0.0, -1.005, -123.456,
                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};
  values.insert(values.end(), std::begin(more), std::end(more));
  // ASSERT ends the test at the first mismatch, since a systematic error would otherwise report up
  // to a hundred thousand values.
  for (double v : values) ASSERT_EQ(format_fixed(v), library_fixed(v)) << "value " << v;
}

TEST(Format, OtherConversionsAreRefused) {
  const char* formats[] = {"%d", "%s", "%5u", "%.3f", "%f", "%.2g", "%lu", "ends with %", "ok %u then %x"};
  for (const char* f : formats) {
    char buffer[64];
    // The filler makes sure that an empty string afterwards was put there by con_format. In "ok %u
    // then %x" this also means that the valid start is discarded.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(con_format(buffer, sizeof buffer, f, 1u, 2u), -1) << f;
    EXPECT_EQ(buffer[0], '\0') << f;
  }
}

TEST(Format, TextIsCutAtTheBufferNeverPastIt) {
  const std::string long_text(2000, 'x');
  // The 32 extra bytes lie past the size passed in, so a write beyond the bound changes a '#'.
  std::vector<char> buffer(con_buffer_size + 32, '#');
  // The result is the 1023 characters stored beside the terminator, not the 2000 that snprintf
  // would report.
  EXPECT_EQ(con_format(buffer.data(), con_buffer_size, long_text.c_str()), 1023);
  EXPECT_EQ(std::string(buffer.data()), std::string(1023, 'x'));
  for (std::size_t i = con_buffer_size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;

  // Cut inside a conversion as well.
  char small[4 + 4];
  std::memset(small, '#', sizeof small);
  // A size of 4 leaves three characters and the terminator, so 123456 becomes "123" and small[4]
  // is the first byte that must stay untouched.
  EXPECT_EQ(con_format(small, 4, "%u", 123456u), 3);
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(small[4], '#');
  EXPECT_EQ(con_format(small, 4, "%.2f", 12.5), 3);
  EXPECT_STREQ(small, "12.");
}

TEST(ConPrintf, WritesTheTextInOneBoundedPiece) {
  ASSERT_EQ(std_streams_init(), 0);
  const std::string long_text(1500, 'y');
  StdoutCapture capture = capture_stdout();
  const int short_result = con_printf("a %u%%\n", 5u);
  const int long_result = con_printf(long_text.c_str());
  const int refused_result = con_printf("%s", "never");
  const std::string text = restore_stdout(capture);
  // The results are checked only after standard output is restored, because a failure message
  // printed earlier would land in the captured text.
  EXPECT_EQ(short_result, 5);
  EXPECT_EQ(long_result, 1023);
  // A refused format gives 0 here, where con_format gives -1, and adds nothing to the output.
  EXPECT_EQ(refused_result, 0);
  EXPECT_EQ(text, "a 5%\n" + std::string(1023, 'y'));
}

TEST(ConPrintf, ClosedOutputGivesMinusOne) {
  ASSERT_EQ(std_streams_init(), 0);
  // Text still buffered by the C library must go out before its descriptor is closed.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  const int result = con_printf("lost %u\n", 1u);
  // The descriptor is put back before the check, so that a failure can still be printed.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(result, -1);
}

}  // namespace
