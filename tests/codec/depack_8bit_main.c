/* SPDX-License-Identifier: MIT */
/* The drop-in C depacker on an 8-bit target: a program that needs nothing
   but the decoder (no C library call, so that it builds for any of them)
   unpacks streams held in it through the calls the 8-bit compilers build,
   the _to forms, measures one of 36 KB that it lays out, where 16-bit
   pointer differences would overflow, and returns 0, or the number of the
   first check that failed. depack_8bit_check.sh runs the 6502 build under
   sim65, whose exit code is that number. */
#include "korvox_depack.h"

/* pack_buffer's stream of the bytes make_input writes: every kind of token,
   long matches up to the far class of offsets (1,280 and more) and repeat
   matches among them. */
#define INPUT_LENGTH 1600u
static const uint8_t packed[] = {
    0x70, 0x00, 0x61, 0x63, 0x6B, 0x65, 0x72, 0x20, 0x6F, 0x66, 0xA0, 0x03, 0x73, 0x6D, 0xFC, 0x6C,
    0xE3, 0xF2, 0x9B, 0x13, 0xD9, 0x6E, 0x64, 0xEC, 0x62, 0x69, 0x3C, 0x74, 0x73, 0xFB, 0xFB, 0xEF,
    0xD5, 0x64, 0x06, 0x31, 0x1C, 0x74, 0x68, 0xFA, 0x34, 0xD0, 0x1F, 0x2F, 0x8F, 0x79, 0x5E, 0x7F,
    0x52, 0x19, 0x68, 0x1F, 0x4F, 0x6D, 0xB0, 0x0E, 0x2B, 0x42, 0x23, 0x42, 0x1A, 0x68, 0x49, 0x3B,
    0xA1, 0x55, 0xA1, 0x78, 0xC8, 0x26, 0xA3, 0x3A, 0x21, 0x0E, 0x23, 0x87, 0x4D, 0x49, 0x0F, 0x4A,
    0x68, 0x8D, 0xC3, 0xE8, 0x83, 0x7B, 0x47, 0x2B, 0x43, 0x46, 0xDA, 0xDA, 0x33, 0x1E, 0x82, 0x87,
    0xC3, 0x34, 0x5A, 0x69, 0x84, 0x09, 0x22, 0x0F, 0x81, 0x43, 0x71, 0x90, 0x28, 0xD0, 0x3C, 0xA5,
    0x2B, 0x48, 0xAA, 0x70, 0xA5, 0x01, 0xDA, 0x1D, 0xD4, 0x10, 0x23, 0xBA, 0x21, 0x23, 0x74, 0x42,
    0x23, 0xE8, 0x23, 0x85, 0xD1, 0x23, 0x32, 0x1C, 0xE8, 0x23, 0x85, 0xD1, 0x23, 0x0B, 0xA2, 0x23,
    0x17, 0x44, 0x23, 0x2E, 0x88, 0x23, 0xC8, 0x1A, 0x4D, 0x50, 0x23, 0xE5, 0xD1, 0x32, 0x68, 0x1E,
    0xFA, 0x5C, 0xD1, 0x33, 0xB9, 0xB4, 0x2D, 0x16, 0x09, 0x47, 0x0D, 0x11, 0xA1, 0xCF, 0x28, 0xE8,
    0x64, 0xED, 0x29, 0x4A, 0x27, 0x9A, 0x1F, 0x36, 0xE5, 0xD5, 0x2B, 0xAB, 0xA4, 0x3D, 0x6A, 0x4E,
    0x80, 0x68, 0x4D, 0x1C, 0xDA, 0xBC, 0x50, 0xAD, 0x7D, 0x21, 0xCF, 0x48, 0xFE, 0xD2, 0x16, 0x6C,
    0x87, 0xE6, 0xB4, 0xB5, 0x51, 0x04, 0xB7, 0xB4, 0xCF, 0x98, 0x4D, 0xCC, 0xAC, 0x5A, 0x8D, 0x59,
    0x58, 0x1A, 0xB2, 0x56, 0x35, 0x64, 0x54, 0x6A, 0xC9, 0x52, 0x4D, 0x14, 0x51, 0x50, 0x36, 0xF8,
    0xA6, 0x00,
};

/* Words picked by a little generator from i to end, at most. */
static uint16_t put_words(uint8_t* out, uint16_t i, uint16_t end, uint16_t seed) {
  static const char* const words[] = {"the ", "small ", "packer ", "reads ", "bits ", "and ", "bytes ", "of "};
  const char* w;
  while (i < end) {
    seed = (uint16_t)(seed * 75u + 74u);
    for (w = words[(seed >> 8) & 7u]; *w != 0 && i < end; ++w) out[i++] = (uint8_t)*w;
  }
  return i;
}

/* Words, a run of zeros, words from 100 on again 540 bytes back with every
   37th byte changed (long matches with repeat matches after the changes),
   other words, and the input's start again 1,300 bytes back with every
   50th byte changed. */
static void make_input(uint8_t* out) {
  uint16_t i = put_words(out, 0, 600, 7), j;
  while (i < 640) out[i++] = 0;
  for (j = 0; i < 1000; ++j) out[i++] = (uint8_t)(j % 37u == 20u ? '#' : out[j + 100u]);
  i = put_words(out, i, 1300, 11);
  for (j = 0; i < INPUT_LENGTH; ++j) out[i++] = (uint8_t)(j % 50u == 25u ? 'A' + j % 26u : out[j]);
}

static uint8_t input[INPUT_LENGTH];
static uint8_t out[INPUT_LENGTH + 8];
static uint8_t in_place[INPUT_LENGTH + sizeof packed]; /* the margin is at most the stream */

