/* SPDX-License-Identifier: MIT */
/* korvox compact depacker: one pass over a packed stream, reading one
   control bit at a time, with every read checked against the end of the
   source, every write against the capacity and every back reference against
   the bytes written so far. It needs <stdint.h> and <stddef.h> and nothing
   else: no C library call, no allocation, no state outside the call. The
   format's grammar is set out in format.h beside this file in the korvox
   sources; each branch of kvx_read_token names the control bits it reads.

   This file is the only bit-at-a-time decoder there is, written in the
   common subset of C99 and C++, so that one text serves three builds:
   - compiled on its own with korvox_depack.h, it is the drop-in depacker for
     C programs, loaders and firmware;
   - the library's compact decoder is this file, compiled after the public
     header korvox/depack.h (depack_small.c);
   - the fast decoder (depack.cpp) includes it with KORVOX_DEPACK_FAST_LOOP
     defined: its word-at-a-time loop runs in front of the step here and
     hands over every token it does not take (the first few, those within
     the stream's last bytes, and any that does not fit), and it measures
     and unpacks in place through the calls here. The token listing tool
     (tools/kvx_tokens.cpp) reads through kvx_read_token too.
   A C++ template shared by those would have needed a C copy for the drop-in
   pair, and the two would drift; one C text that the C++ files include
   keeps a single reader of the grammar, at the price of writing it in C.
   The 8-bit compilers cc65 and SDCC build it too; they cannot return a
   record, so there the calls that return a DepackResult are left out and
   their _to forms, on which those are built, stay.

   The reading and the writing of a token are apart: kvx_read_token gives a
   token (its kind, a byte or distance, an offset and a length) and the
   reader's state, kvx_next checks it against the output, and kvx_put or a
   count in depack_measure acts on it. Failures of the source (the bytes
   run out, a number passes 32 bits, a high part is too large) only raise
   the reader's flag, and the token is given up when it has been read: the
   bytes taken after the source ran out read as 0, which ends every loop
   of the reader. */
#include "korvox_depack.h"

#include <stddef.h>

/* The values the format fixes (format.h has them for the C++ sources, and
   depack.cpp checks that the two agree). */
#define KVX_NO_OFFSET 0xFFFFFFFFu      /* the repeat offset before the first match */
#define KVX_HIGH_PART_LIMIT 0x1000000u /* a long match's high part stays below */
#define KVX_CLASS_MID 128u             /* offset classes of a long match's length */
#define KVX_CLASS_FAR 1280u
#define KVX_CLASS_VERY_FAR 32000u
#define KVX_FAILURE 0xFFFFFFFFu        /* depack_buffer's result on failure */

/* The tag byte value with no bits left: only the marker, at the top. */
#define KVX_TAG_EMPTY 0x80u

/* kvx_next's result when the token read is to be written, beside the
   statuses that end a call. */
#define KVX_GOES_ON 3u

/* Token kinds. The matches come last, so that one comparison tells them. */
enum { KVX_LITERAL, KVX_NEAR, KVX_END, KVX_SHORT, KVX_LONG, KVX_REPEAT };

typedef struct KvxReader {
  const uint8_t* src;      /* the next byte to take */
  uint32_t src_left;       /* how many bytes are left to take */
  uint32_t tag;            /* the tag byte's unread bits at the top of 8,
                              then a marker bit: KVX_TAG_EMPTY when none */
  const uint8_t* tag_at;   /* where the tag byte held stands */
  uint32_t last_offset;    /* carried from token to token (format.h) */
  uint32_t last_was_match;
  uint32_t bad;            /* the source ran out or a number went out of range */
} KvxReader;

typedef struct KvxToken {
  uint32_t kind;
  uint32_t value;  /* a literal's byte, a near byte's distance */
  uint32_t offset; /* a match's */
  uint32_t length; /* the bytes the token appends */
} KvxToken;

typedef struct KvxDepacker {
  KvxReader in;
  uint8_t* out;      /* the next byte to write */
  uint32_t written;  /* bytes written (or counted) so far */
  uint32_t capacity;
} KvxDepacker;

#ifdef KORVOX_DEPACK_FAST_LOOP
/* Defined by the fast decoder, which includes this file: decodes what it
   can of the stream a word at a time and gives KVX_GOES_ON with the state
   where the step below is to take the next token, or the call's status. */
