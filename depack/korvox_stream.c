/* SPDX-License-Identifier: MIT */
/* korvox incremental depacker (see korvox_stream.h for the calls and their
   guarantees). It reads the grammar of format.h as the whole-buffer decoder
   does, but a piece can end at any byte, so it is written as a machine of
   states, each of which takes one control bit or one byte of the stream (or
   none, for the checks and the writes) and names the state that comes next.
   A call that runs out of input stops before the bit or byte it lacks, and
   the next goes on from the same state; the numbers gathered so far (a gamma
   code's bits, an offset's high part) wait in the record.

   One place takes every bit and one every byte, and one switch acts on
   them: against code that reads the grammar straight through, which would
   need a way back in at each of its reads, this costs a dispatch per bit
   and saves a quarter of the code (a third on a Cortex-M0), and is still
   faster than the compact decoder, which calls a function per bit.

   A token is read whole before anything is checked, and checked in
   depack_run's order, so that a stream gets the same verdict from both
   whatever the pieces; only then is it written, and the write may stop at
   the ring's end and go on at the next call.

   Written for the 8-bit compilers as well: int may be 16 bits, so every
   number of the stream is a uint32_t and every constant past 16 bits says
   so; there are no structure returns, and nothing from the C library. */
#include "korvox_stream.h"

#include <stddef.h>

/* The states. Those that take a control bit come first, then those that
   take a byte, then those that take nothing. */
