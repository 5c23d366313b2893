// SPDX-License-Identifier: MIT
// Runs the korvox program as a user would, in a folder of the test's own,
// and gives back its exit status and everything it printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvox::cli {

// What is started: the words before the program's own arguments. By default
// the program built with these tests; an environment variable may name
// another (KORVOX_CLI_PROGRAM a korvox.exe, KORVOX_CLI_PROBE the probe built
// beside it) and KORVOX_CLI_RUNNER the words put in front of it (such as
// "wine", or "valgrind -q --error-exitcode=99").
struct Runner {
  std::vector<std::string> command;
  bool native;      // the built program, started directly
  bool overridden;  // named by its environment variable
  bool windows;     // a Windows program (its name ends in .exe), run as such
};

Runner runner_from_environment(const char* variable, const char* built_program);

// Limits set on the started process; 0 leaves a limit as it is.
struct Limits {
  std::uint64_t file_size = 0;      // writes past it fail (and do not kill)
  std::uint64_t address_space = 0;  // allocations past it fail
  unsigned timeout_seconds = 120;   // a run that takes longer is killed
  // Called on a thread of its own with the process id once the program has
  // started (to signal it, say); done before run_program returns.
  std::function<void(int pid)> alongside;
};

struct RunResult {
  int status;  // exit status, or -1 when the process did not exit by itself
  int signal;  // the signal that ended it, when it did not exit
  std::string out;
  std::string err;
};

// What the started process's standard streams are, beside the defaults of
// an empty standard input and a standard output caught in out.
struct Plumbing {
  const std::string* input = nullptr;  // fed to standard input through a pipe
  std::string output_path;             // a file that takes standard output instead
};

// Starts the runner with args in dir.
RunResult run_program(const Runner& runner, const std::string& dir, const std::vector<std::string>& args,
        const Limits& limits = {}, const Plumbing& plumbing = {});

}  // namespace korvox::cli
