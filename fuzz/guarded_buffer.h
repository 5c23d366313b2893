// SPDX-License-Identifier: MIT
// Buffers fenced by inaccessible pages, so that a read or write one byte
// outside them faults at once instead of landing in neighbouring memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvox::fuzz {

// One mapping laid out as [guard page][usable pages][guard page]. A buffer is
// handed out either flush against the back guard (catches overruns) or flush
// against the front guard (catches reads before the start). The mapping is
// kept between runs and only grows, since mapping afresh for every input
// would dominate the run time.
class GuardedBuffer {
 public:
  GuardedBuffer() = default;
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }

  // n writable bytes ending exactly at the back guard page.
  std::uint8_t* tail(std::size_t n) {
    reserve(n);
    return usable_ + usable_size_ - n;
  }

  // n writable bytes starting exactly at the end of the front guard page.
  std::uint8_t* head(std::size_t n) {
    reserve(n);
    return usable_;
  }

  // Makes the usable pages read-only until the next tail() or head(), so
  // that a write into a source buffer faults as well.
  void seal() { protect(PROT_READ); }

 private:
  static std::size_t page() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
  }

  static void die(const char* what) {
    std::perror(what);
    std::abort();
  }

  void protect(int access) {
    if (usable_size_ != 0 && mprotect(usable_, usable_size_, access) != 0) die("mprotect");
  }

  // Maps at least one usable page, so that even a buffer of 0 bytes has a
  // real, non-null address.
  void reserve(std::size_t n) {
    if (n > usable_size_ || base_ == nullptr) {
      if (base_ != nullptr) munmap(base_, mapped_);
      const std::size_t p = page();
      usable_size_ = n == 0 ? p : (n + p - 1) / p * p;
      mapped_ = usable_size_ + 2 * p;
      void* m = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) die("mmap");
      base_ = static_cast<std::uint8_t*>(m);
      usable_ = base_ + p;
    }
    protect(PROT_READ | PROT_WRITE);
  }

  std::uint8_t* base_ = nullptr;
  std::uint8_t* usable_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t usable_size_ = 0;
};

// Stops the run with a message; libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "korvox fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace korvox::fuzz
