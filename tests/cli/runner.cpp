// SPDX-License-Identifier: MIT
// Starting the program with fork and exec, its output caught in pipes.
#include "runner.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvox::cli {
namespace {

std::vector<std::string> words(const char* text) {
  std::vector<std::string> list;
  std::istringstream in(text == nullptr ? "" : text);
  for (std::string w; in >> w;) list.push_back(w);
  return list;
}

void set_limit(int resource, std::uint64_t value) {
  rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &limit);
}

}  // namespace

Runner runner_from_environment(const char* variable, const char* built_program) {
  Runner runner{words(std::getenv("KORVOX_CLI_RUNNER")), true, false, false};
  const char* named = std::getenv(variable);
  runner.overridden = named != nullptr && *named != '\0';
  runner.native = runner.command.empty() && !runner.overridden;
  const std::string program = runner.overridden ? named : built_program;
  runner.command.push_back(program);
  std::string suffix = program.size() >= 4 ? program.substr(program.size() - 4) : "";
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  runner.windows = suffix == ".exe";
  return runner;
}

RunResult run_program(const Runner& runner, const std::string& dir, const std::vector<std::string>& args,
                      const Limits& limits) {
  std::vector<std::string> all = runner.command;
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pipes, not files, so that a file size limit meant for korvox's output
  // file does not cut what it prints.
  RunResult result{-1, 0, {}, {}};
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (limits.file_size != 0) {
      // A Windows program has no say over POSIX signals: ignored for it, the
      // signal lets its write fail with EFBIG as on a full disk. A native
      // program must see to that itself.
      if (runner.windows) std::signal(SIGXFSZ, SIG_IGN);
      set_limit(RLIMIT_FSIZE, limits.file_size);
    }
    if (limits.address_space != 0) set_limit(RLIMIT_AS, limits.address_space);
    alarm(limits.timeout_seconds);  // kept across exec; its signal ends a run that hangs
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread beside;
  if (pid > 0 && limits.alongside) beside = std::thread(limits.alongside, static_cast<int>(pid));
  if (pid > 0) {
    // Read until both pipes close, or until the program has ended: helper
    // processes it starts (wine's services among them) may inherit the
    // pipes and keep them open long after it is gone.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    int status = 0;
    bool ended = false;
    const auto drain = [&](int i) {
      char chunk[65536];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got < 0 && errno == EINTR) return true;
      fds[i].fd = -1;
      --open_count;
      return false;
    };
    while (open_count > 0 && !ended) {
      const int ready = poll(fds, 2, 100);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; ready > 0 && i < 2; ++i)
        if (fds[i].fd >= 0 && fds[i].revents != 0) drain(i);
      pid_t waited = 0;
      while ((waited = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      ended = waited == pid;
    }
    if (ended) {
      // Everything the program wrote is in the pipes by now.
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
        while (fds[i].fd >= 0 && drain(i)) {
        }
      }
    } else {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  if (beside.joinable()) beside.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

}  // namespace korvox::cli
