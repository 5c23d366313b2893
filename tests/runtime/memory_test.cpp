// SPDX-License-Identifier: MIT
// The runtime's own memcpy, memmove, memset, memcmp and strlen, built under
// other names beside the C library's, against plain byte-by-byte models:
// every length up to a few words, every misalignment, overlaps both ways,
// and nothing written outside the bytes asked for. Then the helper that
// probes the pages of a large frame, on a stack that grows as Windows's does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>

extern "C" {
void* korvox_test_memcpy(void* destination, const void* source, std::size_t size);
void* korvox_test_memmove(void* destination, const void* source, std::size_t size);
void* korvox_test_memset(void* destination, int value, std::size_t size);
int korvox_test_memcmp(const void* left, const void* right, std::size_t size);
std::size_t korvox_test_strlen(const char* text);
}

namespace {

constexpr std::size_t room = 512;

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 37 + i / 7);
  return bytes;
}

TEST(Memory, CopyAndFillEveryLengthAndAlignment) {
  const std::vector<std::uint8_t> source = pattern(room, 11);
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::size_t from = 0; from < 16; from += 5) {
      for (std::size_t size = 0; size <= 300; size += size < 40 ? 1 : 37) {
        std::vector<std::uint8_t> got = pattern(room, 200);
        std::vector<std::uint8_t> want = got;
        for (std::size_t i = 0; i < size; ++i) want[at + i] = source[from + i];
        EXPECT_EQ(korvox_test_memcpy(got.data() + at, source.data() + from, size), got.data() + at);
        ASSERT_EQ(got, want) << "memcpy at " << at << " from " << from << " size " << size;

        got = pattern(room, 99);
        want = got;
        for (std::size_t i = 0; i < size; ++i) want[at + i] = 0xC3;
        // Only the low byte of the value counts.
        EXPECT_EQ(korvox_test_memset(got.data() + at, 0x7C3, size), got.data() + at);
        ASSERT_EQ(got, want) << "memset at " << at << " size " << size;
      }
    }
  }
}

TEST(Memory, MoveKeepsOverlapsWhole) {
  for (std::size_t size = 0; size <= 200; size += size < 20 ? 1 : 23) {
    for (std::size_t from = 0; from < 40; from += 3) {
      for (std::size_t to = 0; to < 40; to += 2) {
        std::vector<std::uint8_t> got = pattern(room, 5);
        std::vector<std::uint8_t> want = got;
        const std::vector<std::uint8_t> moved(got.begin() + static_cast<std::ptrdiff_t>(from),
                                              got.begin() + static_cast<std::ptrdiff_t>(from + size));
        for (std::size_t i = 0; i < size; ++i) want[to + i] = moved[i];
        EXPECT_EQ(korvox_test_memmove(got.data() + to, got.data() + from, size), got.data() + to);
        ASSERT_EQ(got, want) << "memmove to " << to << " from " << from << " size " << size;
      }
    }
  }
}

TEST(Memory, CompareOrdersBytesAsUnsigned) {
  struct Case {
    std::string a, b;
    std::size_t size;
    int sign;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "abc", 3, 1},
      {"a\x80", "a\x7F", 2, 1},  // 128 is above 127, not below
      {std::string("x\0y", 3), std::string("x\0z", 3), 3, -1},
      {std::string(300, 'q') + "a", std::string(300, 'q') + "b", 301, -1},
  };
  for (const Case& c : cases) {
    const int result = korvox_test_memcmp(c.a.data(), c.b.data(), c.size);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b << " " << c.size;
  }
}

TEST(Memory, LengthStopsAtTheFirstZero) {
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 63u, 300u}) {
    std::string text(length, 'k');
    text += std::string("\0tail", 5);
    EXPECT_EQ(korvox_test_strlen(text.c_str()), length);
  }
}

#if defined(__x86_64__)

// A stack whose pages below the top one are closed. A touch of a closed
// page opens it and is recorded, so the order of first touches shows
// whether the helper went down page by page, as a guard page demands.
namespace guarded {

constexpr std::size_t page = 4096;
constexpr std::size_t pages = 80;
unsigned char* region = nullptr;
std::size_t touched[pages];
std::size_t touch_count = 0;

void on_fault(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const auto start = reinterpret_cast<std::uintptr_t>(region);
  if (at < start || at >= start + pages * page) std::abort();  // not ours: a real fault
  const std::size_t index = (at - start) / page;
  if (touch_count < pages) touched[touch_count++] = index;
  mprotect(region + index * page, page, PROT_READ | PROT_WRITE);
}

struct Registers {
  std::uint64_t rax, rcx, rsp;
};

// Calls the helper with rsp at top and the frame size in rax, as compiled
// code does, and gives the registers it came back with.
Registers call_helper(unsigned char* top, std::uint64_t size) {
  Registers after{};
  __asm__ volatile(
      "movq %%rsp, %%r12\n\t"
      "movq %[top], %%rsp\n\t"
      "movq %[size], %%rax\n\t"
      "movq $0x5ca1ab1e, %%rcx\n\t"
      "call korvox_test_chkstk_ms\n\t"
      "movq %%rsp, %[rsp]\n\t"
      "movq %%r12, %%rsp\n\t"
      : [rsp] "=&r"(after.rsp), "=&a"(after.rax), "=&c"(after.rcx)
      : [top] "r"(top), [size] "r"(size)
      : "r12", "memory", "cc");
  return after;
}

}  // namespace guarded

TEST(StackProbe, TouchesEveryPageOfTheFrameFromTheTopDown) {
  using namespace guarded;
  void* mapped = mmap(nullptr, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  region = static_cast<unsigned char*>(mapped);

  // The handler runs on a stack of its own: the faulting one has no room.
  std::vector<unsigned char> handler_stack(64 * 1024);
  stack_t alternate{};
  alternate.ss_sp = handler_stack.data();
  alternate.ss_size = handler_stack.size();
  stack_t previous_stack{};
  ASSERT_EQ(sigaltstack(&alternate, &previous_stack), 0);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);

  // The frame spans [top - size, top); its pages below the top one must be
  // touched one after the other, downwards, and no page beneath it.
  const std::uint64_t sizes[] = {8, 0x800, 0x1000, 0x1001, 0x2800, 0x10000, 0x3F008};
  for (const std::uint64_t size : sizes) {
    mprotect(region, (pages - 1) * page, PROT_NONE);
    mprotect(region + (pages - 1) * page, page, PROT_READ | PROT_WRITE);
    touch_count = 0;
    unsigned char* top = region + pages * page;

    const Registers after = call_helper(top, size);
    EXPECT_EQ(after.rax, size) << size;
    EXPECT_EQ(after.rcx, 0x5ca1ab1eu) << size;
    EXPECT_EQ(after.rsp, reinterpret_cast<std::uint64_t>(top)) << size;

    const std::size_t lowest = static_cast<std::size_t>(top - size - region) / page;
    std::vector<std::size_t> expected;
    for (std::size_t index = pages - 2; index + 1 > lowest; --index) expected.push_back(index);
    EXPECT_EQ(std::vector<std::size_t>(touched, touched + touch_count), expected) << size;
  }

  sigaction(SIGSEGV, &previous, nullptr);
  sigaltstack(&previous_stack, nullptr);
  munmap(mapped, pages * page);
}

#endif

}  // namespace
