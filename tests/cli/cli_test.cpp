// SPDX-License-Identifier: MIT
// The korvox program from the outside: console text to the byte, exit
// status, and what becomes of the input and output files, for good runs,
// usage errors and every fault a user's files can bring.
#include "common/temp_folder.h"
#include "korvox/pack.h"
#include "runner.h"
#include "texts.h"
#include "common/stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace korvox::cli {

using testing::StreamBuilder;
namespace {

namespace fs = std::filesystem;

// The banner's fixed shape: rules of 79 '=', the title line, notices
// right-aligned to 79 characters, the empty lines. Gives what follows it.
std::string after_banner(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "banner cut short: " << out;
      return {};
    }
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  const std::string rule(79, '=');
  const auto right_aligned = [](const std::string& line, const std::string& left) {
    return line.size() == 79 && line.compare(0, left.size(), left) == 0 && line[left.size()] == ' ' &&
           line.back() != ' ' && line.find_first_not_of(' ', left.size()) != std::string::npos;
  };
  EXPECT_EQ(lines[0], rule);
  EXPECT_TRUE(right_aligned(lines[1], "Korvo example")) << "[" << lines[1] << "]";
  EXPECT_TRUE(right_aligned(lines[2], "")) << "[" << lines[2] << "]";
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(right_aligned(lines[4], "")) << "[" << lines[4] << "]";
  EXPECT_EQ(lines[5], rule);
  EXPECT_EQ(lines[6], "");
  return out.substr(at);
}

struct Progress {
  unsigned consumed, produced, percent;
};

// The progress lines at the start of a compress run's text, and the rest.
struct CompressText {
  std::vector<Progress> progress;
  std::string tail;
};

CompressText split_progress(const std::string& text) {
  static const std::regex line(R"(\rcompressed (\d+) -> (\d+) bytes \((\d+)% done\))");
  CompressText result;
  auto from = text.begin();
  std::smatch m;
  while (std::regex_search(from, text.end(), m, line, std::regex_constants::match_continuous)) {
    result.progress.push_back({static_cast<unsigned>(std::stoul(m[1])), static_cast<unsigned>(std::stoul(m[2])),
                               static_cast<unsigned>(std::stoul(m[3]))});
    from = m[0].second;
  }
  result.tail.assign(from, text.end());
  return result;
}

// Summary lines with any time: the elapsed seconds are the one part that
// varies from run to run.
bool is_compress_summary(const std::string& text, unsigned n, unsigned p, unsigned percent) {
  return std::regex_match(text, std::regex("\rcompressed " + std::to_string(n) + " -> " + std::to_string(p) +
                                           " bytes \\(" + std::to_string(percent) +
                                           "%\\) in \\d+\\.\\d\\d seconds\n"));
}

bool is_decompress_summary(const std::string& text, unsigned n, unsigned m) {
  return std::regex_match(text, std::regex("decompressed " + std::to_string(n) + " -> " + std::to_string(m) +
                                           " bytes in \\d+\\.\\d\\d seconds\n"));
}

// The input as a percentage of what it came from, for sizes where the
// product fits: the figure the summary must show.
unsigned percent_of(unsigned a, unsigned b) { return b == 0 ? a * 100 : a * 100 / b; }

// A valid stream that unpacks to "abcabcab" and then 'a' repeated.
std::string small_stream() {
  return StreamBuilder('a')
      .literal('b')
      .literal('c')
      .short_match(3, 3)
      .short_match(3, 2)
      .near_long_match(1, 40, true)
      .end()
      .text();
}
const std::string small_unpacked = "abcabcab" + std::string(40, 'b');

// Sanitized builds reserve address space of their own: no limit fits them.
constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = runner_from_environment("KORVOX_CLI_PROGRAM", KORVOX_BIN);
    probe_ = runner_from_environment("KORVOX_CLI_PROBE", KORVOX_PROBE_BIN);
    dir_ = korvox::testing::make_temp_folder("korvox-cli");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { korvox::testing::remove_temp_folder(dir_); }

  // Runs korvox in the test's folder and checks what every run must give:
  // nothing on standard error and the banner first.
  struct Result {
    int status;
    std::string text;  // standard output after the banner
  };
  Result korvox(const std::vector<std::string>& args, const Limits& limits = {}) {
    const RunResult r = run_program(runner_, dir_.string(), args, limits);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.err, "");
    return {r.status, after_banner(r.out)};
  }

  // The probe in the test's folder. When another korvox was named without
  // its probe, the built probe would not match it: the case is skipped.
  bool probe_matches() const { return probe_.overridden || !runner_.overridden; }
  RunResult probe(const std::vector<std::string>& args) const { return run_program(probe_, dir_.string(), args); }

  fs::path at(const std::string& name) const { return dir_ / name; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const { return slurp(at(name)); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(at(name))); }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  bool sparse(const std::string& name, std::uint64_t size) const {
    put(name, "");
    return truncate(at(name).c_str(), static_cast<off_t>(size)) == 0;
  }

  Runner runner_;
  Runner probe_;
  fs::path dir_;
};


TEST_F(CliTest, AnythingButOneLetterAndTwoPathsShowsUsage) {
  put("in", "some input");
  put("out", "kept");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"c"},
      {"c", "in"},
      {"c", "in", "out", "extra"},
      {"x", "in", "out"},
      {"cd", "in", "out"},
      {"dc", "in", "out"},
      {"compress", "in", "out"},
      {"", "in", "out"},
      {" ", "in", "out"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    const Result r = korvox(args);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.text, usage) << shown;
    EXPECT_EQ(get("in"), "some input") << shown;
    EXPECT_EQ(get("out"), "kept") << shown;
    EXPECT_EQ(listing(), (std::set<std::string>{"in", "out"})) << shown;
  }
}

