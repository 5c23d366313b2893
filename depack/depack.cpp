// SPDX-License-Identifier: MIT
// The fast depacker: the compact decoder of korvox_depack.c, with a loop in
// front of its step that decodes runs of tokens through 64-bit windows of
// the stream and copies literals and matches in words. The compact file
// gives everything else: the bit-at-a-time step, which takes every token
// this loop leaves (and copies its matches with this file's copy), the
// first byte, the checks' order and the results, the measuring call and
// unpacking in place. Both decoders thus read the format (format.h)
// through one bit reader, and give the same results by construction
// wherever this loop hands over, failures included: a failed call's
// consumed count is worked out by the compact file, which counts the whole
// tokens again with the step alone.
//
// The loop keeps its own copies of the state it moves (the output cursor
// and count, the source position and the tag bits held, the two values
// carried from token to token) and stores them back when it hands over, so
// that its byte stores, which may alias anything, never make the compiler
// reload them.
#include "korvox/depack.h"
#include "format.h"

#include <bit>
#include <cstring>

// The exact copy of a match of up to 16 bytes as one masked store, on x86-64
// processors with byte-masked vector stores, which the compiler's run time
// is asked for; programs built without a C runtime (the Windows program)
// lack that. Built without it, or elsewhere, the copy is the one in words
// below.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32) && !defined(KORVOX_DEPACK_NO_MASKED_STORES)
#define KORVOX_DEPACK_MASKED_STORES 1
#if defined(__AVX512BW__) && defined(__AVX512VL__)
#include <immintrin.h>
#endif
#else
#define KORVOX_DEPACK_MASKED_STORES 0
#endif

// The compact decoder, with this file's loop in front of its step.
#define KORVOX_DEPACK_FAST_LOOP
#include "korvox_depack.c"

// The values korvox_depack.c fixes for itself are the format's.
static_assert(KVX_NO_OFFSET == korvox::format::no_offset);
static_assert(KVX_HIGH_PART_LIMIT == korvox::format::high_part_limit);
static_assert(KVX_CLASS_MID == korvox::format::class_mid && KVX_CLASS_FAR == korvox::format::class_far &&
              KVX_CLASS_VERY_FAR == korvox::format::class_very_far);
static_assert(KVX_FAILURE == korvox::format::failure);

