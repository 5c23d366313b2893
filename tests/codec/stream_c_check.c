/* SPDX-License-Identifier: MIT */
/* The incremental depacker (depack/korvox_stream.c) checked from plain C,
   built as C99 here and for the 6502, run there under sim65, where int has
   16 bits and a long 32. The stream is built here, bit by bit: "abc" and
   matches whose offsets are multiples of 3, so that output byte i is
   "abc"[i % 3] and can be checked without storing the output; its lengths
   and offsets pass 16 bits and reach each class of a long match's length.
   It goes through in pieces of 1 and of 7 bytes, into a ring of exactly its
   window; cut before its end marker's byte; and into a ring one byte short
   of the window. Prints a line for each failure and exits with 1 if any. */
#include "korvox_stream.h"

#include <stdio.h>

#define WINDOW 32001u /* the largest offset below, a multiple of 3 */

static uint8_t stream[64];
static unsigned stream_length;
static unsigned tag_at;
static unsigned bits_left; /* in the tag byte at tag_at */
static uint8_t ring[WINDOW];
static int failures;

/* A tag byte is reserved where its first bit is written, as the depacker
   expects to find it. */
static void put_bit(unsigned bit) {
  if (bits_left == 0) {
    tag_at = stream_length++;
    stream[tag_at] = 0;
    bits_left = 8;
  }
  --bits_left;
  if (bit != 0) stream[tag_at] = (uint8_t)(stream[tag_at] | (1u << bits_left));
}

static void put_byte(unsigned byte) { stream[stream_length++] = (uint8_t)byte; }

static void put_gamma(uint32_t value) {
  int top = 0, i;
  uint32_t v;
  for (v = value; v > 1; v >>= 1) ++top;
  for (i = top - 1; i >= 0; --i) {
    put_bit((unsigned)(value >> i) & 1u);
    put_bit(i != 0);
  }
}

static void literal(unsigned byte) {
  put_bit(0);
  put_byte(byte);
}

/* high_bias: 3 after a literal or near byte, 2 after a match. */
static void long_match(uint32_t offset, uint32_t stored_length, unsigned high_bias) {
  put_bit(1);
  put_bit(0);
  put_gamma((offset >> 8) + high_bias);
  put_byte((unsigned)(offset & 0xFFu));
  put_gamma(stored_length);
}

static void build(void) {
  put_byte('a');
  literal('b');
  literal('c');
  long_match(3, 69997ul - 2, 3); /* offset below 128: the length is stored less 2 */
  literal('b');                  /* 70,000 bytes written, and 70000 % 3 is 1 */
  put_bit(1);                    /* a repeat match of offset 3 */
  put_bit(0);
  put_gamma(2);
  put_gamma(40000ul);
  long_match(WINDOW, 5000 - 2, 2); /* 32,000 and more: less 2 */
  long_match(1302, 3000 - 1, 2);   /* 1,280 to 31,999: less 1 */
  literal('c');                    /* 118,001 written, 118001 % 3 is 2 */
  put_bit(1);                      /* a near byte, 3 back */
  put_bit(1);
  put_bit(1);
  put_bit(0);
  put_bit(0);
  put_bit(1);
  put_bit(1);
  put_bit(1); /* a short match: offset 6, length 3 */
  put_bit(1);
  put_bit(0);
  put_byte(6 * 2 + 1);
  put_bit(1); /* the end marker */
  put_bit(1);
  put_bit(0);
  put_byte(0);
}

#define UNPACKED 118006ul

static void expect(int ok, const char* what, unsigned piece) {
  if (ok) return;
  ++failures;
  printf("FAIL: %s (pieces of %u)\n", what, piece);
}

/* Feeds the first length bytes of the stream in pieces of piece bytes, the
   last one saying that the input ends; checks every byte produced. */
static int feed(unsigned length, uint32_t ring_size, unsigned piece, uint32_t* total, uint32_t* consumed) {
  DepackStream s;
  unsigned at = 0, n, taken;
  uint32_t i, k = 0;
  int status = DEPACK_STREAM_NEED_INPUT;
  *consumed = 0;
  depack_stream_init(&s, ring, ring_size, 0xFFFFFFFFul);
  while (status == DEPACK_STREAM_NEED_INPUT) {
    n = length - at < piece ? length - at : piece;
    taken = 0;
    do {
      status = depack_stream_run(&s, stream + at + taken, n - taken, at + n == length);
      for (i = 0; i < s.out_length; ++i, ++k) {
        if (s.out[i] != "abc"[k % 3]) {
          expect(0, "an output byte", piece);
          return -1;
        }
      }
      taken += (unsigned)s.consumed;
      *consumed += s.consumed;
    } while (status == DEPACK_STREAM_OUTPUT);
    at += n;
  }
  *total = s.total;
  expect(k == s.total, "the bytes produced against total", piece);
  return status;
}

int main(void) {
  static const unsigned pieces[] = {1, 7};
  uint32_t total, consumed;
  unsigned i;
  int status;
  build();
  for (i = 0; i < 2; ++i) {
    status = feed(stream_length, WINDOW, pieces[i], &total, &consumed);
    expect(status == DEPACK_STREAM_END && total == UNPACKED && consumed == stream_length, "the whole stream",
           pieces[i]);
    status = feed(stream_length - 1, WINDOW, pieces[i], &total, &consumed);
    expect(status == DEPACK_STREAM_DAMAGED && total == UNPACKED, "cut before the end marker's byte", pieces[i]);
    status = feed(stream_length, WINDOW - 1, pieces[i], &total, &consumed);
    expect(status == DEPACK_STREAM_WINDOW && total == 110001ul, "a ring one byte short", pieces[i]);
  }
  printf("%s: %u-byte stream, %d failures\n", failures == 0 ? "passed" : "FAILED", stream_length, failures);
  return failures == 0 ? 0 : 1;
}
