// SPDX-License-Identifier: MIT
// Starting the program with fork and exec, its output caught in pipes.
#include "runner.h"

#include <algorithm>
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
                      const Limits& limits, const Plumbing& plumbing) {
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
  // Both ends closed on exec: the program gets the reading end as its
  // standard input, and nothing else may hold the writing end, or the
  // program would never see the input end.
  int in_pipe[2] = {-1, -1};
  if (plumbing.input != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return result;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0 && plumbing.input != nullptr) {
    close(in_pipe[0]);
    close(in_pipe[1]);
  }
  if (pid == 0) {
    const int in = plumbing.input != nullptr ? in_pipe[0] : open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    // The test ignores the signal for its own writes to the pipe; the
    // program starts with the usual disposition.
    std::signal(SIGPIPE, SIG_DFL);
    const int out = plumbing.output_path.empty() ? out_pipe[1] : open(plumbing.output_path.c_str(), O_WRONLY);
    if (out < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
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
    int feed = -1;  // the writing end while input is left to send
    std::size_t fed = 0;
    if (plumbing.input != nullptr) {
      close(in_pipe[0]);
      feed = in_pipe[1];
      // A program that stops reading must not stop the test: its end of
      // the pipe then fails the write instead of raising the signal.
      std::signal(SIGPIPE, SIG_IGN);
      fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) | O_NONBLOCK);
      if (plumbing.input->empty()) {
        close(feed);
        feed = -1;
      }
    }
    while (open_count > 0 && !ended) {
      pollfd watched[3] = {fds[0], fds[1], {feed, POLLOUT, 0}};
      const int ready = poll(watched, 3, 100);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; ready > 0 && i < 2; ++i)
        if (fds[i].fd >= 0 && watched[i].revents != 0) drain(i);
      if (feed >= 0 && watched[2].revents != 0) {
        const std::string& input = *plumbing.input;
        const ssize_t sent = write(feed, input.data() + fed, std::min<std::size_t>(65536, input.size() - fed));
        if (sent > 0) fed += static_cast<std::size_t>(sent);
        if ((sent < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
          close(feed);
          feed = -1;
        }
      }
      pid_t waited = 0;
      while ((waited = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      ended = waited == pid;
    }
    // Whatever is left unsent, the program must not wait for it.
    if (feed >= 0) close(feed);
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
