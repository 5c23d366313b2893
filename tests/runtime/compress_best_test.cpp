// SPDX-License-Identifier: MIT
// The compress command in the optimal-parse mode (a level in its settings),
// run in-process: the stream it writes, the same on one thread and on many,
// its progress and summary lines, and its failures.
#include "capture.h"
#include "common/golden.h"
#include "korvox/depack.h"
#include "runtime/runtime.h"
#include "tool/options.h"
#include "tool/tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The process id keeps runs of the suite side by side apart.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "korvox_best_" + std::to_string(getpid()) + "_" + name;
}

// Replaces any earlier file. The stream flushes and closes when it goes out of scope, so the
// command run next reads the complete input.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
  int result;
  std::string text;
};

// The text is collected only after cmd_compress has returned. It holds error lines as well, since
// the command writes those to standard output.
Outcome run(const std::string& input, const std::string& output, int level, std::uint32_t threads = 1) {
  EXPECT_EQ(std_streams_init(), 0);
  korvox::testing::StdoutCapture capture = korvox::testing::capture_stdout();
  Settings settings{};
  settings.best_level = level;
  settings.threads = threads;
  const int result = cmd_compress(input.c_str(), output.c_str(), settings);
  return {result, korvox::testing::restore_stdout(capture)};
}

TEST(CompressBest, WritesAStreamOfItsInputWithTheLinesOfTheCompressCommand) {
  std::string text;
  // Lines are 20 to 22 bytes long and their numbers run 0, 919, 838 and so on. As 7919 and 1000
  // share no factor, the text repeats after 1,000 lines, or 21,890 bytes, which gives about nine
  // rounds.
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the input\n";
  const Bytes input(text.begin(), text.end());
  const std::string in_path = temp_path("in.txt"), out_path = temp_path("out.kvx");
  write_file(in_path, input);
  for (const int level : {1, 9}) {
    Bytes one_thread;
    // One thread has to come first: its stream is the yardstick for the four-thread pass at the
    // same level.
    for (const std::uint32_t threads : {1u, 4u}) {
      SCOPED_TRACE("level " + std::to_string(level) + " on " + std::to_string(threads) + " threads");
      // Without this, the file left by the pass before could stand in for one the command did not
      // write.
      std::filesystem::remove(out_path);
      const Outcome o = run(in_path, out_path, level, threads);
      ASSERT_EQ(o.result, 0) << o.text;
      const Bytes packed = korvox::testing::read_file(out_path);
      ASSERT_FALSE(packed.empty());
      if (threads == 1) one_thread = packed;
      EXPECT_TRUE(packed == one_thread);
      Bytes back(input.size());
      ASSERT_EQ(depack_buffer(packed.data(), static_cast<std::uint32_t>(packed.size()), back.data(),
                              static_cast<std::uint32_t>(back.size())),
                input.size());
      EXPECT_TRUE(back == input);

      // Progress lines, the last at 100 percent, then the summary line.
      const std::string n = std::to_string(input.size()), m = std::to_string(packed.size());
      // Whole-number division drops the fraction: 12,900 of 200,000 bytes is 6.45 percent and
      // gives 6.
      const std::string percent = std::to_string(packed.size() * 100 / input.size());
      const std::string last_progress = "\rcompressed " + n + " -> " + m + " bytes (100% done)";
      const std::string summary = "\rcompressed " + n + " -> " + m + " bytes (" + percent + "%) in ";
      const std::size_t at = o.text.find(summary);
      ASSERT_NE(at, std::string::npos) << o.text;
      // rfind searches backwards from the summary, so the line at 100 percent must end exactly
      // where the summary begins. With a five-digit packed size that line is 45 characters long,
      // so a summary at 445 needs it at 400.
      EXPECT_EQ(o.text.rfind(last_progress, at), at - last_progress.size()) << o.text;
      EXPECT_EQ(o.text.substr(o.text.size() - 9), " seconds\n");
    }
  }
}

TEST(CompressBest, MissingInputFailsWithoutAnOutput) {
  const std::string out_path = temp_path("never.kvx");
  std::filesystem::remove(out_path);
  const Outcome o = run(temp_path("no such input"), out_path, 9);
  EXPECT_EQ(o.result, 1);
  // The whole text is compared, so a progress or summary line printed besides the error fails the
  // test too.
  EXPECT_EQ(o.text, "\nERR: unable to open input file\n");
  EXPECT_FALSE(std::filesystem::exists(out_path));
}

}  // namespace
