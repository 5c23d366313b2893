/* SPDX-License-Identifier: MIT */
/* korvox incremental depacker (see korvox_stream.h for the calls and their
   guarantees). It reads the grammar of format.h as the whole-buffer decoder
   does, but a piece can end at any byte, so every place where the reader
   takes a bit or a byte is also a place where a call may stop and the next
   one go on: the state records which of them it was, and the few numbers
   gathered so far, and a call jumps back in through one switch. Within a
   call the decoder runs from place to place by goto, with the state in
   locals, so that the cost of a pause falls on the pauses alone.

   A token is read whole before anything is checked, and checked in
   depack_run's order, so that a stream gets the same verdict from both
   whatever the pieces; only then is it written, and the write itself may
   stop at the ring's end and go on at the next call (the writes left to do
   are the two last places).

   Written for the 8-bit compilers as well: int may be 16 bits, so every
   number of the stream is a uint32_t and every constant past 16 bits says
   so; there are no structure returns, and nothing from the C library. */
#include "korvox_stream.h"

#include <stddef.h>

/* The places a call can stop at and go on from: the one bit or byte still
   to be read there, or the write left to do. */
enum {
  KVS_FIRST,       /* the stream's first byte */
  KVS_KIND,        /* a token's first control bit */
  KVS_KIND_1,      /* the second, after 1 */
  KVS_KIND_11,     /* the third, after 1 1 */
  KVS_NEAR,        /* a near byte's distance bits, gathered in value */
  KVS_LITERAL,     /* a literal's byte */
  KVS_SHORT,       /* a short match's (or the end marker's) byte */
  KVS_HIGH_BIT,    /* a bit of the gamma code after 1 0, gathered in value */
  KVS_HIGH_MORE,   /* the continuation bit after it */
  KVS_LOW,         /* a long match's low byte; offset holds its high part */
  KVS_LENGTH_BIT,  /* a bit of a match's length code, gathered in value */
  KVS_LENGTH_MORE, /* the continuation bit after it */
  KVS_PUT,         /* the byte value is to be written */
  KVS_COPY,        /* value bytes are to be copied from offset back */
  KVS_OVER         /* plus a status: the stream has stopped with it */
};

/* flags: the last token was a match (after one, the gamma code after 1 0
   is the high part one lower, and no repeat match comes), and the length
   being read is a repeat match's, which has no bias. */
#define KVS_AFTER_MATCH 1u
#define KVS_REPEAT 2u

/* The tag byte with no bits left: the marker alone, at the top. */
#define KVS_TAG_EMPTY 0x80u
/* Before the last offset is set, a repeat match reaches nothing. */
#define KVS_NO_OFFSET 0xFFFFFFFFul
/* A long match's high part stays below this, so that the offset fits. */
#define KVS_HIGH_PART_LIMIT 0x1000000ul
/* A number this large has no room for another bit. */
#define KVS_NUMBER_FULL 0x80000000ul

/* Takes the next byte of the piece into x; when there is none, stops the
   call, to go on at place with the next piece. */
#define KVS_BYTE(x, place) \
  if (in == end) {         \
    state = (place);       \
    goto starved;          \
  }                        \
  x = *in++

/* Takes the next control bit into x. tag holds the unread bits of the tag
   byte at the top of its 8 bits, then a marker bit: shifted left once, the
   bit taken stands at bit 8. With only the marker left, the next byte of
   the stream is the next tag byte, taken just when its first bit is
   needed. */
#define KVS_BIT(x, place)       \
  if (tag == KVS_TAG_EMPTY) {   \
    KVS_BYTE(tag, place);       \
    tag = (tag << 1) | 1u;      \
  } else {                      \
    tag <<= 1;                  \
  }                             \
  x = tag >> 8;                 \
  tag &= 0xFFu

#define KVS_STOP(with)  \
  do {                  \
    status = (with);    \
    goto over;          \
  } while (0)

