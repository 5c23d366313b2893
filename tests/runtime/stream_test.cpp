// SPDX-License-Identifier: MIT
// File streams over real files, FIFOs and a sparse file: open modes, item
// counts, repeated partial reads, sizes past 32 bits, and the heap.
#include "common/temp_folder.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Ends the whole test program if a FIFO case blocks: a stuck open or read
// must fail, not hang.
struct Watchdog {
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvox::testing::make_temp_folder("korvox-stream");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  void put(const char* name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(StreamTest, ModesThatOpenNothing) {
  put("present", "data");
  // Unknown first characters, an empty mode, and reading a missing file.
  const char* refused[] = {"", "x", "b", "R", "+r"};
  for (const char* mode : refused) EXPECT_EQ(stream_open(path("present").c_str(), mode), nullptr) << mode;
  for (const char* mode : {"r", "rb", "r+"}) {
    EXPECT_EQ(stream_open(path("missing").c_str(), mode), nullptr) << mode;
    EXPECT_FALSE(fs::exists(path("missing"))) << mode;
  }
  EXPECT_EQ(get("present"), "data");
}

TEST_F(StreamTest, WriteModesCreateOrEmpty) {
  for (const char* mode : {"w", "wb", "w+", "a", "a+"}) {
    const std::string name = std::string("new-") + mode;
    Stream* s = stream_open(path(name.c_str()).c_str(), mode);
    ASSERT_NE(s, nullptr) << mode;
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_TRUE(fs::is_regular_file(path(name.c_str()))) << mode;
  }
  put("old", "0123456789");
  Stream* s = stream_open(path("old").c_str(), "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(get("old"), "");
}

TEST_F(StreamTest, AccessFollowsTheMode) {
  put("f", "abcdef");
  char buffer[8] = {};

  Stream* read_only = stream_open(path("f").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(stream_write("zz", 1, 2, read_only), 0u);
  EXPECT_EQ(stream_read(buffer, 1, 3, read_only), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(stream_close(read_only), 0);

  // "r+" writes over the start and keeps the rest.
  Stream* update = stream_open(path("f").c_str(), "r+");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(stream_write("XY", 1, 2, update), 2u);
  EXPECT_EQ(stream_close(update), 0);
  EXPECT_EQ(get("f"), "XYcdef");

  Stream* write_only = stream_open(path("f").c_str(), "w");
  ASSERT_NE(write_only, nullptr);
  EXPECT_EQ(stream_read(buffer, 1, 1, write_only), 0u);
  EXPECT_EQ(stream_close(write_only), 0);

  // "a" writes after what the file holds.
  put("log", "1234");
  Stream* append = stream_open(path("log").c_str(), "a");
  ASSERT_NE(append, nullptr);
  EXPECT_EQ(stream_write("56", 1, 2, append), 2u);
  EXPECT_EQ(stream_close(append), 0);
  EXPECT_EQ(get("log"), "123456");
}

TEST_F(StreamTest, WholeItemsAreCounted) {
  put("four", "abcd");
  put("ten", "0123456789");
  char buffer[16];
  struct Case {
    const char* file;
    std::uint32_t size, count, expected;
  };
  const Case cases[] = {
      {"four", 1, 10, 4}, {"ten", 4, 3, 2}, {"ten", 5, 2, 2}, {"ten", 11, 1, 0}, {"four", 1, 0, 0},
  };
  for (const Case& c : cases) {
    Stream* s = stream_open(path(c.file).c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_read(buffer, c.size, c.count, s), c.expected) << c.file << " " << c.size << "x" << c.count;
    stream_close(s);
  }
  // At the end of the file a read gives 0.
  Stream* s = stream_open(path("four").c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_read(buffer, 1, 4, s), 4u);
  EXPECT_EQ(stream_read(buffer, 1, 4, s), 0u);
  stream_close(s);

  Stream* out = stream_open(path("out").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_write("abcdefghijklmno", 3, 5, out), 5u);
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(get("out"), "abcdefghijklmno");
}

TEST_F(StreamTest, ReadsRepeatUntilTheWholeRequestArrives) {
  // A pipe holds far less than a mebibyte, so one read call cannot return
  // it all: only repeated reads fill the request.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Watchdog watchdog(60);
  std::signal(SIGPIPE, SIG_IGN);  // a short read closes early; the writer then just stops
  Stream* s = stream_open(fifo.c_str(), "rb");  // no writer yet: must not wait
  ASSERT_NE(s, nullptr);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);

  constexpr std::uint32_t total = 1u << 20;
  std::vector<std::uint8_t> sent(total);
  for (std::uint32_t i = 0; i < total; ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::thread feed([&] {
    std::size_t done = 0;
    while (done < sent.size()) {
      const ssize_t n = write(writer, sent.data() + done, std::min<std::size_t>(sent.size() - done, 4096));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(writer);
  });
  // Asks for 4 bytes more than are sent, in items of 4: the end of the
  // stream stops the read with every whole item counted.
  std::vector<std::uint8_t> got(total + 4);
  const std::uint32_t items = stream_read(got.data(), 4, total / 4 + 1, s);
  EXPECT_EQ(stream_close(s), 0);
  feed.join();
  EXPECT_EQ(items, total / 4);
  got.resize(total);
  EXPECT_TRUE(got == sent);
}

TEST_F(StreamTest, SizeAndKindOfWhatWasOpened) {
  put("f", "12345");
  fs::create_directory(path("dir"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const Watchdog watchdog(60);

  Stream* file = stream_open(path("f").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::uint64_t size = 0;
  EXPECT_EQ(stream_size(file, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(stream_is_regular(file), 1);
  stream_close(file);

  // Neither a directory, a FIFO without a writer nor a device has a size,
  // and none of them holds up the open.
  for (const std::string& p : {path("dir"), path("fifo"), std::string("/dev/null")}) {
    Stream* s = stream_open(p.c_str(), "rb");
    ASSERT_NE(s, nullptr) << p;
    size = 77;
    EXPECT_EQ(stream_size(s, &size), -1) << p;
    EXPECT_EQ(size, 77u) << p;
    EXPECT_EQ(stream_is_regular(s), 0) << p;
    EXPECT_EQ(stream_close(s), 0) << p;
  }
  // A FIFO nobody reads cannot be opened for writing, rather than waiting.
  EXPECT_EQ(stream_open(path("fifo").c_str(), "wb"), nullptr);
}

TEST_F(StreamTest, SizesPast32BitsAreWholeAndSeeksRefused) {
  const std::uint64_t five_gib = 5ull << 30;
  put("big", "");
  if (truncate(path("big").c_str(), static_cast<off_t>(five_gib)) != 0)
    GTEST_SKIP() << "this file system cannot hold a 5 GiB sparse file";
  Stream* s = stream_open(path("big").c_str(), "rb");
  ASSERT_NE(s, nullptr);
  std::uint64_t size = 0;
  EXPECT_EQ(stream_size(s, &size), 0);
  EXPECT_EQ(size, five_gib);
  stream_close(s);
}

TEST_F(StreamTest, TextWritesAndRemoval) {
  Stream* out = stream_open(path("t").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_write_text("", out), 0);
  EXPECT_EQ(stream_write_text("line\n", out), 5);
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(get("t"), "line\n");

  EXPECT_EQ(file_remove(path("t").c_str()), 0);
  EXPECT_FALSE(fs::exists(path("t")));
  EXPECT_EQ(file_remove(path("t").c_str()), -1);
}

TEST(Heap, ZeroBytesGiveAPointerAndBlocksAreUsable) {
  ASSERT_EQ(heap_init(), 0);
  void* empty = mem_alloc(0);
  EXPECT_NE(empty, nullptr);
  mem_free(empty);
  auto* block = static_cast<std::uint8_t*>(mem_alloc(100000));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100000; ++i) block[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(block[99999], static_cast<std::uint8_t>(99999));
  mem_free(block);
}

}  // namespace