TEST_F(CliTest, UpperCaseCommandsWorkAsLowerCase) {
  const std::string input = "upper and lower case, upper and lower case, upper and lower case";
  put("in", input);
  Result r = korvox({"c", "in", "lower.kvx"});
  ASSERT_EQ(r.status, 0) << r.text;
  r = korvox({"C", "in", "upper.kvx"});
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(get("upper.kvx"), get("lower.kvx"));
  const CompressText c = split_progress(r.text);
  const auto p = static_cast<unsigned>(get("upper.kvx").size());
  EXPECT_TRUE(is_compress_summary(c.tail, static_cast<unsigned>(input.size()), p,
                                  percent_of(p, static_cast<unsigned>(input.size()))))
      << c.tail;

  r = korvox({"D", "upper.kvx", "back"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_decompress_summary(r.text, p, static_cast<unsigned>(input.size()))) << r.text;
  EXPECT_EQ(get("back"), input);
}

TEST_F(CliTest, MissingInputTouchesNoOutput) {
  for (const char* command : {"c", "d"}) {
    Result r = korvox({command, "missing", "out"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.text, msg_open) << command;
    EXPECT_FALSE(exists("out")) << command;

    put("out", "kept");
    r = korvox({command, "missing", "out"});
    EXPECT_EQ(r.text, msg_open) << command;
    EXPECT_EQ(get("out"), "kept") << command;
    fs::remove(at("out"));
  }
}

TEST_F(CliTest, BadPackedFilesFailBeforeTheOutputIsTouched) {
  const std::string good = small_stream();
  struct Case {
    const char* name;
    std::string packed;
  };
  const Case cases[] = {
      {"empty", ""},
      {"first byte only", good.substr(0, 1)},
      {"end marker cut off", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"match before the start", StreamBuilder('a').short_match(2, 2).end().text()},
      {"near byte before the start", StreamBuilder('a').literal('b').near_byte(3).end().text()},
      {"long match before the start", StreamBuilder('a').near_long_match(5, 10, false).end().text()},
      {"repeat match with no offset yet", StreamBuilder('a').bit(true).bit(false).gamma(2).gamma(4).end().text()},
  };
  for (const Case& c : cases) {
    put("bad.kvx", c.packed);
    Result r = korvox({"d", "bad.kvx", "out"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.text, msg_damaged) << c.name;
    EXPECT_FALSE(exists("out")) << c.name;

    put("out", "kept");
    r = korvox({"d", "bad.kvx", "out"});
    EXPECT_EQ(r.text, msg_damaged) << c.name;
    EXPECT_EQ(get("out"), "kept") << c.name;
    fs::remove(at("out"));
  }
  // The same stream whole unpacks, so each case above fails for its fault.
  put("good.kvx", good);
  const Result r = korvox({"d", "good.kvx", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_decompress_summary(r.text, static_cast<unsigned>(good.size()),
                                    static_cast<unsigned>(small_unpacked.size())))
      << r.text;
  EXPECT_EQ(get("out"), small_unpacked);
}

TEST_F(CliTest, StreamsFarBeyondTheFirstCapacityUnpackWhole) {
  // 3,000,001 bytes from a stream of a dozen: far past 10 n + 1 MiB.
  constexpr unsigned length = 3000001;
  put("run.kvx", StreamBuilder('A').near_long_match(1, length - 1, false).end().text());
  const Result r = korvox({"d", "run.kvx", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_decompress_summary(r.text, static_cast<unsigned>(get("run.kvx").size()), length)) << r.text;
  EXPECT_EQ(get("out"), std::string(length, 'A'));
}

TEST_F(CliTest, TwentyMillionZerosRestoreExactly) {
  const fs::path packed = golden_dir() / "packed" / "zeros-20000000.kvx";
  if (!korvox::testing::golden_present() || !fs::exists(packed)) GTEST_SKIP() << "no golden stream at " << packed;
  const Result r = korvox({"d", packed.string(), "zeros"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(is_decompress_summary(r.text, static_cast<unsigned>(fs::file_size(packed)), 20000000)) << r.text;
  EXPECT_EQ(get("zeros"), std::string(20000000, '\0'));
}

TEST_F(CliTest, StreamPastTheLargestLengthIsRefused) {
  // 1 + 2^31 + (2^31 - 2) bytes: one more than a result can express. Only
  // counted, never written, so the refusal is quick.
  const std::string packed = StreamBuilder('A')
                                 .near_long_match(1, 0x80000000u, false)
                                 .near_long_match(1, 0x7FFFFFFEu, true)
                                 .end()
                                 .text();
  put("huge.kvx", packed);
  Result r = korvox({"d", "huge.kvx", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, msg_too_big);
  EXPECT_FALSE(exists("out"));
  put("out", "kept");
  r = korvox({"d", "huge.kvx", "out"});
  EXPECT_EQ(r.text, msg_too_big);
  EXPECT_EQ(get("out"), "kept");
}

TEST_F(CliTest, EmptyInputPacksToAnEmptyFile) {
  put("empty", "");
  const Result r = korvox({"c", "empty", "empty.kvx"});
  EXPECT_EQ(r.status, 0);
  // No progress line: the packer calls back only for input it has.
  EXPECT_TRUE(is_compress_summary(r.text, 0, 0, 0)) << r.text;
  ASSERT_TRUE(exists("empty.kvx"));
  EXPECT_EQ(fs::file_size(at("empty.kvx")), 0u);
}

TEST_F(CliTest, OutputThatCannotBeCreatedIsReportedAfterTheCodec) {
  put("in", std::string(5000, 'z') + "tail");
  put("good.kvx", small_stream());
  put("bad.kvx", small_stream().substr(0, 5));
  fs::create_directory(at("dir"));
  put("dir/inside", "kept");

  for (const std::string out : {"no-such-folder/out", "dir"}) {
    // The input is packed first, with its progress, then the output fails.
    Result r = korvox({"c", "in", out});
    EXPECT_EQ(r.status, 1) << out;
    const CompressText c = split_progress(r.text);
    ASSERT_FALSE(c.progress.empty()) << out;
    EXPECT_EQ(c.progress.back().consumed, 5004u) << out;
    EXPECT_EQ(c.progress.back().percent, 100u) << out;
    EXPECT_EQ(c.tail, msg_create) << out;

    r = korvox({"d", "good.kvx", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.text, msg_create) << out;
    // A damaged stream is found before the output is tried.
    r = korvox({"d", "bad.kvx", out});
    EXPECT_EQ(r.text, msg_damaged) << out;
  }
  EXPECT_FALSE(exists("no-such-folder"));
  EXPECT_TRUE(fs::is_directory(at("dir")));
  EXPECT_EQ(get("dir/inside"), "kept");
}

TEST_F(CliTest, FullDeviceAsOutputFailsAndStaysADevice) {
  if (mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "making a device node is not permitted here";
  put("in", std::string(3000, 'q') + "end");
  put("good.kvx", small_stream());

  Result r = korvox({"c", "in", "full"});
  EXPECT_EQ(r.status, 1);
  const CompressText c = split_progress(r.text);
  EXPECT_FALSE(c.progress.empty());
  EXPECT_EQ(c.tail, msg_write);

  r = korvox({"d", "good.kvx", "full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, msg_write);

  struct stat info {};
  ASSERT_EQ(lstat(at("full").c_str(), &info), 0) << "the device node was removed";
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, makedev(1, 7));
}

// What a write to each kind of output target leaves, when it fails part way
// (past a file size limit, as on a full disk) and when it succeeds.
TEST_F(CliTest, OutputTargetIsReplacedWholeOrLeftAsItWas) {
  std::mt19937 random(7);
  std::string noise(65536, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string packed_noise(pack_max_size(65536), '\0');
  std::vector<std::uint8_t> work(pack_work_size(65536));
  const int p = pack_buffer(reinterpret_cast<const std::uint8_t*>(noise.data()),
                            reinterpret_cast<std::uint8_t*>(packed_noise.data()), 65536, work.data(), nullptr, nullptr);
  ASSERT_GT(p, 4096);
  packed_noise.resize(static_cast<std::size_t>(p));
  const std::string run = StreamBuilder('A').near_long_match(1, 99999, false).end().text();
  struct Command {
    const char* letter;
    const std::string& input;
    std::string output;
  };
  const Command commands[] = {{"c", noise, packed_noise}, {"d", run, std::string(100000, 'A')}};

  enum class Beside { none, symlink, hard_link };
  struct Case {
    const char* name;
    const char* path;     // the output path given
    const char* written;  // the file that takes the output: "in" is the input itself
    bool existed;
    Beside beside;        // "link" is a symbolic link to written, or a second name of it
  };
  const Case cases[] = {
      {"no file yet", "out", "out", false, Beside::none},
      {"existing file", "out", "out", true, Beside::none},
      {"the input itself", "in", "in", true, Beside::none},
      {"the input through ./", "./in", "in", true, Beside::none},
      {"symbolic link to a file", "link", "target", true, Beside::symlink},
      {"hard link", "out", "out", true, Beside::hard_link},
  };
  const std::string old = "old contents\n";
  Limits full;
  full.file_size = 4096;  // the default SIGXFSZ on Linux: korvox must keep it from ending the process

  for (const Command& command : commands) {
    for (const Case& c : cases) {
      const std::string shown = std::string(command.letter) + ", " + c.name;
      const bool own_input = std::string(c.written) == "in";
      const std::string before = own_input ? command.input : old;
      const auto lay_out = [&] {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        put("in", command.input);
        if (c.existed && !own_input) put(c.written, old);
        if (c.beside == Beside::symlink) fs::create_symlink(c.written, at("link"));
        if (c.beside == Beside::hard_link) fs::create_hard_link(at(c.written), at("link"));
        if (c.existed) fs::permissions(at(c.written), fs::perms(0640));
      };
      // Where a second name or the link itself is, what it holds after.
      const auto check_beside = [&](const std::string& after) {
        if (c.beside == Beside::symlink) {
          EXPECT_TRUE(fs::is_symlink(at("link"))) << shown;
          EXPECT_EQ(fs::read_symlink(at("link")), fs::path(c.written)) << shown;
        }
        if (c.beside == Beside::hard_link) {
          EXPECT_TRUE(get("link") == after) << shown << ": the other name changed";
        }
      };

      lay_out();
      const std::set<std::string> names = listing();
      Result r = korvox({command.letter, "in", c.path}, full);
      EXPECT_EQ(r.status, 1) << shown;
      EXPECT_EQ(split_progress(r.text).tail, msg_write) << shown;
      if (c.existed) {
        EXPECT_TRUE(get(c.written) == before) << shown << ": the old bytes are gone";
      } else {
        EXPECT_FALSE(exists(c.written)) << shown;
      }
      if (!own_input) {
        EXPECT_TRUE(get("in") == command.input) << shown;
      }
      check_beside(old);
      EXPECT_EQ(listing(), names) << shown << ": a new file is left behind";

      lay_out();
      r = korvox({command.letter, "in", c.path});
      EXPECT_EQ(r.status, 0) << shown << ": " << r.text;
      EXPECT_TRUE(get(c.written) == command.output) << shown << ": the output is not whole";
      // A hard link's other name keeps the old file: the output is a new file.
      check_beside(old);
      std::set<std::string> after = names;
      after.insert(c.written);
      EXPECT_EQ(listing(), after) << shown;
      if (c.existed && !runner_.windows) {
        EXPECT_EQ(fs::status(at(c.written)).permissions(), fs::perms(0640)) << shown;
      }
    }
  }
}

// A new output is no more readable than its input, and as old: packing a
// private file must not make a public one. Both ways, under a lax and a
// strict umask (which the new file ignores: it takes the input's bits).
TEST_F(CliTest, NewOutputsTakeTheInputsModeAndTime) {
  if (runner_.windows) GTEST_SKIP() << "permission bits are POSIX's";
  const timespec dated[2] = {{1580000000, 0}, {1577880000, 250000000}};  // 2020
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0755}}) {
      const std::string what = "mode " + std::to_string(mode) + ", umask " + std::to_string(mask);
      fs::remove(at("in.kvx"));
      fs::remove(at("back"));
      put("in", "a private line, a private line, a private line\n");
      ASSERT_EQ(chmod(at("in").c_str(), mode), 0);
      ASSERT_EQ(utimensat(AT_FDCWD, at("in").c_str(), dated, 0), 0);
      const mode_t saved = umask(mask);
      const RunResult packed = run_program(runner_, dir_.string(), {"-q", "c", "in", "in.kvx"});
      const RunResult unpacked = run_program(runner_, dir_.string(), {"-q", "d", "in.kvx", "back"});
      umask(saved);
      ASSERT_EQ(packed.status, 0) << what << packed.out;
      ASSERT_EQ(unpacked.status, 0) << what << unpacked.out;
      EXPECT_EQ(get("back"), get("in")) << what;
      for (const char* name : {"in.kvx", "back"}) {
        struct stat info {};
        ASSERT_EQ(stat(at(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << what << ": " << name;
        EXPECT_EQ(info.st_mtim.tv_sec, dated[1].tv_sec) << what << ": " << name;
        EXPECT_EQ(info.st_mtim.tv_nsec, dated[1].tv_nsec) << what << ": " << name;
      }
    }
  }
}

// Many writers at one name with -n: one wins, whole, and every other is
// told the output exists. The check before the work cannot see a file that
// appears meanwhile; the commit that refuses to replace can.
TEST_F(CliTest, NeverReplaceHoldsAgainstWritersAtOnce) {
  const int writers = runner_.windows ? 4 : 32;
  std::vector<std::string> contents;
  for (int i = 0; i < writers; ++i) {
    std::string text;
    while (text.size() < 200000) text += "writer " + std::to_string(i) + " line " + std::to_string(text.size()) + "\n";
    contents.push_back(text);
    std::vector<std::uint8_t> packed(pack_max_size(static_cast<std::uint32_t>(text.size())));
    std::vector<std::uint8_t> work(pack_work_size(static_cast<std::uint32_t>(text.size())));
    const int n = pack_buffer(reinterpret_cast<const std::uint8_t*>(text.data()), packed.data(),
                              static_cast<std::uint32_t>(text.size()), work.data(), nullptr, nullptr);
    ASSERT_GT(n, 0);
    put("in" + std::to_string(i) + ".kvx", std::string(packed.begin(), packed.begin() + n));
  }
  std::vector<RunResult> results(static_cast<std::size_t>(writers));
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          run_program(runner_, dir_.string(), {"-q", "-n", "d", "in" + std::to_string(i) + ".kvx", "same"});
    });
  for (std::thread& t : threads) t.join();
  int winner = -1;
  for (int i = 0; i < writers; ++i) {
    const RunResult& r = results[static_cast<std::size_t>(i)];
    if (r.status == 0) {
      EXPECT_EQ(winner, -1) << "writers " << winner << " and " << i << " both succeeded";
      winner = i;
    } else {
      EXPECT_EQ(r.status, 1) << i;
      EXPECT_EQ(r.out, msg_exists) << i;
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(get("same"), contents[static_cast<std::size_t>(winner)]);
  for (const std::string& name : listing()) EXPECT_FALSE(name.starts_with(".korvox-")) << name;
}

// A link planted by another user in a sticky folder everyone may write (the
// system's temporary folder, say) must not send the output over this
// user's private file. Making the link another user's needs the superuser.
TEST_F(CliTest, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (runner_.windows) GTEST_SKIP() << "no sticky folders on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "giving a link and a folder other owners needs the superuser";
  put("x.kvx", small_stream());
  put("private", "PRIVATE");
  fs::create_directory(at("shared"));
  fs::create_symlink("../private", at("shared/out"));
  ASSERT_EQ(lchown(at("shared/out").c_str(), 4002, 4002), 0);
  ASSERT_EQ(chown(at("shared").c_str(), 4001, 4001), 0);
  ASSERT_EQ(chmod(at("shared").c_str(), 01777), 0);
  const RunResult r = run_program(runner_, dir_.string(), {"-q", "d", "x.kvx", "shared/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, msg_link_refused);
  EXPECT_EQ(get("private"), "PRIVATE");
  EXPECT_TRUE(fs::is_symlink(at("shared/out")));
  EXPECT_EQ(std::distance(fs::directory_iterator(at("shared")), fs::directory_iterator()), 1);
}

// Where a sticky folder keeps a user from replacing another's file, the
// message says so, and the file stays.
TEST_F(CliTest, AFileTheFolderWillNotLetBeReplacedIsReportedAsSuch) {
  if (!runner_.native) GTEST_SKIP() << "runs the built program as another user";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running the program as another user needs the superuser and setpriv";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  put("x.kvx", small_stream());
  fs::create_directory(at("shared"));
  ASSERT_EQ(chmod(at("shared").c_str(), 01777), 0);
  put("shared/out", "ROOT'S");
  ASSERT_EQ(chmod(at("shared/out").c_str(), 0666), 0);
  Runner nobody = runner_;
  nobody.command.insert(nobody.command.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const RunResult r = run_program(nobody, dir_.string(), {"-q", "d", "x.kvx", "shared/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, msg_not_replaceable);
  EXPECT_EQ(get("shared/out"), "ROOT'S");
  EXPECT_EQ(std::distance(fs::directory_iterator(at("shared")), fs::directory_iterator()), 1);
}

// A thread count no machine here could use is refused, before any work.
TEST_F(CliTest, ThreadCountsPastTheLimitAreRefused) {
  put("in", small_unpacked);
  for (const char* count : {"1025", "65536", "4294967295"}) {
    for (const char* mode : {"-T", "--best"}) {
      std::vector<std::string> args = {"-q", "-T", count, "c", "in", "out"};
      if (std::string(mode) == "--best") args.insert(args.begin(), "--best");
      const RunResult r = run_program(runner_, dir_.string(), args);
      EXPECT_EQ(r.status, 1) << count << " " << mode;
      EXPECT_EQ(r.out, msg_threads) << count << " " << mode;
      EXPECT_FALSE(exists("out")) << count;
    }
  }
  const RunResult r = run_program(runner_, dir_.string(), {"-q", "-T", "1024", "c", "in", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(CliTest, StopSignalDuringTheWriteLeavesTheOldFile) {
  // 64 MiB from a dozen bytes: the write and flush of the new file last long
  // enough to stop the program while it is under way.
  constexpr unsigned length = 64u << 20;
  put("run.kvx", StreamBuilder('A').near_long_match(1, length - 1, false).end().text());
  const std::string old = "old contents\n";
  struct Case {
    int signal;
    int ends_by;  // the signal the process ends by, or 0 when it exits
    int status;   // its exit status then
  };
  // Under wine an interrupt reaches the program as a console interrupt,
  // which it ends by with the status Windows gives (0xC000013A, cut to 8
  // bits); wine ends it on the other stop signals without a word.
  const std::vector<Case> cases =
      runner_.windows ? std::vector<Case>{{SIGINT, 0, 0x3A}, {SIGKILL, SIGKILL, -1}}
                      : std::vector<Case>{{SIGINT, SIGINT, -1}, {SIGTERM, SIGTERM, -1}, {SIGHUP, SIGHUP, -1},
                                          {SIGKILL, SIGKILL, -1}};
  for (const Case& c : cases) {
    put("out", old);
    const std::set<std::string> names = listing();
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    bool caught = false;
    std::size_t entries_while_stopped = 0;
    Limits limits;
    limits.alongside = [&](int pid) {
      // The first file made in the folder is the new output: the program is
      // halted there, seen, and sent the signal.
      const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      pollfd fds[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
      if (poll(fds, ended >= 0 ? 2 : 1, 60000) > 0 && (fds[0].revents & POLLIN) != 0) {
        kill(pid, SIGSTOP);
        caught = true;
        entries_while_stopped = listing().size();
        kill(pid, c.signal);
        kill(pid, SIGCONT);
      }
      if (ended >= 0) close(ended);
    };
    const RunResult r = run_program(runner_, dir_.string(), {"d", "run.kvx", "out"}, limits);
    close(watch);
    ASSERT_TRUE(caught) << c.signal << ": no new file appeared";
    EXPECT_EQ(entries_while_stopped, names.size() + 1) << c.signal << ": the new file was gone before the signal";
    EXPECT_EQ(r.signal, c.ends_by) << c.signal << ", status " << r.status;
    EXPECT_EQ(r.status, c.status) << c.signal;
    EXPECT_EQ(get("out"), old) << c.signal;
    // Only SIGKILL, which nothing can catch, may leave the new file behind.
    if (c.signal != SIGKILL) {
      EXPECT_EQ(listing(), names) << c.signal;
    }
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (names.count(e.path().filename().string()) == 0) fs::remove(e.path());
    }
  }
}

TEST_F(CliTest, FifoOutputIsWrittenAndNeverRemoved) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  const std::string input = "through a pipe, through a pipe, through a pipe\n";
  put("in", input);
  put("run.kvx", StreamBuilder('A').near_long_match(1, 99999, false).end().text());
  Result r = korvox({"c", "in", "packed"});
  ASSERT_EQ(r.status, 0);
  const std::string packed = get("packed");
  // The reader is there before korvox opens the FIFO, so the open does not
  // fail for want of one; it reads until korvox closes, or at most limit
  // bytes and then closes its end.
  const auto read_fifo = [&](std::size_t limit, std::string& got) {
    const int fd = open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::thread();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::thread([fd, limit, &got] {
      char chunk[4096];
      for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) break;
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit - got.size()));
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
        if (got.size() >= limit) break;
      }
      close(fd);
    });
  };
  struct Case {
    const char* command;
    const char* input;
    std::string expected;
  };
  const Case cases[] = {{"c", "in", packed}, {"d", "run.kvx", std::string(100000, 'A')}};
  for (const Case& c : cases) {
    std::string got;
    std::thread reader = read_fifo(std::string::npos, got);
    ASSERT_TRUE(reader.joinable());
    r = korvox({c.command, c.input, "fifo"});
    reader.join();
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.text;
    EXPECT_TRUE(got == c.expected) << c.command << ": " << got.size() << " bytes arrived";
  }
  // A reader that goes away after one byte makes the rest of the write
  // fail. Not under wine: there such a write waits for room for ever.
  if (!runner_.windows) {
    std::string got;
    std::thread reader = read_fifo(1, got);
    ASSERT_TRUE(reader.joinable());
    r = korvox({"d", "run.kvx", "fifo"});
    reader.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, msg_write);
  }
  struct stat info {};
  ASSERT_EQ(lstat(at("fifo").c_str(), &info), 0) << "the FIFO was removed";
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(listing(), (std::set<std::string>{"fifo", "in", "packed", "run.kvx"}));
}

TEST_F(CliTest, InputThatReportsNoSizeIsReadToItsEnd) {
  // /proc files report a size of 0 and hold data all the same.
  const std::string proc = "/proc/version";
  const std::string content = slurp(proc);
  if (content.empty() || fs::file_size(proc) != 0) GTEST_SKIP() << "no " << proc << " of size 0 here";
  Result r = korvox({"c", proc, "version.kvx"});
  EXPECT_EQ(r.status, 0) << r.text;
  const auto n = static_cast<unsigned>(content.size());
  const auto p = static_cast<unsigned>(fs::file_size(at("version.kvx")));
  EXPECT_TRUE(is_compress_summary(split_progress(r.text).tail, n, p, percent_of(p, n))) << r.text;
  r = korvox({"d", "version.kvx", "version"});
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(get("version"), content);
}

// A folder is refused with its own message; on Windows a folder cannot be
// opened as a file at all.
TEST_F(CliTest, FolderAsInputIsRefused) {
  fs::create_directory(at("dir"));
  for (const char* command : {"c", "d"}) {
    put("out", "kept");
    const Result r = korvox({command, "dir", "out"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.text, runner_.windows ? msg_open : msg_directory) << command;
    EXPECT_EQ(get("out"), "kept") << command;
  }
}

// Pipes and devices tell no size: they are read to their end, as standard
// input is, whether named as a FIFO, as /dev/stdin or as a device.
TEST_F(CliTest, InputsThatAreNotFilesAreReadToTheirEnd) {
  if (runner_.windows) GTEST_SKIP() << "FIFOs and /dev/stdin are POSIX's";
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "piped line " + std::to_string(i % 977) + "\n";
  std::vector<std::uint8_t> packed(pack_max_size(static_cast<std::uint32_t>(text.size())));
  std::vector<std::uint8_t> work(pack_work_size(static_cast<std::uint32_t>(text.size())));
  const int n = pack_buffer(reinterpret_cast<const std::uint8_t*>(text.data()), packed.data(),
                            static_cast<std::uint32_t>(text.size()), work.data(), nullptr, nullptr);
  ASSERT_GT(n, 0);
  const std::string stream(packed.begin(), packed.begin() + n);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* command;
    const std::string* fed;
    const std::string* expected;
  };
  for (const Case& c : {Case{"c", &text, &stream}, Case{"d", &stream, &text}}) {
    // Through a FIFO, with its writer beside the run.
    std::thread writer([&] {
      std::ofstream fifo(at("fifo"), std::ios::binary);
      fifo << *c.fed;
    });
    const RunResult r = run_program(runner_, dir_.string(), {"-q", c.command, "fifo", "out"});
    writer.join();
    EXPECT_EQ(r.status, 0) << c.command << r.out;
    EXPECT_TRUE(get("out") == *c.expected) << c.command << ": through a FIFO";
    // As /dev/stdin, with standard input a pipe.
    fs::remove(at("out"));
    const RunResult piped = run_program(runner_, dir_.string(), {"-q", c.command, "/dev/stdin", "out"}, {},
                                        Plumbing{c.fed, ""});
    EXPECT_EQ(piped.status, 0) << c.command << piped.out;
    EXPECT_TRUE(get("out") == *c.expected) << c.command << ": through /dev/stdin";
    fs::remove(at("out"));
  }
  // A device reads to its end too: /dev/null is empty, and packs to nothing.
  const RunResult r = run_program(runner_, dir_.string(), {"-q", "c", "/dev/null", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(get("out"), "");
}

TEST_F(CliTest, InputsTooLargeAreRefusedBeforeReading) {
  struct Case {
    const char* command;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"c", 1ull << 32},  // 4 GiB: its size modulo 2^32 would be 0
      {"d", 1ull << 32},
      {"d", (1ull << 32) + 1202},
      {"c", std::uint64_t{PACK_MAX_LENGTH} + 1},  // beyond what the packer can report
  };
  // Where the address space can be limited, a command that allocated for
  // the input before refusing it would report memory instead.
  Limits limits;
  if (runner_.native && !sanitized) limits.address_space = 512ull << 20;
  for (const Case& c : cases) {
    if (!sparse("big", c.size)) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
    Result r = korvox({c.command, "big", "out"}, limits);
    EXPECT_EQ(r.status, 1) << c.command << " " << c.size;
    EXPECT_EQ(r.text, msg_too_large) << c.command << " " << c.size;
    EXPECT_FALSE(exists("out"));
    put("out", "kept");
    r = korvox({c.command, "big", "out"}, limits);
    EXPECT_EQ(r.text, msg_too_large);
    EXPECT_EQ(get("out"), "kept");
    fs::remove(at("out"));
  }
}

TEST_F(CliTest, MemoryRunningShortIsReported) {
  if (!runner_.native || sanitized) GTEST_SKIP() << "needs the plain program under an address-space limit";
  Limits limits;
  limits.address_space = 192ull << 20;
  // 40 MiB of literals: ten times as much for the first output buffer
  // cannot be had, but the 35 MiB the stream unpacks to can.
  constexpr std::size_t groups = (40u << 20) / 9;
  std::string literals(1 + groups * 9, '\0');
  std::string unpacked(1 + groups * 8, '\0');
  literals[0] = unpacked[0] = 'x';
  for (std::size_t g = 0, at = 1, out = 1; g < groups; ++g) {
    ++at;  // a tag byte of eight literals
    for (int i = 0; i < 8; ++i, ++at, ++out) literals[at] = unpacked[out] = static_cast<char>(out * 7 + out / 263);
  }
  literals += std::string("\xC0\x00", 2);  // end marker
  put("literals.kvx", literals);
  Result r = korvox({"d", "literals.kvx", "out"}, limits);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(is_decompress_summary(r.text, static_cast<unsigned>(literals.size()),
                                    static_cast<unsigned>(unpacked.size())))
      << r.text;
  EXPECT_TRUE(get("out") == unpacked);

  // A dozen bytes that unpack to 300 MiB: more than there is.
  put("run.kvx", StreamBuilder('A').near_long_match(1, (300u << 20) - 1, false).end().text());
  put("out", "kept");
  r = korvox({"d", "run.kvx", "out"}, limits);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, msg_memory);
  // c can hold a 120 MiB input but not its output buffer beside it.
  ASSERT_TRUE(sparse("big", 120ull << 20));
  r = korvox({"c", "big", "out"}, limits);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, msg_memory);
  EXPECT_EQ(get("out"), "kept");
}

TEST_F(CliTest, PathsWithSpacesAndShellCharactersReachTheirFiles) {
  // Each path is one argument. On Windows it travels inside the one command
  // line, quoted by whoever starts the program, and korvox's own splitting
  // takes it apart again.
  struct Case {
    const char* folder;
    const char* input;
    const char* packed;
  };
  const Case cases[] = {
      {"my folder", "my file.txt", "packed file.kvx"},
      {"two  spaces", " leading space", "semi;colon & (parens)"},
      {"percent %u%%", "100% sure", "out %.2f"},
  };
  std::string content;
  for (int i = 0; i < 40; ++i) content += "a path with spaces, line " + std::to_string(i % 7) + "\n";
  const auto n = static_cast<unsigned>(content.size());
  for (const Case& c : cases) {
    fs::create_directory(at(c.folder));
    const std::string input = std::string(c.folder) + "/" + c.input;
    const std::string packed = std::string(c.folder) + "/" + c.packed;
    const std::string restored = std::string(c.folder) + "/restored copy";
    put(input, content);

    Result r = korvox({"c", input, packed});
    ASSERT_EQ(r.status, 0) << input << ": " << r.text;
    ASSERT_TRUE(exists(packed)) << packed;
    const auto p = static_cast<unsigned>(fs::file_size(at(packed)));
    EXPECT_TRUE(is_compress_summary(split_progress(r.text).tail, n, p, percent_of(p, n))) << r.text;

    r = korvox({"d", packed, restored});
    ASSERT_EQ(r.status, 0) << packed << ": " << r.text;
    EXPECT_TRUE(is_decompress_summary(r.text, p, n)) << r.text;
    EXPECT_EQ(get(restored), content) << restored;
  }
}

TEST_F(CliTest, NamesInAnyScriptReachTheirFiles) {
  // On Windows the names travel as UTF-16 in the command line and in the
  // file calls; nothing may come out under another name.
  struct Case {
    const char* folder;
    const char* input;
    const char* packed;
    const char* restored;
  };
  const Case cases[] = {
      {"\u65e5\u672c\u8a9e", "\u30c6\u30b9\u30c8.txt", "\u5727\u7e2e.kvx", "\u5fa9\u5143"},
      {"\U0001F389 party", "emoji \U0001F600.txt", "\U0001F4E6.kvx", "back \U0001F519"},
      {"\u0444\u0430\u0439\u043b\u044b", "caf\u00e9 \u00fc.txt", "\u00e9t\u00e9.kvx", "\u03b1\u03b2\u03b3"},
  };
  const std::string content = "a file with a name in another script, and again: a file with a name\n";
  for (const Case& c : cases) {
    fs::create_directory(at(c.folder));
    const std::string folder = std::string(c.folder) + "/";
    put(folder + c.input, content);
    Result r = korvox({"c", folder + c.input, folder + c.packed});
    EXPECT_EQ(r.status, 0) << c.input << ": " << r.text;
    r = korvox({"d", folder + c.packed, folder + c.restored});
    EXPECT_EQ(r.status, 0) << c.packed << ": " << r.text;
    EXPECT_EQ(get(folder + c.restored), content) << c.restored;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(at(c.folder))) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{c.input, c.packed, c.restored})) << c.folder;
  }
}

TEST_F(CliTest, QuotesInPathsArriveWhole) {
  // A double quote is an ordinary character of a POSIX file name. Windows
  // allows none in a name: there the path arrives with its quotes (the
  // probe's case below shows the splitting) and the system refuses it.
  const std::string content(300, 'q');
  const std::string quoted_input = "say \"hi\".txt";
  const std::string quoted_output = "a \"quoted\" name";
  put(quoted_input, content);
  put("plain", content);

  Result r = korvox({"c", quoted_input, "out"});
  if (runner_.windows) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, msg_open);
    EXPECT_FALSE(exists("out"));
  } else {
    EXPECT_EQ(r.status, 0) << r.text;
    r = korvox({"d", "out", "back"});
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(get("back"), content);
  }

  r = korvox({"c", "plain", quoted_output});
  if (runner_.windows) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(split_progress(r.text).tail, msg_create);
  } else {
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_TRUE(exists(quoted_output));
  }
}

TEST_F(CliTest, ArgumentsReachMainAsTheyWereGiven) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  // Quotes, backslashes before quotes and at the end, empty words, tabs,
  // conversion characters, and letters of other scripts, which arrive as
  // UTF-8 on every platform.
  const std::vector<std::string> words = {
      "plain", "with space", "", "a\"b", "\"", "a\\\"b", "trail\\", "space trail\\", "\\\\server\\share",
      "tab\there", "\"quoted\"", "back\\\\\\\"slashes", "%u %% %.2f", "caf\u00e9", "\u65e5\u672c\u8a9e \"\u6587\"",
      "\U0001F389\U0001F600",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), words.begin(), words.end());
  std::string expected = std::to_string(words.size() + 2) + " arguments\n[args]\n";
  for (const std::string& w : words) expected += "[" + w + "]\n";

  const RunResult r = probe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");

  // Every byte from 1 to 32 parts arguments in korvox's own splitting;
  // a starter that hands over a vector keeps the word whole.
  const RunResult parted = probe({"args", "one\001two"});
  EXPECT_EQ(parted.status, 0);
  EXPECT_EQ(parted.out,
            runner_.windows ? "4 arguments\n[args]\n[one]\n[two]\n" : "3 arguments\n[args]\n[one\001two]\n");
}

TEST_F(CliTest, StartUpFailuresEndTheProcessAtOnceAndSilently) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  // -2 and -3 on an 8-bit exit status. The failing initialiser sits before
  // one that would print, and main would print too.
  const struct {
    const char* mode;
    int status;
  } cases[] = {{"no-fpu", 254}, {"init-fails", 253}};
  for (const auto& c : cases) {
    const RunResult r = probe({c.mode});
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.signal, 0) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
  }
}

TEST_F(CliTest, ExitRunsHandlersLastFirstThenBothTables) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  const RunResult r = probe({"exit-order"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "main ran\nsecond handler\nfirst handler\nexit table\nsecond exit table\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, FileServicesHoldTheirResults) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  // The probe checks modes, access, item counts, positions, text writes,
  // removal and the heap in its folder; a 5 GiB sparse file adds sizes and
  // positions past 32 bits.
  const bool large = sparse("big", 5ull << 30);
  const RunResult r = probe({"streams"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string summary = "\\d+ checks, 0 failed\n";
  EXPECT_TRUE(std::regex_match(r.out, std::regex(large ? summary : "no large file\n" + summary))) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, ReadsRepeatUntilTheWholeRequestArrives) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  // The probe asks for 1 MiB in one read from a FIFO that is fed 4 KiB at
  // a time: each system read gives back at most what the pipe holds. Three
  // bytes short of the request, the writer's end closes the stream.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  constexpr std::size_t total = (1u << 20) - 3;
  std::string sent(total, '\0');
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < total; ++i) {
    sent[i] = static_cast<char>(i * 7 + i / 251);
    sum = sum * 31 + static_cast<unsigned char>(sent[i]);
  }
  // The feeding end is open before the probe starts, or its read would
  // find no writer and end at once. Opened for reading and writing, Linux
  // gives it without waiting for a reader.
  const int fd = open(at("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // the probe must not hold it too
  ASSERT_GE(fd, 0);
  std::thread feed([&] {
    for (std::size_t done = 0; done < total;) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 30000) <= 0) break;  // the probe stopped reading
      const ssize_t n = write(fd, sent.data() + done, std::min<std::size_t>(4096, total - done));
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (errno != EAGAIN) break;
    }
    close(fd);
  });
  const RunResult r = probe({"read-fifo"});
  feed.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(total) + " bytes, sum " + std::to_string(sum) + "\n");
}

TEST_F(CliTest, FramesLargerThanAPageWork) {
  if (!probe_matches()) GTEST_SKIP() << "KORVOX_CLI_PROBE names no probe for this program";
  // 256 KiB of (3 + 7 i) mod 256: every 256 bytes hold each value once.
  const RunResult r = probe({"deep-frame"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(1024u * (255u * 256u / 2u)) + "\n");
}

std::vector<std::string> golden_inputs() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(golden_dir() / "inputs", error))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CliTest, GoldenInputShowsProgressToTheEndThenTheSummary) {
  const fs::path input = golden_dir() / "inputs" / "alice29.txt";
  const fs::path packed = golden_dir() / "packed" / "alice29.txt.kvx";
  if (!korvox::testing::golden_present() || !fs::exists(input) || !fs::exists(packed))
    GTEST_SKIP() << "no golden files in " << golden_dir();
  const auto n = static_cast<unsigned>(fs::file_size(input));
  const Result r = korvox({"c", input.string(), "out.kvx"});
  EXPECT_EQ(r.status, 0);
  const CompressText c = split_progress(r.text);
  ASSERT_GE(c.progress.size(), 2u);
  Progress before{0, 0, 0};
  for (const Progress& p : c.progress) {
    EXPECT_GE(p.consumed, before.consumed);
    EXPECT_GE(p.produced, before.produced);
    EXPECT_LE(p.consumed, n);
    EXPECT_EQ(p.percent, percent_of(p.consumed, n)) << p.consumed;
    before = p;
  }
  const auto p = static_cast<unsigned>(fs::file_size(at("out.kvx")));
  EXPECT_EQ(c.progress.back().consumed, n);
  EXPECT_EQ(c.progress.back().produced, p);
  EXPECT_EQ(c.progress.back().percent, 100u);
  EXPECT_TRUE(is_compress_summary(c.tail, n, p, percent_of(p, n))) << c.tail;
  EXPECT_EQ(get("out.kvx"), slurp(packed));
}