enum {
  KVS_KIND,        /* a token's first control bit */
  KVS_KIND_1,      /* the second, after 1 */
  KVS_KIND_11,     /* the third, after 1 1 */
  KVS_NEAR,        /* a near byte's distance bits, gathered in value below a 1 */
  KVS_HIGH_BIT,    /* a bit of the gamma code after 1 0, gathered in value */
  KVS_HIGH_MORE,   /* the continuation bit after it */
  KVS_LENGTH_BIT,  /* a bit of a match's length code, gathered in value */
  KVS_LENGTH_MORE, /* the continuation bit after it */
  KVS_FIRST,       /* the stream's first byte, the first output byte as it is */
  KVS_LITERAL,     /* a literal's byte */
  KVS_SHORT,       /* a short match's (or the end marker's) byte */
  KVS_LOW,         /* a long match's low byte; offset holds its high part */
  KVS_CHECK,       /* a match read whole, of value bytes from offset back */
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

#define KVS_STOP(with) \
  do {                 \
    status = (with);   \
    goto over;         \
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
  unsigned state, tag, flags, b = 0;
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

  for (;;) {
    /* tag holds the unread bits of the tag byte at the top of its 8 bits,
       then a marker bit: shifted left once, the bit taken stands at bit 8.
       With only the marker left, the next byte of the stream is the next
       tag byte, taken just when its first bit is needed. */
    if (state < KVS_FIRST) {
      if (tag == KVS_TAG_EMPTY) {
        if (in == end) goto starved;
        tag = ((unsigned)*in++ << 1) | 1u;
      } else {
        tag <<= 1;
      }
      b = tag >> 8;
      tag &= 0xFFu;
    } else if (state < KVS_CHECK) {
      if (in == end) goto starved;
      b = *in++;
    }
    switch (state) {
      case KVS_KIND:
        state = b != 0 ? KVS_KIND_1 : KVS_LITERAL;
        break;
      case KVS_KIND_1: /* 1 0: a long or repeat match; 1 1: go on */
        value = 1;
        state = b != 0 ? KVS_KIND_11 : KVS_HIGH_BIT;
        break;
      case KVS_KIND_11: /* 1 1 1: a near byte; 1 1 0: a short match */
        state = b != 0 ? KVS_NEAR : KVS_SHORT;
        break;
      case KVS_NEAR:
        value = 2 * value + b;
        if (value < 16) break;
        value -= 16;
        flags &= ~KVS_AFTER_MATCH;
        if (value > total) KVS_STOP(DEPACK_STREAM_DAMAGED);
        if (value > size) KVS_STOP(DEPACK_STREAM_WINDOW);
        if (total == limit) KVS_STOP(DEPACK_STREAM_NO_ROOM);
        state = KVS_PUT; /* distance 0 is the byte 0x00 */
        if (value == 0) break;
        offset = value; /* any other, a copy of one byte */
        value = 1;
        state = KVS_COPY;
        break;
      case KVS_HIGH_BIT:
        value = 2 * value + b;
        state = KVS_HIGH_MORE;
        break;
      case KVS_HIGH_MORE:
        if (b != 0) { /* another bit, if the number has room for it */
          if (value >= KVS_NUMBER_FULL) KVS_STOP(DEPACK_STREAM_DAMAGED);
          state = KVS_HIGH_BIT;
          break;
        }
        /* The high part, plus one; 0 is the repeat match. */
        value = value - 2 + (flags & KVS_AFTER_MATCH);
        flags |= KVS_AFTER_MATCH | KVS_REPEAT;
        state = KVS_LENGTH_BIT;
        if (value == 0) {
          offset = last_offset;
          value = 1;
          break;
        }
        if (value - 1 >= KVS_HIGH_PART_LIMIT) KVS_STOP(DEPACK_STREAM_DAMAGED);
        offset = (value - 1) << 8;
        flags &= ~KVS_REPEAT;
        state = KVS_LOW;
        break;
      case KVS_LOW:
        offset += b;
        last_offset = offset;
        value = 1;
        state = KVS_LENGTH_BIT;
        break;
      case KVS_LENGTH_BIT:
        value = 2 * value + b;
        state = KVS_LENGTH_MORE;
        break;
      case KVS_LENGTH_MORE:
        if (b != 0) {
          if (value >= KVS_NUMBER_FULL) KVS_STOP(DEPACK_STREAM_DAMAGED);
          state = KVS_LENGTH_BIT;
          break;
        }
        if ((flags & KVS_REPEAT) == 0) {
          /* A long match's length is stored less a bias that its offset's
             class fixes. */
          if (offset < 128) {
            value += 2;
          } else if (offset >= 1280) {
            value += offset < 32000 ? 1 : 2;
          }
          if (value < 2) KVS_STOP(DEPACK_STREAM_DAMAGED); /* the sum passed 32 bits */
        }
        state = KVS_CHECK;
        break;
      case KVS_FIRST:
      case KVS_LITERAL:
        value = b;
        flags &= ~KVS_AFTER_MATCH;
        if (total == limit) KVS_STOP(DEPACK_STREAM_NO_ROOM);
        state = KVS_PUT;
        break;
      case KVS_SHORT:
        offset = b >> 1;
        if (offset == 0) KVS_STOP(DEPACK_STREAM_END);
        value = 2 + (b & 1u);
        last_offset = offset;
        flags |= KVS_AFTER_MATCH;
        state = KVS_CHECK;
        break;
      case KVS_CHECK: /* an offset of 0 wraps and fails with the rest */
        if (offset - 1 >= total) KVS_STOP(DEPACK_STREAM_DAMAGED);
        if (offset > size) KVS_STOP(DEPACK_STREAM_WINDOW);
        if (value > limit - total) KVS_STOP(DEPACK_STREAM_NO_ROOM);
        state = KVS_COPY;
        break;
      case KVS_PUT:
        if (head == size) goto full;
        ring[head++] = (uint8_t)value;
        ++total;
        state = KVS_KIND;
        break;
      default:
        /* KVS_COPY: forward, a byte at a time, so that an offset below the
           length repeats the last offset bytes; in stretches that end where
           the ring ends for the bytes written or the bytes read. A source
           that stands after head holds bytes of the last time round, which
           the stretch does not reach before it has read them. */
        while (value != 0) {
          if (head == size) goto full;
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
        state = KVS_KIND;
        break;
    }
  }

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