void depack_stream_init(DepackStream* s, uint8_t* ring, uint32_t ring_size, uint32_t limit) {
  if (s == NULL) return;
  s->out = ring;
  s->out_length = 0;
  s->consumed = 0;
  s->total = 0;
  s->state = ring == NULL || ring_size == 0 ? (uint8_t)(KVS_OVER + (unsigned)DEPACK_STREAM_DAMAGED) : (uint8_t)KVS_FIRST;
  s->tag = KVS_TAG_EMPTY;
  s->flags = 0;
  s->ring = ring;
  s->ring_size = ring_size;
  s->limit = limit;
  s->head = 0;
  s->last_offset = KVS_NO_OFFSET;
  s->offset = 0;
  s->value = 0;
}

int depack_stream_run(DepackStream* s, const uint8_t* input, uint32_t input_length, int input_ends) {
  const uint8_t* in;
  const uint8_t* end;
  uint8_t* ring;
  uint8_t* o;
  const uint8_t* from;
  uint32_t size, limit, head, start, total, value, offset, last_offset, n;
  unsigned state, tag, flags, b;
  int status;

  if (s == NULL) return DEPACK_STREAM_DAMAGED;
  s->consumed = 0;
  s->out_length = 0;
  state = s->state;
  if (state >= KVS_OVER) return (int)(state - KVS_OVER);

  ring = s->ring;
  size = s->ring_size;
  /* The last call filled the ring to its end: this one's output starts
     again at its start, so that a call's output never wraps. */
  head = s->head == size ? 0 : s->head;
  start = head;
  s->out = ring + head;
  /* A null piece is an empty one; ring stands in as an address that is
     never read. */
  if (input == NULL) {
    input = ring;
    input_length = 0;
  }
  in = input;
  end = input + input_length;
  limit = s->limit;
  total = s->total;
  value = s->value;
  offset = s->offset;
  last_offset = s->last_offset;
  tag = s->tag;
  flags = s->flags;

  switch (state) {
    case KVS_FIRST: goto first;
    case KVS_KIND: goto kind;
    case KVS_KIND_1: goto kind_1;
    case KVS_KIND_11: goto kind_11;
    case KVS_NEAR: goto near_bits;
    case KVS_LITERAL: goto literal;
    case KVS_SHORT: goto short_match;
    case KVS_HIGH_BIT: goto high_bit;
    case KVS_HIGH_MORE: goto high_more;
    case KVS_LOW: goto low;
    case KVS_LENGTH_BIT: goto length_bit;
    case KVS_LENGTH_MORE: goto length_more;
    case KVS_PUT: goto put;
    default: goto copy;
  }

first: /* the first byte is the first output byte, as it is */
  KVS_BYTE(b, KVS_FIRST);
  value = b;
  goto byte_checks;

kind:
  KVS_BIT(b, KVS_KIND);
  if (b == 0) goto literal;
kind_1:
  KVS_BIT(b, KVS_KIND_1);
  if (b == 0) { /* 1 0: a long or repeat match */
    value = 1;
    goto high_bit;
  }
kind_11:
  KVS_BIT(b, KVS_KIND_11);
  if (b == 0) goto short_match;
  value = 1; /* 1 1 1: a near byte; its four bits go below this 1 */
near_bits:
  do {
    KVS_BIT(b, KVS_NEAR);
    value = 2 * value + b;
  } while (value < 16);
  value -= 16;
  flags &= ~KVS_AFTER_MATCH;
  if (value > total) KVS_STOP(DEPACK_STREAM_DAMAGED);
  if (value > size) KVS_STOP(DEPACK_STREAM_WINDOW);
  if (value == 0) goto byte_checks; /* distance 0 is the byte 0x00 */
  if (total == limit) KVS_STOP(DEPACK_STREAM_NO_ROOM);
  offset = value; /* any other, a copy of one byte */
  value = 1;
  goto copy;

literal:
  KVS_BYTE(b, KVS_LITERAL);
  value = b;
  flags &= ~KVS_AFTER_MATCH;
byte_checks:
  if (total == limit) KVS_STOP(DEPACK_STREAM_NO_ROOM);
put:
  if (head == size) {
    state = KVS_PUT;
    goto full;
  }
  ring[head++] = (uint8_t)value;
  ++total;
  goto kind;

short_match: /* 1 1 0 */
  KVS_BYTE(b, KVS_SHORT);
  offset = b >> 1;
  if (offset == 0) KVS_STOP(DEPACK_STREAM_END);
  value = 2 + (b & 1u);
  last_offset = offset;
  flags |= KVS_AFTER_MATCH;
  goto match_checks;

high_bit:
  if (value >= KVS_NUMBER_FULL) KVS_STOP(DEPACK_STREAM_DAMAGED);
  KVS_BIT(b, KVS_HIGH_BIT);
  value = 2 * value + b;
high_more:
  KVS_BIT(b, KVS_HIGH_MORE);
  if (b != 0) goto high_bit;
  /* The high part, plus one; 0 is the repeat match. */
  value = value - 2 + (flags & KVS_AFTER_MATCH);
  flags |= KVS_AFTER_MATCH;
  if (value == 0) {
    offset = last_offset;
    flags |= KVS_REPEAT;
    value = 1;
    goto length_bit;
  }
  if (value - 1 >= KVS_HIGH_PART_LIMIT) KVS_STOP(DEPACK_STREAM_DAMAGED);
  offset = (value - 1) << 8;
low:
  KVS_BYTE(b, KVS_LOW);
  offset += b;
  last_offset = offset;
  flags &= ~KVS_REPEAT;
  value = 1;
length_bit:
  if (value >= KVS_NUMBER_FULL) KVS_STOP(DEPACK_STREAM_DAMAGED);
  KVS_BIT(b, KVS_LENGTH_BIT);
  value = 2 * value + b;
length_more:
  KVS_BIT(b, KVS_LENGTH_MORE);
  if (b != 0) goto length_bit;
  if ((flags & KVS_REPEAT) == 0) {
    /* A long match's length is stored less a bias that its offset's class
       fixes. */
    if (offset < 128) {
      value += 2;
    } else if (offset >= 1280) {
      value += offset < 32000 ? 1 : 2;
    }
    if (value < 2) KVS_STOP(DEPACK_STREAM_DAMAGED); /* the sum passed 32 bits */
  }
match_checks:
  /* An offset of 0 wraps here and fails with the rest. */
  if (offset - 1 >= total) KVS_STOP(DEPACK_STREAM_DAMAGED);
  if (offset > size) KVS_STOP(DEPACK_STREAM_WINDOW);
  if (value > limit - total) KVS_STOP(DEPACK_STREAM_NO_ROOM);
copy:
  /* Forward, a byte at a time, so that an offset below the length repeats
     the last offset bytes; in stretches that end where the ring ends for
     the bytes written or the bytes read. A source that stands after head
     holds bytes of the last time round, which this stretch does not reach
     before it has read them. */
  while (value != 0) {
    if (head == size) {
      state = KVS_COPY;
      goto full;
    }
    n = head >= offset ? head - offset : head + (size - offset);
    from = ring + n;
    n = size - (head > n ? head : n);
    if (n > value) n = value;
    value -= n;
    total += n;
    o = ring + head;
    head += n;
    do {
      *o++ = *from++;
    } while (--n != 0);
  }
  goto kind;

starved:
  if (input_ends) KVS_STOP(DEPACK_STREAM_DAMAGED); /* cut short */
  status = DEPACK_STREAM_NEED_INPUT;
  goto leave;
full:
  status = DEPACK_STREAM_OUTPUT;
  goto leave;
over:
  state = KVS_OVER + (unsigned)status;
leave:
  s->consumed = (uint32_t)(in - input);
  s->out_length = head - start;
  s->total = total;
  s->state = (uint8_t)state;
  s->tag = (uint8_t)tag;
  s->flags = (uint8_t)flags;
  s->head = head;
  s->value = value;
  s->offset = offset;
  s->last_offset = last_offset;
  return status;
}
