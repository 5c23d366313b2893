// SPDX-License-Identifier: MIT
// What both command-line suites compare against: the program's usage and
// messages, word for word, and the files they read back.
#pragma once

#include "common/golden.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvox::cli {

// Being inline, these strings are one object each across all the sources that include the header.
// The comparison is word for word, so the column spacing and the blank line at the end count too.
inline const std::string usage =
    "syntax:\n\n"
    "   compress    :  korvox c <file> <packed_file>\n"
    "   decompress  :  korvox d <packed_file> <depacked_file>\n\n";
// Like the messages after it, this one both begins and ends with a line break, and an exact
// comparison needs both.
inline const std::string msg_open = "\nERR: unable to open input file\n";
inline const std::string msg_directory = "\nERR: input file is a folder\n";
inline const std::string msg_too_large = "\nERR: input file is too large\n";
inline const std::string msg_memory = "\nERR: not enough memory\n";
inline const std::string msg_create = "\nERR: unable to create output file\n";
inline const std::string msg_write = "\nERR: error writing to output file\n";
inline const std::string msg_damaged = "\nERR: packed data is damaged or truncated\n";
inline const std::string msg_too_big = "\nERR: packed data unpacks to more than 4 GiB\n";
inline const std::string msg_after_end = "\nERR: data after the end of the packed stream\n";
inline const std::string msg_exists = "\nERR: output file already exists\n";
inline const std::string msg_changed = "\nERR: input file changed size while it was read\n";
inline const std::string msg_threads = "\nERR: too many threads: -T takes 0 to 1024\n";
inline const std::string msg_link_refused =
    "\nERR: output path is another user's link in a shared folder: not followed\n";
inline const std::string msg_not_replaceable =
    "\nERR: unable to replace output file: its folder lets only the file's owner do that\n";

using korvox::testing::golden_dir;

// A file that cannot be opened gives an empty string, just as an empty file does, so a test that
// expects no content must check separately that the file exists.
inline std::string slurp(const std::filesystem::path& path) {
  // Binary mode keeps Windows from turning CR LF into LF, which would alter packed bytes.
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take every byte as it is, where istream_iterator would skip white
  // space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace korvox::cli