TEST_F(CliTest, EveryGoldenInputPacksExactlyAndComesBack) {
  const std::vector<std::string> names = golden_inputs();
  if (!korvox::testing::golden_present() || names.empty()) GTEST_SKIP() << "no golden inputs in " << golden_dir();
  for (const std::string& name : names) {
    const fs::path input = golden_dir() / "inputs" / name;
    const auto n = static_cast<unsigned>(fs::file_size(input));
    Result r = korvox({"c", input.string(), "packed"});
    ASSERT_EQ(r.status, 0) << name;
    const auto p = static_cast<unsigned>(fs::file_size(at("packed")));
    EXPECT_TRUE(is_compress_summary(split_progress(r.text).tail, n, p, percent_of(p, n))) << name;
    const fs::path golden = golden_dir() / "packed" / (name + ".kvx");
    if (fs::exists(golden)) {
      EXPECT_TRUE(get("packed") == slurp(golden)) << name << " differs from its golden stream";
    }

    r = korvox({"d", "packed", "restored"});
    ASSERT_EQ(r.status, 0) << name;
    EXPECT_TRUE(is_decompress_summary(r.text, p, n)) << name << ": " << r.text;
    EXPECT_TRUE(get("restored") == slurp(input)) << name << " did not come back byte for byte";
  }
}

}  // namespace
}  // namespace korvox::cli