namespace korvox {
namespace {

#if defined(__GNUC__)
#define KORVOX_INLINE inline __attribute__((always_inline))
#else
#define KORVOX_INLINE inline
#endif

// The fast loop's copy of the state it moves.
struct Fast {
  std::uint8_t* out;
  std::uint32_t written;  // bytes written so far
  std::uint32_t capacity;
  std::uint32_t last_offset;
  bool last_was_match;
};

KORVOX_INLINE std::uint32_t room_left(const Fast& d) { return d.capacity - d.written; }

KORVOX_INLINE void put_byte(Fast& d, std::uint32_t byte) {
  *d.out++ = static_cast<std::uint8_t>(byte);
  ++d.written;
}

// A near byte: the byte distance back, or 0x00 for a distance of 0. The
// caller has checked that the distance reaches no further back than the
// first byte written and that there is room.
KORVOX_INLINE void put_near(Fast& d, std::uint32_t distance) {
  std::uint32_t value = 0;
  if (distance != 0) value = d.out[-static_cast<std::ptrdiff_t>(distance)];
  put_byte(d, value);
}

// Copies n bytes, more than Width, from from to o in words of Width bytes,
// the last one ending at the copy's end; valid where the offset is at least
// Width, so that each word reads only bytes written before it.
template <std::uint32_t Width>
KORVOX_INLINE void copy_words(std::uint8_t* o, const std::uint8_t* from, std::uint32_t n) {
  while (n > Width) {
    std::memcpy(o, from, Width);
    o += Width;
    from += Width;
    n -= Width;
  }
  std::memcpy(o + n - Width, from + n - Width, Width);
}

#if KORVOX_DEPACK_MASKED_STORES
// Copies n bytes (at most 16) from from to o, 16 or more bytes back, writing
// exactly those n: one load of 16 bytes, all written before the copy, and
// one store of the first n under a mask, which touches no byte masked off
// (neither writes nor faults there). In place of the words below it takes
// some 40 instructions off a long match, the most common token of text:
// on one core, alice29 +8 to +11%, kppkn.gtb +8%, html +5%, lcet10 +3%,
// the golden inputs in one +2%, urls.10K within the noise. Built for a
// target without these stores, the compiler knows nothing of the mask
// registers and never uses them, so the one taken here needs no saving.
KORVOX_INLINE void copy_masked(std::uint8_t* o, const std::uint8_t* from, std::uint32_t n) {
  const std::uint32_t mask = (1u << n) - 1u;
#if defined(__AVX512BW__) && defined(__AVX512VL__)
  _mm_mask_storeu_epi8(o, static_cast<__mmask16>(mask), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  __asm__("kmovw %[mask], %%k1\n\t"
          "vmovdqu %[from], %%xmm0\n\t"
          "vmovdqu8 %%xmm0, %[to]%{%%k1%}"
          : [to] "+m"(*reinterpret_cast<std::uint8_t(*)[16]>(o))
          : [mask] "r"(mask), [from] "m"(*reinterpret_cast<const std::uint8_t(*)[16]>(from))
          : "xmm0");
#endif
}
#endif

// Forward copy: with an offset below the length the copy reads what it has
// just written, so the last offset bytes repeat. A wide copy is only valid
// where source and destination cannot overlap within one step: with an
// offset of 8 or more at once; with a shorter one after its first eight
// bytes are written one by one, since the bytes then repeat with a period
// of the smallest multiple of the offset that is 8 or more, too. Nothing
// is written past the match's end, even within the capacity: the last
// word of a copy ends at the match's end and overlaps the word before it,
// which rewrites bytes of this match with the values they already have.
template <bool Masked>
KORVOX_INLINE void copy_match(Fast& d, std::uint32_t offset, std::uint32_t length) {
  std::uint8_t* o = d.out;
  const std::uint8_t* from = o - offset;
  std::uint32_t n = length;
#if KORVOX_DEPACK_MASKED_STORES
  if (Masked && offset >= 16 && n <= 16) {
    copy_masked(o, from, n);
  } else
#endif
  if (offset >= 8 && n <= 16) {
    // Four words of four bytes at 0, min(4, m - 4), max(m - 8, 0) and
    // m - 4, with m = max(n, 4), cover any length from 4 to 16; two
    // words of two bytes at 0 and n - 2 cover a length of 2 or 3. Each
    // word reads at least four bytes before where it writes, and the
    // words before it have written all of those already. Whether a
    // match is shorter than 4 is as good as random on text, and a branch
    // on it cost more than moving both sets: the set that does not apply
    // goes to a scratch buffer (the four-byte words of a short match all
    // at 0, so they read only bytes written before the match).
    std::uint8_t scratch[16];
    const bool words = n >= 4;
    const std::uint32_t m = words ? n : 4;
    // The two destinations are picked by a mask: the compiler turns two
    // choices on one condition into a branch.
    const auto at = reinterpret_cast<std::uintptr_t>(o);
    const auto aside = reinterpret_cast<std::uintptr_t>(scratch);
    const std::uintptr_t pick = (at ^ aside) & (std::uintptr_t{0} - static_cast<std::uintptr_t>(words));
    std::uint8_t* const to4 = reinterpret_cast<std::uint8_t*>(aside ^ pick);
    std::uint8_t* const to2 = reinterpret_cast<std::uint8_t*>(at ^ pick);
    const std::uint32_t second = m < 8 ? m - 4 : 4;
    const std::uint32_t third = m < 8 ? 0 : m - 8;
    std::memcpy(to4, from, 4);
    std::memcpy(to4 + second, from + second, 4);
    std::memcpy(to4 + third, from + third, 4);
    std::memcpy(to4 + m - 4, from + m - 4, 4);
    std::memcpy(to2, from, 2);
    std::memcpy(to2 + n - 2, from + n - 2, 2);
  } else if (n <= 3) {
    o[0] = from[0];
    o[1] = from[1];
    o[n - 1] = from[n - 1];
  } else if (offset >= 16) {
    // Longer matches, common in structured data, in words of 16 bytes.
    copy_words<16>(o, from, n);
  } else if (offset >= 8) {
    copy_words<8>(o, from, n);
  } else {
    if (n >= 16) {
      for (int i = 0; i < 8; ++i) *o++ = *from++;
      n -= 8;
      from = o - (offset * ((8 + offset - 1) / offset));
      while (n >= 8) {
        std::memcpy(o, from, 8);
        o += 8;
        from += 8;
        n -= 8;
      }
    }
    while (n != 0) {
      *o++ = *from++;
      --n;
    }
  }
  d.out += length;
  d.written += length;
}

// A copy of 2 or 3 bytes, at any offset: the bytes at 0, 1 and
// length - 1, in this order, which is forward for both lengths.
KORVOX_INLINE void copy_short(Fast& d, std::uint32_t offset, std::uint32_t length) {
  std::uint8_t* o = d.out;
  const std::uint8_t* from = o - offset;
  o[0] = from[0];
  o[1] = from[1];
  o[length - 1] = from[length - 1];
  d.out += length;
  d.written += length;
}

// The long match's length adjustment for the offset's class, without the
// branches, whose outcome is as good as random from match to match. The
// class bounds are multiples of 128, so the offset's 128-byte block tells the
// class; blocks from 250 up (offsets of 32,000 and more) share one entry.
struct BiasTable {
  std::uint8_t entry[256];
};

constexpr BiasTable make_bias_table() {
  BiasTable t{};
  for (std::uint32_t block = 0; block < 256; ++block) {
    t.entry[block] = static_cast<std::uint8_t>(format::long_length_bias(block * 128));
  }
  return t;
}

constexpr BiasTable bias_table = make_bias_table();

static_assert(format::class_mid % 128 == 0 && format::class_far % 128 == 0 &&
              format::class_very_far % 128 == 0 && format::class_very_far / 128 < 256);

KORVOX_INLINE std::uint32_t length_bias(std::uint32_t offset) {
  const std::uint32_t block = offset >> 7;
  return bias_table.entry[block < 255 ? block : 255];
}

// The low bytes of a word kept when k literals (1 to 8) go to its top.
constexpr std::uint64_t kept_below[9] = {~0ull,         ~0ull >> 8,  ~0ull >> 16,
                                         ~0ull >> 24,   ~0ull >> 32, ~0ull >> 40,
                                         ~0ull >> 48,   ~0ull >> 56, 0};

// Copies k literal bytes (1 to 8) that follow one another in the source,
// writing exactly k bytes. One word of eight bytes ends at the literals'
// end: its first 8 - k bytes are the output's last ones, written again with
// the values they have, the rest the literals. So it needs 8 bytes written
// before it, which the fast loop waits for; its read of the output's next k
// bytes, within the room checked, only fills places masked off. k is as good
// as random from run to run, and this costs no branch on it. The source's
// first eight bytes lie within the fast loop's margin. The words are taken
// in the machine's order, the first byte lowest.
static_assert(std::endian::native == std::endian::little,
              "the fast depacker reads little-endian words; build the compact one (KORVOX_DEPACK_SMALL)");

KORVOX_INLINE void put_literals(Fast& d, const std::uint8_t* from, std::uint32_t k) {
  std::uint8_t* const at = d.out + k - 8;
  std::uint64_t before, bytes;
  std::memcpy(&before, at, 8);
  std::memcpy(&bytes, from, 8);
  const std::uint64_t word = (before & kept_below[k]) | (bytes << ((64u - 8u * k) & 63u));
  std::memcpy(at, &word, 8);
  d.out += k;
  d.written += k;
}

// The fast loop reads control bits through a window: a 64-bit word whose top
// bits are the unread bits of the tag byte held, followed by the source
// bytes that come next. Within one run of control bits no data byte is
// taken, so every source byte that such a run reaches into is a tag byte,
// taken just as the bit-at-a-time reader would take it, and the window is
// exact for the run. A run goes on across tokens that take no data byte
// (near bytes, repeat matches, the length of a long match) into the header
// of the next token, so that most tokens cost one window; a data byte ends
// the run, and the next window starts after it. A token header, a near
// byte's distance and a whole gamma code of up to 31 bits after its leading
// 1 all fit in a fresh window.
//
// While this many source bytes are left at the start of a token no token can
// run past the end of the source, window loads included (the longest, a long
// match, uses up to 8 bytes of the window it starts in, takes its low byte
// and then reads a window of 8; a repeat match's length read through a fresh
// window reaches no further), so the fast loop takes bytes without the count
// check; every other check stays where the bit-at-a-time loop has it.
constexpr std::uint32_t fast_source_margin = 32;

// A run goes on to a next token only when it starts within this many bits of
// the window: then its header (3 bits at most before a gamma code, 7 for a
// near byte, the 8 of a tag byte of literals) and a gamma code of up to 12
// bits after it lie within the window.
constexpr std::uint32_t run_token_limit = 50;

// The fast loop's reader: the source position and the unread bits of the
// tag byte held (0 to 7; a tag byte is taken only when its first bit is
// read), at the top of a word with zeros below them.
struct Bits {
  const std::uint8_t* src;
  std::uint64_t held;
  std::uint32_t left;
};

// The tag byte held, in the bit reader's form (its unread bits at the top of
// 8, then a marker), as the fast loop's unread bits at the top of a word.
KORVOX_INLINE Bits bits_of(const KvxReader& r) {
  const std::uint32_t left = 7u - static_cast<std::uint32_t>(__builtin_ctz(r.tag));
  return {r.src, static_cast<std::uint64_t>(r.tag & (r.tag - 1u)) << 56, left};
}

KORVOX_INLINE void store_bits(KvxReader& r, const Bits& b) {
  r.src_left -= static_cast<std::uint32_t>(b.src - r.src);
  r.src = b.src;
  r.tag = static_cast<std::uint32_t>(b.held >> 56) | (KVX_TAG_EMPTY >> b.left);
}

// The top n bits of a word set (n from 0 to 8), for what is left of a tag
// byte: a load costs less than building the mask by shifts.
constexpr std::uint64_t top_bits[9] = {0,
                                       0xFFull << 56 << 7,
                                       0xFFull << 56 << 6,
                                       0xFFull << 56 << 5,
                                       0xFFull << 56 << 4,
                                       0xFFull << 56 << 3,
                                       0xFFull << 56 << 2,
                                       0xFFull << 56 << 1,
                                       0xFFull << 56};

// The bit just below the top n (n from 0 to 8): a stop for counting the
// literals among the n bits left of a tag byte.
constexpr std::uint64_t stop_bit[9] = {1ull << 63, 1ull << 62, 1ull << 61, 1ull << 60, 1ull << 59,
                                       1ull << 58, 1ull << 57, 1ull << 56, 1ull << 55};

KORVOX_INLINE std::uint64_t load_window(const Bits& b) {
  std::uint64_t next;
  std::memcpy(&next, b.src, 8);
  return b.held | (__builtin_bswap64(next) >> b.left);
}

// Uses the first c control bits (at most 64) of the window w: those beyond
// the held ones come from source bytes taken as tag bytes, and what is left
// of the last of them is held. The new source position depends on c by a
// few additions only, so the next window's load can start soon. What is
// left of the last tag byte is most often within the window; only when the
// byte reaches past the window's end is it read again from the source.
KORVOX_INLINE void use_bits(Bits& b, std::uint64_t w, std::uint32_t c) {
  const std::uint32_t taken = (c + 7u - b.left) >> 3;  // tag bytes taken
  const std::uint32_t left = (b.left - c) & 7u;  // what the last one leaves
  b.src += taken;
  if (c + left <= 64) {
    b.held = (w << (c & 63u)) & top_bits[left];
  } else {
    b.held = (static_cast<std::uint64_t>(b.src[-1]) << 56) << (8u - left);
  }
  b.left = left;
}

// use_bits where the last tag byte taken lies wholly within the window, as
// it does for a token that starts within the first run_token_limit bits and
// takes its data byte after at most the rest of a tag byte.
KORVOX_INLINE void use_bits_within(Bits& b, std::uint64_t w, std::uint32_t c) {
  const std::uint32_t taken = (c + 7u - b.left) >> 3;
  const std::uint32_t left = (b.left - c) & 7u;
  b.src += taken;
  b.held = (w << (c & 63u)) & top_bits[left];
  b.left = left;
}

// Decodes the gamma code at the top of the window w (bits below the code are
// the stream's own or zeros, never read as part of it). The continuation bits
// sit in every second place after the first bit; the first one that is 0 ends
// the code, and the value bits in between are gathered by halving the gaps
// between them. Gives the number of control bits used, or 0 when the value
// would pass 32 bits (more than 31 bits after the leading 1).
KORVOX_INLINE std::uint32_t window_gamma(std::uint64_t w, std::uint32_t& value) {
  const std::uint64_t stops = ~w & 0x5555555555555555ull;
  if (stops == 0) return 0;
  const auto pairs = (static_cast<std::uint32_t>(__builtin_clzll(stops)) + 1u) / 2u;
  if (pairs > 31) return 0;
  std::uint64_t t = (w >> (65u - 2u * pairs)) & 0x5555555555555555ull;
  t = (t | (t >> 1)) & 0x3333333333333333ull;
  t = (t | (t >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  t = (t | (t >> 4)) & 0x00FF00FF00FF00FFull;
  t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
  t = (t | (t >> 16)) & 0x00000000FFFFFFFFull;
  value = static_cast<std::uint32_t>((1ull << pairs) | t);
  return 2u * pairs;
}

// Gamma codes by their first 12 bits: a code of up to 12 bits (a value
// below 128: most lengths, and the high parts of offsets below 32,000) as its
// value times 256 plus the bits used; a longer one as the value of its first
// 12 bits (the leading 1 and six bits) times 256, plus 12 + gamma_goes_on.
constexpr std::uint32_t gamma_table_bits = 12;
constexpr std::uint32_t gamma_goes_on = 128;

struct GammaTable {
  std::uint16_t entry[1u << gamma_table_bits];
};

constexpr GammaTable make_gamma_table() {
  GammaTable t{};
  for (std::uint32_t top = 0; top < (1u << gamma_table_bits); ++top) {
    std::uint32_t value = 1, used = 0, more = 1;
    while (more != 0 && used < gamma_table_bits) {
      value = 2 * value + ((top >> (gamma_table_bits - 1 - used)) & 1u);
      more = (top >> (gamma_table_bits - 2 - used)) & 1u;
      used += 2;
    }
    t.entry[top] = static_cast<std::uint16_t>(value * 256 + used + (more != 0 ? gamma_goes_on : 0));
  }
  return t;
}

constexpr GammaTable gamma_table = make_gamma_table();

// window_gamma, with codes of up to 24 bits from the table: those of up to
// 12 by one entry, longer ones (the high parts of far offsets) by a second
// entry for the next 12 bits.
KORVOX_INLINE std::uint32_t window_gamma_short(std::uint64_t w, std::uint32_t& value) {
  const std::uint32_t first = gamma_table.entry[w >> (64 - gamma_table_bits)];
  if ((first & gamma_goes_on) == 0) {
    value = first >> 8;
    return first & 0xFFu;
  }
  const std::uint32_t second =
      gamma_table.entry[(w >> (64 - 2 * gamma_table_bits)) & ((1u << gamma_table_bits) - 1u)];
  if ((second & gamma_goes_on) == 0) {
    const std::uint32_t used = second & 0xFFu;
    value = (((first >> 8) - 1u) << (used / 2)) + (second >> 8);
    return gamma_table_bits + used;
  }
  return window_gamma(w, value);
}

// Reads a gamma code at bit u of the window when it lies wholly within it,
// else through a fresh window opened at bit u; false when the value would
// pass 32 bits. Leaves u just after the code.
KORVOX_INLINE bool run_gamma(Bits& b, std::uint64_t& w, std::uint32_t& u, std::uint32_t& value) {
  std::uint32_t used = window_gamma_short(w << (u & 63u), value);
  if (used - 1u < 64u - u) {
    u += used;
    return true;
  }
  use_bits(b, w, u);
  w = load_window(b);
  used = window_gamma(w, value);
  u = used;
  return used != 0;
}

// A match must reach no further back than the output's start and must fit
// whole; a zero offset would copy whatever the caller's buffer held.
KORVOX_INLINE std::uint32_t check_match(const Fast& d, std::uint32_t offset, std::uint32_t length) {
  if (offset - 1u >= d.written) return DEPACK_DAMAGED;  // offset 0 wraps to the largest
  if (length > room_left(d)) return DEPACK_NO_ROOM;
  return KVX_GOES_ON;
}

// The fast loop proper: the same tokens and checks as the step, minus the
// source count. Gives KVX_GOES_ON where the step is to take the next token,
// or the call's status. Masked: copy_masked may be used.
template <bool Masked>
KORVOX_INLINE std::uint32_t run_fast(Fast& d, Bits& b, const std::uint8_t* const limit) {
  while (b.src <= limit) {
    std::uint64_t w = load_window(b);
    if ((w >> 63) == 0) {
      // Literals: the tag byte's bits down to its first 1 (with none held
      // the next source byte is the tag byte). Their bytes follow one
      // another. Where they do not all fit, the bit-at-a-time loop writes
      // those that do and fails on the next.
      if (((w >> 56) | b.left) == 0) {
        // A whole tag byte of literals, common in data that does not
        // pack: a branch on it keeps the source pointer's steps free of
        // the loads.
        if (room_left(d) < 8) break;
        put_literals(d, b.src + 1, 8);
        b.src += 9;
        d.last_was_match = false;
        continue;
      }
      const std::uint32_t fresh = b.left == 0 ? 1u : 0u;
      const std::uint32_t held = b.left + 8u * fresh;
      const auto k = static_cast<std::uint32_t>(__builtin_clzll(w | stop_bit[held]));
      if (room_left(d) < k) break;
      put_literals(d, b.src + fresh, k);
      b.src += fresh + k;
      b.left = held - k;
      b.held = (w << k) & top_bits[b.left];
      d.last_was_match = false;
      continue;
    }

    // A run of control bits through one window: tokens without a data
    // byte (near bytes, repeat matches) and the header of the token that
    // takes one. u counts the window's bits used.
    std::uint32_t u = 0;
    for (;;) {
      const std::uint64_t x = w << u;
      bool run_ends = false;
      // The top three bits tell the token: 0xx literal, 10x long or
      // repeat match, 110 short match or end marker, 111 near byte. A
      // switch on them lets the compiler lay the choice out as it sees
      // fit, which with the token kind as good as random is worth a few
      // per cent over a chain of tests. Told that long matches, the
      // tokens of most text, are the likely kind, it keeps their path
      // short (some 2 per cent on text, and no loss elsewhere); a test
      // for them ahead of the switch costs more in mispredictions.
      switch (__builtin_expect(static_cast<long>(x >> 61), 4)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          // Literals: the tag byte's bits from here down to its first 1,
          // taken here with their bytes, which saves the top of the loop
          // a window. With too little room the top of the loop takes them.
          const std::uint32_t rest = ((b.left - u - 1u) & 7u) + 1u;  // bits left in the tag byte
          const auto k = static_cast<std::uint32_t>(__builtin_clzll(x | stop_bit[rest]));
          if (room_left(d) < k) {
            use_bits(b, w, u);
            run_ends = true;
            break;
          }
          use_bits_within(b, w, u + k);
          put_literals(d, b.src, k);
          b.src += k;
          d.last_was_match = false;
          run_ends = true;
          break;
        }
        case 6: {  // short match or end marker
          use_bits_within(b, w, u + 3);
          const std::uint32_t c = *b.src++;
          const std::uint32_t offset = c >> 1;
          if (offset == 0) return DEPACK_OK;
          d.last_offset = offset;
          const std::uint32_t check = check_match(d, offset, 2 + (c & 1u));
          if (check != KVX_GOES_ON) return check;
          copy_short(d, offset, 2 + (c & 1u));
          d.last_was_match = true;
          run_ends = true;
          break;
        }
        case 7: {  // near byte
          const auto distance = static_cast<std::uint32_t>(x >> 57) & 0xFu;
          if (distance > d.written) return DEPACK_DAMAGED;
          if (room_left(d) == 0) return DEPACK_NO_ROOM;
          put_near(d, distance);
          d.last_was_match = false;
          u += 7;
          break;
        }
        default: {
          // Long or repeat match. A first gamma code of up to 12 bits
          // fits in the window, since the token starts within its first
          // run_token_limit bits, and its value is far below the high
          // part's limit; a longer one that does not fit in what is left
          // of the window is read again from a fresh one.
          std::uint32_t g;
          const std::uint32_t first = gamma_table.entry[(x << 2) >> (64 - gamma_table_bits)];
          if ((first & gamma_goes_on) == 0) {
            g = first >> 8;
            u += (first & 0xFFu) + 2;
          } else {
            const std::uint32_t used = window_gamma_short(x << 2, g);
            if (used - 1u >= 62u - u) {
              if (u == 0) return DEPACK_DAMAGED;
              use_bits(b, w, u);
              run_ends = true;
              break;
            }
            // Here g > 2, so this is no repeat match.
            if (g - 3u + static_cast<std::uint32_t>(d.last_was_match) >= format::high_part_limit) {
              return DEPACK_DAMAGED;
            }
            u += used + 2;
          }
          const std::uint32_t r = g - 2u + static_cast<std::uint32_t>(d.last_was_match);
          d.last_was_match = true;
          std::uint32_t offset, length;
          if (r == 0) {
            if (!run_gamma(b, w, u, length)) return DEPACK_DAMAGED;
            offset = d.last_offset;
          } else {
            // The length code follows the rest of the tag byte and then
            // the offset byte: the window with that byte cut out holds it
            // at the top, so its table entry is read without waiting for
            // the next window's load, which runs at the same time. Past
            // the window's 56 - u bits left the cut window has zeros, and
            // a code that reaches there is read from the loaded window.
            const std::uint32_t rest = (b.left - u) & 7u;
            const std::uint64_t x1 = w << (u & 63u);
            const std::uint64_t keep = ~(~0ull >> rest);
            const std::uint64_t cut = (x1 & keep) | ((x1 << 8) & ~keep);
            const std::uint32_t cut_first = gamma_table.entry[cut >> (64 - gamma_table_bits)];
            const std::uint32_t u1 = u;
            use_bits(b, w, u);
            offset = (r - 1) * 256 + *b.src++;
            d.last_offset = offset;
            // The match's source, asked for while its length is read: on
            // text of 300 KB and more, and on level-9 streams of text, whose
            // offsets reach past the first-level cache, 2 to 5 per cent;
            // elsewhere within the noise (3 per cent either way). Asked
            // for without the test, which the compiler merges with the
            // match's own check, it gained nothing; with a test for far
            // offsets alone, a branch as good as random, it lost up to 39
            // per cent.
            if (offset - 1u < d.written) __builtin_prefetch(d.out - offset);
            w = load_window(b);
            // A length code of up to 12 bits is less than 128, so the sum
            // cannot wrap; only a longer one needs the check. A code within
            // the cut window's bits is one of those (its flag for a longer
            // code alone is more than 56).
            const std::uint32_t len_first = (cut_first & 0xFFu) + u1 <= 56u
                                                ? cut_first
                                                : gamma_table.entry[w >> (64 - gamma_table_bits)];
            if ((len_first & gamma_goes_on) == 0) {
              u = len_first & 0xFFu;
              length = (len_first >> 8) + length_bias(offset);
            } else {
              std::uint32_t n;
              u = window_gamma_short(w, n);
              if (u == 0) return DEPACK_DAMAGED;
              length = n + length_bias(offset);
              if (length < 2) return DEPACK_DAMAGED;  // the sum wrapped past 2^32
            }
          }
          const std::uint32_t check = check_match(d, offset, length);
          if (check != KVX_GOES_ON) return check;
          copy_match<Masked>(d, offset, length);
          break;
        }
      }
      if (run_ends) break;
      // The next token's header must lie within the window (a near byte
      // needs 7 bits, literals up to the 8 of a tag byte), and the source
      // margin must still hold for it.
      if (u > run_token_limit || b.src > limit) {
        use_bits(b, w, u);
        break;
      }
    }
  }
  return KVX_GOES_ON;
}

}  // namespace
}  // namespace korvox

// The step's copy of a match: the fast loop's, on a state of its own (the
// copy moves only the output cursor and the count).
static void kvx_fast_copy(std::uint8_t* o, std::uint32_t offset, std::uint32_t length) {
  korvox::Fast d{o, 0, length, 0, false};
  korvox::copy_match<false>(d, offset, length);
}

static std::uint32_t kvx_fast_loop(KvxDepacker* state) {
  using namespace korvox;
  // The literals' copy needs eight bytes written before it, and the loop
  // runs only while at least fast_source_margin bytes are left.
  if (state->written < 8 || state->in.src_left < fast_source_margin) return KVX_GOES_ON;
  const std::uint8_t* const limit = state->in.src + (state->in.src_left - fast_source_margin);
  Fast d{state->out, state->written, state->capacity, state->in.last_offset, state->in.last_was_match != 0};
  Bits b = bits_of(state->in);
#if KORVOX_DEPACK_MASKED_STORES
  // The processor's features, which the compiler's run time reads once at
  // start-up, not state of the call's.
  const std::uint32_t status = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                                   ? run_fast<true>(d, b, limit)
                                   : run_fast<false>(d, b, limit);
#else
  const std::uint32_t status = run_fast<false>(d, b, limit);
#endif
  store_bits(state->in, b);
  state->in.last_offset = d.last_offset;
  state->in.last_was_match = d.last_was_match ? 1u : 0u;
  state->out = d.out;
  state->written = d.written;
  return status;
}