/* A stream laid out bit by bit, as the format places tag bytes: one is
   taken where its first bit is written. */
static uint8_t big[9u * 4096u + 8u];
static uint16_t big_at, tag_at;
static uint8_t tag_free;

static void put_byte(uint8_t b) { big[big_at++] = b; }

static void put_bit(uint8_t b) {
  if (tag_free == 0) {
    tag_at = big_at;
    put_byte(0);
    tag_free = 8;
  }
  --tag_free;
  if (b) big[tag_at] = (uint8_t)(big[tag_at] | (1u << tag_free));
}

static void put_gamma(uint32_t v) {
  uint8_t top = 0, i;
  while ((v >> top) > 1u) ++top;
  for (i = top; i-- != 0;) {
    put_bit((uint8_t)((v >> i) & 1u));
    put_bit(i != 0);
  }
}

/* A stream whose tag byte lies more than 32 KB into it while the output
   leads the source the most: the first byte and 4,096 tag bytes of eight
   literals each (32,769 bytes written), then a long match at offset 1 of
   L = 40,000 bytes whose length code takes three tag bytes and two bits
   of a fourth, at 36,870, and the end marker in that one's next bits, its
   byte ending the stream at 36,872. The match leaves the output L - 4,101
   bytes ahead of the tag byte, the most by far (literals lead by 7 at
   most), so the margin is P - U + L - 4,101 = 36,872 - 72,769 + 35,899,
   which is 2. A signed 16-bit pointer difference there would miss it. */
static int check_far_tag(int number) {
  DepackResult measured;
  uint16_t g;
  uint8_t i;
  big_at = 0;
  tag_free = 0;
  put_byte('a');
  for (g = 0; g < 4096u; ++g) {
    for (i = 0; i < 8u; ++i) {
      put_bit(0);
      put_byte((uint8_t)(g + i));
    }
  }
  put_bit(1);
  put_bit(0);
  put_gamma(3); /* high part 0 after a literal */
  put_byte(1);
  put_gamma(40000u - 2u); /* offsets below 128 store the length less 2 */
  put_bit(1);
  put_bit(1);
  put_bit(0);
  put_byte(0);
  if (big_at != 36872u || tag_at != 36870u) return number;
  depack_measure_to(big, big_at, 0xFFFFFFFFu, &measured);
  if (measured.status != DEPACK_OK || measured.length != 72769ul || measured.consumed != big_at) return number + 1;
  if (measured.in_place_margin != 2) return number + 2;
  return 0;
}

static int same_bytes(const uint8_t* a, const uint8_t* b, uint16_t n) {
  while (n-- != 0) {
    if (*a++ != *b++) return 0;
  }
  return 1;
}

static int same_result(const DepackResult* a, const DepackResult* b) {
  return a->status == b->status && a->length == b->length && a->consumed == b->consumed &&
         a->in_place_margin == b->in_place_margin;
}

/* Checks one stream of p bytes that unpacks to the n bytes at expected;
   gives 0 or the number of the first check that failed, from first on. */
static int check(const uint8_t* stream, uint16_t p, const uint8_t* expected, uint16_t n, int first) {
  DepackResult run, measured;
  uint16_t i, size;
  for (i = 0; i < sizeof out; ++i) out[i] = 0xEE;
  if (depack_buffer(stream, p, out, n) != n) return first;
  if (!same_bytes(out, expected, n) || out[n] != 0xEE) return first + 1;
  if (depack_buffer(stream, p, out, n - 1u) != 0xFFFFFFFFu) return first + 2;

  depack_measure_to(stream, p, 0xFFFFFFFFu, &measured);
  if (measured.status != DEPACK_OK || measured.length != n || measured.consumed != p) return first + 3;
  depack_run_to(stream, p, out, n, &run);
  if (run.status != DEPACK_OK || run.length != n || run.consumed != p) return first + 4;

  /* One byte short: no room, and both calls stop at the same token. */
  depack_run_to(stream, p, out, n - 1u, &run);
  depack_measure_to(stream, p, n - 1u, &measured);
  if (run.status != DEPACK_NO_ROOM || run.length >= n || !same_result(&run, &measured)) return first + 5;
  /* The last byte cut off: damaged, and both calls stop at the same token. */
  depack_run_to(stream, p - 1u, out, n, &run);
  depack_measure_to(stream, p - 1u, n, &measured);
  if (run.status != DEPACK_DAMAGED || run.consumed >= p || !same_result(&run, &measured)) return first + 6;

  /* In place at the margin. */
  depack_measure_to(stream, p, 0xFFFFFFFFu, &measured);
  size = (uint16_t)(n + measured.in_place_margin);
  if (size > sizeof in_place) return first + 7;
  for (i = 0; i < p; ++i) in_place[size - p + i] = stream[i];
  depack_in_place_to(in_place, size, p, &run);
  if (run.status != DEPACK_OK || run.length != n || !same_bytes(in_place, expected, n)) return first + 8;
  return 0;
}

int main(void) {
  static const uint8_t hello_stream[] = {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00};
  static const uint8_t hello[] = "hello hello hello";
  static const uint8_t zeros_stream[] = {0x00, 0xA5, 0x01, 0x6C, 0x00};
  static const uint8_t zeros[20] = {0};
  int failed;
  if ((failed = check(hello_stream, sizeof hello_stream, hello, 17, 1)) != 0) return failed;
  if ((failed = check(zeros_stream, sizeof zeros_stream, zeros, 20, 11)) != 0) return failed;
  make_input(input);
  if ((failed = check(packed, sizeof packed, input, INPUT_LENGTH, 21)) != 0) return failed;
  return check_far_tag(31);
}
