// SPDX-License-Identifier: MIT
// Helper of the large-input test: writes the input, and runs a command
// reporting its peak resident memory.
//
//   korvox_large_helper make FILE [SIZE]   SIZE defaults to PACK_MAX_LENGTH
//   korvox_large_helper peak COMMAND ARGS...
//
// `peak` prints "peak_rss_bytes N" on standard error after the command ends
// and exits with the command's status.
#include "korvox/pack.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Mostly repetitive, so that packing is quick: the first 64 KiB and the
// first 16 KiB of every MiB are fresh noise, everything else repeats the
// byte 65,536 back. The stream then holds mostly 91,904-byte matches with
// a stretch of literals every MiB, and stays about 1/60 of the input: far
// below a tenth, so that unpacking needs more than the first guess of
// room too.
int make(const char* path, std::uint64_t size) {
  constexpr std::size_t period = 65536;
  constexpr std::size_t chunk = 1u << 20;
  constexpr std::size_t fresh = 16384;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  std::vector<std::uint8_t> ring(period);
  std::vector<std::uint8_t> buffer(chunk);
  std::uint32_t seed = 12345;
  std::uint64_t at = 0;
  while (at < size) {
    const std::size_t n = size - at < chunk ? static_cast<std::size_t>(size - at) : chunk;
    for (std::size_t i = 0; i < n; ++i, ++at) {
      std::uint8_t& slot = ring[at % period];
      if (at < period || at % chunk < fresh) {
        seed = seed * 1664525u + 1013904223u;
        slot = static_cast<std::uint8_t>(seed >> 24);
      }
      buffer[i] = slot;
    }
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      std::perror(path);
      return 1;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

int peak(char** command) {
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execv(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 1;
  }
  // ru_maxrss is in KiB on Linux.
  std::fprintf(stderr, "peak_rss_bytes %llu\n", static_cast<unsigned long long>(usage.ru_maxrss) * 1024ull);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "%s ended by signal %d\n", command[0], WTERMSIG(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0 && argc <= 4) {
    const std::uint64_t size = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : PACK_MAX_LENGTH;
    return make(argv[2], size);
  }
  if (argc >= 3 && std::strcmp(argv[1], "peak") == 0) return peak(argv + 2);
  std::fprintf(stderr, "usage: %s make FILE [SIZE] | peak COMMAND ARGS...\n", argv[0]);
  return 2;
}
