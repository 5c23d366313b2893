// SPDX-License-Identifier: MIT
// The commands' input reading at its edges: an unsized input (a pipe, or
// standard input) one byte past the largest allowed, and a file whose size
// changes between the size check and the read.
#include "common/temp_folder.h"
#include "runtime/runtime.h"
#include "tool/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard input taken from a pipe that holds `bytes`, for the test's length.
class PipedStandardInput {
 public:
  explicit PipedStandardInput(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writer_ = std::thread([fd = ends[1], bytes] {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
    });
  }
  ~PipedStandardInput() {
    writer_.join();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std_streams_init(), 0);
    ASSERT_EQ(heap_init(), 0);
    dir_ = korvox::testing::make_temp_folder("korvox-input");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }
  std::string file(const std::string& bytes) const {
    const std::string path = (dir_ / "in").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

// Standard input and a file, each holding one byte less than the limit, the
// limit, and one more; the limits span the first block, its doubling and
// the last step, where the one byte more was once asked of no stream.
TEST_F(InputTest, UnsizedInputOneByteOverTheLimitIsRefusedFromAPipeAsFromAFile) {
  for (const std::uint32_t limit : {10u, 65536u, 200000u}) {
    for (const std::uint32_t length : {limit - 1, limit, limit + 1}) {
      const std::string bytes = pattern(length);
      for (const bool piped : {true, false}) {
        const std::string what = (piped ? "pipe of " : "file of ") + std::to_string(length) + ", limit " +
                                 std::to_string(limit);
        Holdings held{};
        std::uint32_t size = 0;
        const char* refusal = nullptr;
        if (piped) {
          PipedStandardInput input(bytes);
          refusal = read_unsized_input(held, 0, limit, &size);
        } else {
          held.input = stream_open(file(bytes).c_str(), "rb");
          ASSERT_NE(held.input, nullptr);
          refusal = read_unsized_input(held, 0, limit, &size);
        }
        if (length > limit) {
          EXPECT_EQ(refusal, msg_too_large) << what;
        } else {
          EXPECT_EQ(refusal, nullptr) << what;
          ASSERT_EQ(size, length) << what;
          EXPECT_EQ(std::memcmp(held.blocks[0], bytes.data(), length), 0) << what;
        }
        release(held);
      }
    }
  }
}

// A file that grows or shrinks after its size was taken is refused, not
// packed cut short or padded.
TEST_F(InputTest, FileWhoseSizeChangesBeforeItIsReadIsRefused) {
  struct Case {
    const char* name;
    long change;  // bytes added (or, below 0, taken) after the size check
    const char* expected;
  };
  const Case cases[] = {{"unchanged", 0, nullptr}, {"grown", 5, msg_changed}, {"shrunk", -40, msg_changed}};
  for (const Case& c : cases) {
    const std::string path = file(pattern(100));
    Holdings held{};
    held.input = stream_open(path.c_str(), "rb");
    ASSERT_NE(held.input, nullptr);
    std::uint32_t n = 0;
    ASSERT_EQ(check_input_size(held.input, 1000, &n), nullptr);
    ASSERT_EQ(n, 100u);
    if (c.change > 0) std::ofstream(path, std::ios::binary | std::ios::app) << pattern(static_cast<std::size_t>(c.change));
    if (c.change < 0) {
      ASSERT_EQ(truncate(path.c_str(), 100 + c.change), 0);
    }
    char block[100];
    EXPECT_EQ(read_input(held, block, n), c.expected) << c.name;
    EXPECT_EQ(held.input, nullptr) << c.name << ": the input is closed either way";
    release(held);
  }
}

}  // namespace