static uint32_t kvx_fast_loop(KvxDepacker* d);
/* And its copy of a match in words, with the same result as the byte loop
   in kvx_put: the step takes whole streams' ends, where a short stream may
   hold long matches. */
static void kvx_fast_copy(uint8_t* o, uint32_t offset, uint32_t length);
#endif

/* Takes the next source byte, or gives 0 and raises the flag when there is
   none. */
static uint32_t kvx_byte(KvxReader* r) {
  if (r->src_left == 0) {
    r->bad = 1;
    return 0;
  }
  --r->src_left;
  return *r->src++;
}

/* The next control bit: the top one of the tag byte held, shifted out;
   when a shift would leave only the marker, the next byte is the new tag
   byte, taken just when its first bit is needed. */
static uint32_t kvx_bit(KvxReader* r) {
  uint32_t next = (r->tag << 1) & 0xFFu;
  uint32_t bit;
  if (next == 0) {
    r->tag_at = r->src;
    r->tag = kvx_byte(r);
    next = ((r->tag << 1) | 1u) & 0xFFu;
  }
  bit = r->tag >> 7;
  r->tag = next;
  return bit;
}

/* A gamma code; one with more than 31 bits after its leading 1 would pass
   32 bits. */
static uint32_t kvx_gamma(KvxReader* r) {
  uint32_t v = 1;
  do {
    if (v >= 0x80000000u) r->bad = 1;
    v = 2 * v + kvx_bit(r);
  } while (kvx_bit(r) != 0);
  return v;
}

/* A long match's gamma value N is its length less this, by offset class. */
static uint32_t kvx_length_bias(uint32_t offset) {
  if (offset < KVX_CLASS_MID) return 2;
  if (offset < KVX_CLASS_FAR) return 0;
  if (offset < KVX_CLASS_VERY_FAR) return 1;
  return 2;
}

/* Reads the token after the first byte. */
static void kvx_read_token(KvxReader* r, KvxToken* t) {
  uint32_t byte, rank;
  t->length = 1;
  if (kvx_bit(r) == 0) { /* 0: literal */
    t->kind = KVX_LITERAL;
    t->value = kvx_byte(r);
    r->last_was_match = 0;
    return;
  }
  if (kvx_bit(r) != 0) {
    if (kvx_bit(r) == 0) { /* 1 1 0: short match, or the end marker */
      byte = kvx_byte(r);
      t->offset = byte >> 1;
      if (t->offset == 0) {
        t->kind = KVX_END;
        return;
      }
      t->kind = KVX_SHORT;
      t->length = 2 + (byte & 1u);
      r->last_offset = t->offset;
      r->last_was_match = 1;
      return;
    }
    t->kind = KVX_NEAR; /* 1 1 1: near byte, four bits of distance */
    t->value = 8 * kvx_bit(r);
    t->value += 4 * kvx_bit(r);
    t->value += 2 * kvx_bit(r);
    t->value += kvx_bit(r);
    r->last_was_match = 0;
    return;
  }
  /* 1 0: long or repeat match. No repeat match follows a match, so after
     one the high part is coded one lower and G = 2 is a long match. */
  rank = kvx_gamma(r) - 2 + r->last_was_match;
  r->last_was_match = 1;
  if (rank == 0) {
    t->kind = KVX_REPEAT;
    t->offset = r->last_offset;
    t->length = kvx_gamma(r);
    return;
  }
  if (rank - 1 >= KVX_HIGH_PART_LIMIT) { /* checked before the low byte is taken */
    r->bad = 1;
    return;
  }
  t->kind = KVX_LONG;
  t->offset = (rank - 1) * 256 + kvx_byte(r);
  r->last_offset = t->offset;
  t->length = kvx_gamma(r) + kvx_length_bias(t->offset);
  if (t->length < 2) r->bad = 1; /* the sum wrapped past 2^32 */
}

/* Reads the next token and checks it against the output: KVX_GOES_ON when
   it is to be written, else the call's status. The stream's first byte is
   read as a literal: it is the only token that comes while nothing is
   written, since every token appends at least one byte. */
