// SPDX-License-Identifier: MIT
// The memory and string functions that compiled code calls where no C
// library is linked: the codec's copies and fills, and the calls the
// compiler makes of its own for copy, fill and length loops.
// The tests build this file under other names, beside the C library's own.
#include <cstddef>
#include <cstdint>

#ifdef KORVOX_MEMORY_TEST_NAMES
#define KORVOX_MEMORY_NAME(name) korvox_test_##name
#else
#define KORVOX_MEMORY_NAME(name) name
#endif

// Written so that the compiler cannot see a copy or fill loop here and turn
// it back into a call of the very function it sits in: string instructions
// on x86, and on other targets loops built without that transformation.
extern "C" {

void* KORVOX_MEMORY_NAME(memcpy)(void* destination, const void* source, std::size_t size) {
  void* result = destination;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(size) : : "memory");
#else
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (size-- != 0) *to++ = *from++;
#endif
  return result;
}

void* KORVOX_MEMORY_NAME(memmove)(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // Forward unless the destination starts inside the source: then the tail
  // must move first. Compared as addresses: the two need not be one object.
  const auto at = reinterpret_cast<std::uintptr_t>(to);
  const auto from_at = reinterpret_cast<std::uintptr_t>(from);
  if (at <= from_at || at - from_at >= size) return KORVOX_MEMORY_NAME(memcpy)(destination, source, size);
#if defined(__x86_64__) || defined(__i386__)
  unsigned char* to_last = to + size - 1;
  const unsigned char* from_last = from + size - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(to_last), "+S"(from_last), "+c"(size) : : "memory");
#else
  while (size != 0) {
    --size;
    to[size] = from[size];
  }
#endif
  return destination;
}

void* KORVOX_MEMORY_NAME(memset)(void* destination, int value, std::size_t size) {
  void* result = destination;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("rep stosb" : "+D"(destination), "+c"(size) : "a"(value) : "memory");
#else
  auto* to = static_cast<unsigned char*>(destination);
  while (size-- != 0) *to++ = static_cast<unsigned char>(value);
#endif
  return result;
}

int KORVOX_MEMORY_NAME(memcmp)(const void* left, const void* right, std::size_t size) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (std::size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

std::size_t KORVOX_MEMORY_NAME(strlen)(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

}  // extern "C"

#if defined(__x86_64__) && (defined(_WIN32) || defined(KORVOX_MEMORY_TEST_NAMES))
#ifdef KORVOX_MEMORY_TEST_NAMES
#define KORVOX_STACK_PROBE korvox_test_chkstk_ms
#else
#define KORVOX_STACK_PROBE ___chkstk_ms
#endif
// A frame larger than a page: the compiler calls this with the frame's size
// in rax before it lowers rsp. Windows grows a stack through one guard page
// at a time, so every page of the new frame is touched in order, from the
// top down. Every register but the flags is kept; hence no compiled body.
extern "C" [[gnu::naked]] void KORVOX_STACK_PROBE() {
  __asm__(
      "  pushq %rcx\n"
      "  pushq %rax\n"
      "  leaq 24(%rsp), %rcx\n"  // rsp as the caller had it
      "1:\n"
      "  cmpq $0x1000, %rax\n"
      "  jb 2f\n"
      "  subq $0x1000, %rcx\n"
      "  orq $0, (%rcx)\n"
      "  subq $0x1000, %rax\n"
      "  jmp 1b\n"
      "2:\n"
      "  subq %rax, %rcx\n"
      "  orq $0, (%rcx)\n"
      "  popq %rax\n"
      "  popq %rcx\n"
      "  ret\n");
}
#endif
