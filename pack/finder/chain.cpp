// SPDX-License-Identifier: MIT
// Entering positions into the chain layout, one by one or, inside a run of
// one byte, all of the run's positions with one fill.
#include "chain.h"

#include "work_memory.h"

#include <algorithm>
#include <cstring>

namespace korvox::finder {

// Enters the positions from insert_ptr up to p. Those with four bytes left
// in the input go in with their tails, a stretch up to the ring's end at a
// time, all bounds in registers; the last three without.
void enter_positions(Finder& s, const std::uint8_t* p) {
  std::uint32_t* const ring = s.chain;
  std::uint32_t* const heads = s.heads;
  std::uint32_t x = s.insert_number;
  std::uint32_t base = s.window_base;
  const std::uint8_t* at = s.insert_ptr;
  const std::ptrdiff_t room = room_at(s, at);
  const std::ptrdiff_t count = p - at;
  const std::uint8_t* tailed_end = room - 3 < count ? at + (room > 3 ? room - 3 : 0) : p;
  while (at < p) {
    // Positions x up to base + window_slots fill the ring without re-basing it.
    const std::ptrdiff_t before_wrap = base + window_slots - x + 1;
    std::ptrdiff_t n = (at < tailed_end ? tailed_end : p) - at;
    if (n > before_wrap) n = before_wrap;
    if (at < tailed_end) {
      for (const std::uint8_t* stretch_end = at + n; at < stretch_end; ++at, ++x) {
        const std::uint32_t four = load32(at);
        std::uint32_t& head = heads[four & 0xFFFFu];
        if (head == x - 1 && four == (four & 0xFFu) * 0x01010101u) {
          // Inside a run of one byte, where long matches leave many
          // positions to enter at once: each links to the one before it and
          // has the same tail, so their words are all the same. A run of
          // m positions ends m + 3 bytes on.
          const std::uint32_t m = run_positions(at, stretch_end);
          std::fill_n(ring + (x - base), m, ring_word(1, four));
          head = x + m - 1;
          at += m - 1;
          x += m - 1;
          continue;
        }
        ring[x - base] = ring_word(x - head, four);  // x - 0 when there is none: the link leads to 0
        head = x;
      }
    } else {
      for (const std::uint8_t* stretch_end = at + n; at < stretch_end; ++at, ++x) {
        std::uint32_t& head = heads[load16(at)];
        ring[x - base] = ring_word(x - head, 0);
        head = x;
      }
    }
    if (x - base > window_slots) base = x - 1;
  }
  s.insert_number = x;
  s.window_base = base;
  s.insert_ptr = at;
}

void clear_heads(Finder& s) { std::memset(s.heads, 0, work::heads_bytes); }

}  // namespace korvox::finder