static uint32_t kvx_next(KvxDepacker* d, KvxToken* t) {
  if (d->written == 0) {
    t->kind = KVX_LITERAL;
    t->length = 1;
    t->value = kvx_byte(&d->in);
  } else {
    kvx_read_token(&d->in, t);
  }
  if (d->in.bad) return DEPACK_DAMAGED;
  if (t->kind == KVX_END) return DEPACK_OK;
  /* A reference reaches no further back than the output's start. A near
     byte of distance 0 is a 0x00 and reaches nothing; a match's offset of 0
     would copy whatever the caller's buffer held, and wraps to fail. */
  if (t->kind == KVX_NEAR && t->value > d->written) return DEPACK_DAMAGED;
  if (t->kind >= KVX_SHORT && t->offset - 1u >= d->written) return DEPACK_DAMAGED;
  /* A token is written whole or not at all. */
  if (t->length > d->capacity - d->written) return DEPACK_NO_ROOM;
  return KVX_GOES_ON;
}

/* Writes a token that kvx_next let through. A match copies forward one byte
   at a time: with an offset below its length it reads bytes it has just
   written, so the last offset bytes repeat. */
static void kvx_put(KvxDepacker* d, const KvxToken* t) {
  uint8_t* o = d->out;
  d->written += t->length;
  if (t->kind >= KVX_SHORT) {
#ifdef KORVOX_DEPACK_FAST_LOOP
    kvx_fast_copy(o, t->offset, t->length);
    o += t->length;
#else
    const uint8_t* from = o - t->offset;
    uint32_t n = t->length;
    while (n-- != 0) *o++ = *from++;
#endif
  } else {
    uint32_t v = t->value;
    if (t->kind == KVX_NEAR) v = v == 0 ? 0 : *(o - v);
    *o++ = (uint8_t)v;
  }
  d->out = o;
}

static void kvx_start(KvxDepacker* d, const uint8_t* source, uint32_t source_length,
                      uint8_t* destination, uint32_t capacity) {
  d->in.src = source;
  d->in.src_left = source_length;
  d->in.tag = KVX_TAG_EMPTY;
  d->in.tag_at = source;
  d->in.last_offset = KVX_NO_OFFSET;
  d->in.last_was_match = 0;
  d->in.bad = 0;
  d->out = destination;
  d->written = 0;
  d->capacity = capacity;
}

/* Decodes to the end marker or the first failure. */
static uint32_t kvx_depack(KvxDepacker* d) {
  KvxToken t;
  uint32_t status;
  for (;;) {
#ifdef KORVOX_DEPACK_FAST_LOOP
    status = kvx_fast_loop(d);
    if (status != KVX_GOES_ON) return status;
#endif
    status = kvx_next(d, &t);
    if (status != KVX_GOES_ON) return status;
    kvx_put(d, &t);
  }
}

/* A failed call's consumed count: the source bytes of the whole tokens
   that give the first length bytes, counted again from the start without
   writing. Every token appends at least one byte, so the count stops just
   before the failing token, whichever decoder or call failed. Keeping
   where each token began instead cost every token of every call (close to
   a tenth more instructions in depack_measure on a stream of literals);
   this costs a failure one more pass up to the failing token. */
static uint32_t kvx_whole_bytes(const uint8_t* source, uint32_t source_length, uint32_t length) {
  KvxDepacker d;
  KvxToken t;
  kvx_start(&d, source, source_length, NULL, length);
  while (d.written < length && kvx_next(&d, &t) == KVX_GOES_ON) d.written += t.length;
  return source_length - d.in.src_left;
}

static void kvx_result(const KvxDepacker* d, uint32_t status, const uint8_t* source,
                       uint32_t source_length, DepackResult* r) {
  r->status = status;
  r->length = d->written;
  r->consumed = status == DEPACK_OK ? source_length - d->in.src_left
                                    : kvx_whole_bytes(source, source_length, d->written);
  r->in_place_margin = 0;
}

/* With a null pointer a call fails at the first byte, as on an empty
   source, touching neither buffer. */
uint32_t depack_buffer(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                       uint32_t capacity) {
  KvxDepacker d;
  if (source == NULL || destination == NULL) source_length = 0;
  kvx_start(&d, source, source_length, destination, capacity);
  return kvx_depack(&d) == DEPACK_OK ? d.written : KVX_FAILURE;
}

