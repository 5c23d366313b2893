// SPDX-License-Identifier: MIT
// Outputs that appear whole or not at all: what a commit and an abandon
// leave at the path, through chains of links, beside devices and folders.
#include "common/temp_folder.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and a heap that is already up. The helpers take names relative to
// that folder, so listing() can show every entry an output leaves behind, including a stray
// temporary one.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvox::testing::make_temp_folder("korvox-output");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(heap_init(), 0);
  }
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, so the file is closed by the end of the statement and the bytes
    // are there for the next step.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, so a missing target fails a
    // comparison with expected bytes.
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    // Links are listed under their own names and not followed. The relative name is worked out
    // from the path's text alone, so it does not resolve them either.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.insert(e.path().lexically_relative(dir_).string());
    return names;
  }
  // Opens the output at name, writes bytes, and commits or abandons it.
  int write(const std::string& name, const std::string& bytes, bool commit) const {
    Output* out = output_open(path(name).c_str());
    // -2 and -3 are this helper's own results, for a failed open and a short write. Success is 0.
    if (out == nullptr) return -2;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (stream_write(bytes.data(), 1, length, output_stream(out)) != length) {
      // An output has to be ended even on failure, because a second one cannot be opened while it
      // is pending.
      output_abandon(out);
      return -3;
    }
    if (!commit) {
      output_abandon(out);
      return 0;
    }
    return output_commit(out);
  }

  fs::path dir_;
};

TEST_F(OutputTest, LinksAreFollowedToTheFileThatIsReplaced) {
  struct Case {
    const char* name;
    const char* path;    // given to output_open
    const char* target;  // the file that takes the bytes
    bool existed;
  };
  // Links relative to their own folder, absolute, in chains, and dangling.
  const Case cases[] = {
      {"plain file", "file", "file", true},
      {"nothing there", "new", "new", false},
      {"a link", "link", "file", true},
      {"a link to a link", "chain", "file", true},
      {"a link in a folder to ../file", "sub/up", "file", true},
      {"an absolute link", "absolute", "sub/deep", true},
      {"a dangling link", "dangling", "sub/future", false},
  };
  for (const Case& c : cases) {
    // The folder itself goes too and create_directories makes it again, so every case starts from
    // the same tree.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    put("file", "old file");
    put("sub/deep", "old deep");
    fs::create_symlink("file", dir_ / "link");
    fs::create_symlink("link", dir_ / "chain");
    // The first argument is the text stored in the link, read from the link's own folder: from
    // sub, "../file" leads to file beside it.
    fs::create_symlink("../file", dir_ / "sub/up");
    fs::create_symlink(dir_ / "sub/deep", dir_ / "absolute");
    fs::create_symlink("sub/future", dir_ / "dangling");
    // With a umask of 022 a new file would get 0644, so finding 0604 after the commit shows that
    // the old file's mode was kept.
    fs::permissions(path("file"), fs::perms(0604));
    fs::permissions(path("sub/deep"), fs::perms(0604));
    const std::set<std::string> before = listing();

    // Abandoning comes first, on the untouched tree, and must leave the same names and the old
    // bytes.
    EXPECT_EQ(write(c.path, "abandoned", false), 0) << c.name;
    EXPECT_EQ(listing(), before) << c.name;
    EXPECT_EQ(get("file"), "old file") << c.name;

    EXPECT_EQ(write(c.path, "new bytes", true), 0) << c.name;
    EXPECT_EQ(get(c.target), "new bytes") << c.name;
    std::set<std::string> after = before;
    // This adds a name only for "new" and "sub/future"; for a target that existed the set stays as
    // it was, so any leftover file fails the comparison.
    after.insert(c.target);
    EXPECT_EQ(listing(), after) << c.name;
    // The commit must land on the file at the end of the chain. Replacing the link itself would
    // turn it into a regular file.
    for (const char* link : {"link", "chain", "sub/up", "absolute", "dangling"}) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << c.name << ": " << link;
    }
    if (c.existed) {
      EXPECT_EQ(fs::status(path(c.target)).permissions(), fs::perms(0604)) << c.name;
    }
  }
}

TEST_F(OutputTest, WhatCannotBeReplacedIsRefusedOrWrittenDirectly) {
  fs::create_directory(dir_ / "folder");
  // Each link names the other, so following them never reaches a file and the open has to give up.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  for (const char* name : {"folder", "loop-a", "missing/file", "folder/"}) {
    EXPECT_EQ(output_open(path(name).c_str()), nullptr) << name;
  }
  // A device is written as it is, and stays.
  Output* out = output_open("/dev/null");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_write("data", 1, 4, output_stream(out)), 4u);
  EXPECT_EQ(output_commit(out), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The refused opens and the device write must have created nothing in the folder.
  EXPECT_EQ(listing(), (std::set<std::string>{"folder", "loop-a", "loop-b"}));
}

TEST_F(OutputTest, OneAtATime) {
  Output* first = output_open(path("a").c_str());
  ASSERT_NE(first, nullptr);
  // The first output is still pending, so this open is refused. Either a commit or an abandon ends
  // it, and b can then be opened.
  EXPECT_EQ(output_open(path("b").c_str()), nullptr);
  EXPECT_EQ(output_commit(first), 0);
  Output* second = output_open(path("b").c_str());
  ASSERT_NE(second, nullptr);
  output_abandon(second);
  // a was committed without a write and still appears, while the abandoned b leaves no name.
  EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
}

TEST_F(OutputTest, StandardOutputStaysOpen) {
  ASSERT_EQ(std_streams_init(), 0);
  // The first round commits and the second abandons, which also shows that standard output can be
  // taken again after a commit.
  for (int i = 0; i < 2; ++i) {
    Output* out = output_standard();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(stream_write("", 1, 0, output_stream(out)), 0u);
    if (i == 0) {
      EXPECT_EQ(output_commit(out), 0);
    } else {
      output_abandon(out);
    }
    // fcntl gives -1 for a closed descriptor, so this fails if ending the output closed it.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  }
}

}  // namespace
