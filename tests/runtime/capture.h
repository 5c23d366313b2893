// SPDX-License-Identifier: MIT
// Catches what the code under test writes to standard output, for tests
// that run the runtime's console in-process.
#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvox::testing {

// Points standard output at a file for the length of one call.
struct StdoutCapture {
  int saved = -1;
  std::string path;
};

inline StdoutCapture capture_stdout() {
  std::fflush(stdout);
  // The process id keeps test processes that run side by side (ctest -j)
  // out of each other's file.
  StdoutCapture capture{dup(STDOUT_FILENO),
                        ::testing::TempDir() + "korvox_con_printf_" + std::to_string(getpid()) + ".txt"};
  const int fd = open(capture.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  return capture;
}

inline std::string restore_stdout(const StdoutCapture& capture) {
  dup2(capture.saved, STDOUT_FILENO);
  close(capture.saved);
  std::string text;
  if (std::FILE* f = std::fopen(capture.path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
  }
  std::remove(capture.path.c_str());
  return text;
}

}  // namespace korvox::testing