void depack_run_to(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                   uint32_t capacity, DepackResult* result) {
  KvxDepacker d;
  if (result == NULL) return;
  if (source == NULL || destination == NULL) source_length = 0;
  kvx_start(&d, source, source_length, destination, capacity);
  kvx_result(&d, kvx_depack(&d), source, source_length, result);
}

/* Unpacking in place: the stream's P bytes (up to its end marker's byte)
   end the buffer and the output of U bytes starts it, so with a margin of m
   the stream starts at U + m - P. A token's bytes are written once it has
   been read, and must land before every packed byte still to be read,
   counting the tag byte held while it has bits left as one of those (the
   fast decoder may read it again). Where a token leaves w bytes written and
   the first such byte at r, that is w <= U + m - P + r; the first byte, for
   which w = r = 1, also makes the buffer hold the stream. So m is P - U
   plus the most by which w led r, or 0 if that is negative. Bytes after
   the end marker in the buffer push the stream that much further back. */
void depack_measure_to(const uint8_t* source, uint32_t source_length, uint32_t capacity,
                       DepackResult* result) {
  KvxDepacker d;
  KvxToken t;
  uint32_t status, unread, lead = 0;
  if (result == NULL) return;
  if (source == NULL) source_length = 0;
  kvx_start(&d, source, source_length, NULL, capacity);
  while ((status = kvx_next(&d, &t)) == KVX_GOES_ON) {
    d.written += t.length;
    /* Where the tag byte held stands, as unsigned addresses: their
       difference is exact wherever the buffer fits in the address space,
       where a pointer difference (16 bits, signed, on the 8-bit targets)
       would overflow past 32 KB. */
    unread = d.in.tag != KVX_TAG_EMPTY ? (uint32_t)((uintptr_t)d.in.tag_at - (uintptr_t)source)
                                       : source_length - d.in.src_left;
    if (d.written > unread && d.written - unread > lead) lead = d.written - unread;
  }
  kvx_result(&d, status, source, source_length, result);
  /* lead <= U, so U - lead cannot wrap. */
  if (status == DEPACK_OK && result->consumed > d.written - lead) {
    result->in_place_margin = result->consumed - (d.written - lead);
  }
}

void depack_in_place_to(uint8_t* buffer, uint32_t buffer_size, uint32_t packed_length,
                        DepackResult* result) {
  KvxDepacker d;
  uint8_t* source;
  uint32_t unpacked, margin;
  if (result == NULL) return;
  if (buffer == NULL || packed_length > buffer_size) {
    result->status = DEPACK_DAMAGED;
    result->length = 0;
    result->consumed = 0;
    result->in_place_margin = 0;
    return;
  }
  source = buffer + (buffer_size - packed_length);
  depack_measure_to(source, packed_length, buffer_size, result);
  unpacked = result->length;
  result->length = 0; /* nothing is written */
  if (result->status != DEPACK_OK) return;
  /* The margin is at most the bytes consumed, so the sum cannot wrap. */
  margin = result->in_place_margin;
  if (margin + (packed_length - result->consumed) > buffer_size - unpacked) {
    result->status = DEPACK_NO_ROOM;
    return;
  }
  kvx_start(&d, source, packed_length, buffer, buffer_size);
  kvx_result(&d, kvx_depack(&d), source, packed_length, result);
  result->in_place_margin = margin;
}

#if KORVOX_RETURNS_RECORDS
DepackResult depack_run(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                        uint32_t capacity) {
  DepackResult r;
  depack_run_to(source, source_length, destination, capacity, &r);
  return r;
}

DepackResult depack_measure(const uint8_t* source, uint32_t source_length, uint32_t capacity) {
  DepackResult r;
  depack_measure_to(source, source_length, capacity, &r);
  return r;
}

DepackResult depack_in_place(uint8_t* buffer, uint32_t buffer_size, uint32_t packed_length) {
  DepackResult r;
  depack_in_place_to(buffer, buffer_size, packed_length, &r);
  return r;
}
#endif

const char* korvox_version(void) { return KORVOX_VERSION_STRING; }
