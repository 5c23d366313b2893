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

// Every test works in a fresh temporary folder and judges an output by what the file system shows
// afterwards: contents, names, permission bits, times and link types. The helpers lay out files,
// read them back, list the tree and run one output from open to commit or abandon. An output that
// is opened must end in one of those two calls, since a second one cannot be opened before that.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvox::testing::make_temp_folder("korvox-output");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(heap_init(), 0);
  }
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file when
  // this returns.
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // A file that is missing reads as an empty string, so comparing it with expected text fails
  // instead of throwing.
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Walks subfolders too, so a leftover working file shows up wherever it was made. The names are
  // made relative by text alone; resolving them would list a link under its target's name.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.insert(e.path().lexically_relative(dir_).string());
    return names;
  }
  // Opens the output at name, writes bytes, and commits or abandons it.
  int write(const std::string& name, const std::string& bytes, bool commit) const {
    Output* out = output_open(path(name).c_str());
    // The results -2 and -3 stand for a failed open and a short write; after a commit the result
    // is output_commit's own.
    if (out == nullptr) return -2;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (stream_write(bytes.data(), 1, length, output_stream(out)) != length) {
      // The output is given up here too, or it would stay open and the next output_open would be
      // refused.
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
    // Whether the target is there before the write; only then are there old permission bits to
    // compare.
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
    // This removes the folder itself with the last case's tree, and the next line makes both
    // levels again.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    put("file", "old file");
    put("sub/deep", "old deep");
    fs::create_symlink("file", dir_ / "link");
    fs::create_symlink("link", dir_ / "chain");
    fs::create_symlink("../file", dir_ / "sub/up");
    fs::create_symlink(dir_ / "sub/deep", dir_ / "absolute");
    fs::create_symlink("sub/future", dir_ / "dangling");
    // 0604 is an unlikely mode for a newly created file (a umask of 022 gives 0644), so finding it
    // after the commit shows that the bits were carried over.
    fs::permissions(path("file"), fs::perms(0604));
    fs::permissions(path("sub/deep"), fs::perms(0604));
    const std::set<std::string> before = listing();

    EXPECT_EQ(write(c.path, "abandoned", false), 0) << c.name;
    EXPECT_EQ(listing(), before) << c.name;
    EXPECT_EQ(get("file"), "old file") << c.name;

    EXPECT_EQ(write(c.path, "new bytes", true), 0) << c.name;
    EXPECT_EQ(get(c.target), "new bytes") << c.name;
    // Inserting a name that is already in the set changes nothing. For "chain" the listing must
    // stay as it was, while "dangling" must add exactly sub/future.
    std::set<std::string> after = before;
    after.insert(c.target);
    EXPECT_EQ(listing(), after) << c.name;
    // Renaming a new file onto the link's own path would leave a regular file there, with the
    // right bytes but the link lost.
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
  // The two links name each other, so following them never reaches a file.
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
  // The refused opens have left nothing behind: no working file, and no folder made for
  // missing/file.
  EXPECT_EQ(listing(), (std::set<std::string>{"folder", "loop-a", "loop-b"}));
}

// With never_replace, whatever appears at the path while the output is
// written stays, and the new file is gone: the commit itself refuses.
TEST_F(OutputTest, NeverReplaceKeepsWhatAppearsBeforeTheCommit) {
  struct Case {
    const char* name;
    // Called between the write and the commit, when output_open has already found the path free.
    void (*appear)(const fs::path& at);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "PRECIOUS"; }},
      {"a link", [](const fs::path& at) { fs::create_symlink("elsewhere", at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Output* out = output_open(path("out").c_str(), OutputRules{true, nullptr});
    ASSERT_NE(out, nullptr) << c.name;
    ASSERT_EQ(stream_write("new", 1, 3, output_stream(out)), 3u);
    c.appear(dir_ / "out");
    std::set<std::string> before = listing();
    // The working file may still be listed at this moment. Dropping its name from the snapshot
    // means the comparison after the refused commit also demands that it is gone.
    std::erase_if(before, [](const std::string& name) { return name.starts_with(".korvox-"); });
    const int fault = output_commit(out);
    if (std::string(c.name) == "nothing") {
      EXPECT_EQ(fault, output_done);
      EXPECT_EQ(get("out"), "new");
      continue;
    }
    EXPECT_EQ(fault, output_exists) << c.name;
    // In the link case this also shows that nothing was written through it, since a file named
    // elsewhere would be a new name.
    EXPECT_EQ(listing(), before) << c.name;
    if (std::string(c.name) == "a file") {
      EXPECT_EQ(get("out"), "PRECIOUS");
    }
  }
}

// A new file takes the stamp's permission bits and times; an existing one
// keeps its bits and takes the times.
TEST_F(OutputTest, StampGoesToTheNewFile) {
  // In each pair the first number belongs to the access time and the second to the modification
  // time, seconds before nanoseconds. The values differ, so a swap would show.
  const FileStamp stamp{true, 0640, {1600000000, 1577880000}, {5, 123456789}};
  put("old", "old");
  fs::permissions(path("old"), fs::perms(0604));
  for (const char* name : {"new", "old"}) {
    Output* out = output_open(path(name).c_str(), OutputRules{false, &stamp});
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(stream_write("bytes", 1, 5, output_stream(out)), 5u);
    ASSERT_EQ(output_commit(out), output_done);
    struct stat info {};
    // The times are taken before anything reads the file back, as a read may move the access time.
    ASSERT_EQ(stat(path(name).c_str(), &info), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, std::string(name) == "new" ? 0640u : 0604u) << name;
    EXPECT_EQ(info.st_mtim.tv_sec, 1577880000) << name;
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789) << name;
    EXPECT_EQ(info.st_atim.tv_sec, 1600000000) << name;
  }
}

// In a folder that everyone may write and only owners may delete from, a
// link is followed only when it is the user's own or the folder owner's:
// else another user could plant one that sends the output over any file
// this user may write. Making links and folders of other owners needs the
// superuser.
TEST_F(OutputTest, LinksOfOtherUsersInStickyFoldersAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links and folders other owners needs the superuser";
  // Ownership is set by number, so no accounts with these ids need to exist.
  constexpr uid_t folder_owner = 4001, stranger = 4002;
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
  };
  // The last two cases each drop one half of the condition: 0777 has no sticky bit, and 01775
  // gives others no write permission. The same stranger's link is then followed. Owner 0 is the
  // user here, as the test runs as the superuser.
  const Case cases[] = {
      {"the user's own link", 01777, 0, true},
      {"the folder owner's link", 01777, folder_owner, true},
      {"a stranger's link", 01777, stranger, false},
      {"a stranger's link, folder not sticky", 0777, stranger, true},
      {"a stranger's link, sticky but not world-writable", 01775, stranger, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "shared");
    put("private", "PRIVATE");
    fs::create_symlink(dir_ / "private", dir_ / "shared/out");
    // lchown changes the link itself; chown would follow it and change the owner of private.
    ASSERT_EQ(lchown(path("shared/out").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(chown(path("shared").c_str(), folder_owner, folder_owner), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), c.folder_mode), 0);
    const std::set<std::string> before = listing();
    OutputFault fault = output_done;
    Output* out = output_open(path("shared/out").c_str(), OutputRules{}, &fault);
    if (!c.followed) {
      EXPECT_EQ(out, nullptr) << c.name;
      EXPECT_EQ(fault, output_link_refused) << c.name;
      EXPECT_EQ(listing(), before) << c.name;
      EXPECT_EQ(get("private"), "PRIVATE") << c.name;
      continue;
    }
    ASSERT_NE(out, nullptr) << c.name;
    ASSERT_EQ(stream_write("new", 1, 3, output_stream(out)), 3u);
    EXPECT_EQ(output_commit(out), output_done) << c.name;
    EXPECT_EQ(get("private"), "new") << c.name;
    EXPECT_TRUE(fs::is_symlink(dir_ / "shared/out")) << c.name;
  }
}

TEST_F(OutputTest, OneAtATime) {
  Output* first = output_open(path("a").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(output_open(path("b").c_str()), nullptr);
  EXPECT_EQ(output_commit(first), 0);
  Output* second = output_open(path("b").c_str());
  ASSERT_NE(second, nullptr);
  output_abandon(second);
  // The committed file is there and the abandoned one is not. That b could be opened at all shows
  // that the commit freed the place.
  EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
}

TEST_F(OutputTest, StandardOutputStaysOpen) {
  ASSERT_EQ(std_streams_init(), 0);
  // The first pass commits and the second abandons, which also shows that standard output can be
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
    // F_GETFD changes nothing and gives -1 for a closed descriptor.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  }
}

}  // namespace
