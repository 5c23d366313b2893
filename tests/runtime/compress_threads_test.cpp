// SPDX-License-Identifier: MIT
// The compress command on several threads, run in-process: the same file
// as on one thread, progress lines that rise to 100 %, and the summary line.
#include "capture.h"
#include "common/golden.h"
#include "korvox/pack.h"
#include "runtime/runtime.h"
#include "tool/options.h"
#include "tool/tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Truncation matters here: the 1,000-byte input goes to the same path as the 3 MB one before it,
// whose tail must not remain.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The yardstick is a single pack_buffer call over the whole input. The output starts at
// pack_max_size and is cut to the returned length; a result of zero or less gives an empty vector.
std::vector<std::uint8_t> expected_stream(const std::vector<std::uint8_t>& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  std::vector<std::uint8_t> out(pack_max_size(n)), work(pack_work_size(n));
  const int r = pack_buffer(in.data(), out.data(), n, work.data(), nullptr, nullptr);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

// Text of many segments on three threads, and an input too short to be
// shared out.
TEST(CompressThreads, SameFileAndLinesAsOneThread) {
  ASSERT_EQ(std_streams_init(), 0);
  ASSERT_EQ(clock_init(), 0);
  ASSERT_EQ(heap_init(), 0);
  std::vector<std::uint8_t> text;
  for (std::uint32_t i = 0; text.size() < 3000000; ++i) {
    // The first number does not recur within this input, because 100003 is prime and there are
    // fewer lines than that. For i = 13, 102947 % 100003 is 2944, so the line reads "record 2944
    // of the ledger, entry 13 open".
    const std::string line = "record " + std::to_string(i * 7919u % 100003u) + " of the ledger, entry " +
                             std::to_string(i) + (i % 3 == 0 ? " settled\n" : " open\n");
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<std::uint8_t> short_input(text.begin(), text.begin() + 1000);
  const fs::path dir = fs::path(::testing::TempDir());
  const fs::path in_path = dir / ("korvox_threads_in_" + std::to_string(getpid()) + ".bin");
  const fs::path out_path = dir / ("korvox_threads_out_" + std::to_string(getpid()) + ".kvx");
  for (const std::vector<std::uint8_t>* input : {&text, &short_input}) {
    write_file(in_path, *input);
    const std::vector<std::uint8_t> expected = expected_stream(*input);
    // Both thread counts are held to the same expected bytes, so the choice must not show in the
    // file.
    for (const std::uint32_t threads : {3u, 0u}) {
      korvox::testing::StdoutCapture capture = korvox::testing::capture_stdout();
      Settings settings{};
      settings.threads = threads;
      const int status = cmd_compress(in_path.c_str(), out_path.c_str(), settings);
      // Standard output is restored before the first check, so that a failure message reaches the
      // console and not the captured text.
      const std::string console = korvox::testing::restore_stdout(capture);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(korvox::testing::read_file(out_path), expected) << threads << " threads";

      // Progress lines, the last at 100 %, then the summary.
      const std::regex progress(R"(\rcompressed (\d+) -> (\d+) bytes \((\d+)% done\))");
      std::smatch m;
      auto from = console.cbegin();
      unsigned last_percent = 0, lines = 0;
      // match_continuous ties each match to the position in from, so progress lines must follow
      // one another without a gap. The summary opens with the same words but lacks "% done", which
      // ends the loop with from at its start.
      while (std::regex_search(from, console.cend(), m, progress, std::regex_constants::match_continuous)) {
        const unsigned percent = static_cast<unsigned>(std::stoul(m[3]));
        // Equal neighbours are allowed, as two reports can fall within the same whole percent.
        EXPECT_GE(percent, last_percent);
        last_percent = percent;
        ++lines;
        from = m[0].second;
      }
      EXPECT_GE(lines, 1u);
      EXPECT_EQ(last_percent, 100u);
      const std::string summary(from, console.cend());
      const std::string n = std::to_string(input->size());
      const std::string p = std::to_string(expected.size());
      // regex_match has to use up all the remaining text, so nothing may follow the summary. The
      // line break inside the raw string is the newline that ends it.
      EXPECT_TRUE(std::regex_match(summary, std::regex("\rcompressed " + n + " -> " + p +
                                                       R"( bytes \(\d+%\) in \d+\.\d\d seconds
)")))
          << summary;
    }
  }
  // The checks in the loop are EXPECTs, which let the test go on, so the files are removed even
  // when one of them fails.
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
}

}  // namespace
