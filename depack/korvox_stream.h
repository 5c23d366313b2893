/* SPDX-License-Identifier: MIT */
/* korvox incremental depacker, self-contained: this header and
   korvox_stream.c unpack a korvox stream that arrives in pieces, into a ring
   buffer that the caller drains as it goes, for a device that holds neither
   the whole stream nor the whole output. C99 (and C++), no allocation, no C
   library call, no state outside the record the caller owns, no structure
   passed or returned by value; it builds for 8-bit targets (cc65, SDCC) as
   well as for 32- and 64-bit ones.

   The caller owns three things:
   - a DepackStream record (at most 64 bytes on any target; checked below);
   - a ring buffer, which holds the output and the bytes that later back
     references read: at least the stream's window (the furthest back any of
     its tokens reaches, its largest match offset) or the whole output;
   - the input, handed over in pieces of any length, down to one byte. A
     token may be cut anywhere by the end of a piece: inside a gamma code,
     between its control bits and its data byte, inside a tag byte's bits.

   After depack_stream_init, call depack_stream_run with each piece. Every
   call, whatever it returns, leaves in the record:
   - consumed: how many bytes of the piece it took;
   - out, out_length: the bytes it produced, a range of the ring that never
     wraps. Copy them out (or write them to flash) before the next call;
   - total: the bytes produced since depack_stream_init.
   and returns what to do next:
   - DEPACK_STREAM_NEED_INPUT: the whole piece was taken; pass the next
     one, or the same call with input_ends set if there is no more;
   - DEPACK_STREAM_OUTPUT: it stopped at the ring's end with output to
     drain; pass the rest of the piece (consumed bytes further on) again;
   - DEPACK_STREAM_END: the end marker was read; the bytes of the piece
     after consumed are not part of the stream. total is the unpacked
     length.
   - DEPACK_STREAM_DAMAGED, DEPACK_STREAM_NO_ROOM, DEPACK_STREAM_WINDOW:
     the stream stops there (below).
   A call after one of the last four returns the same again, taking and
   producing nothing. A receiving loop, with a ring of 4 KiB for streams
   whose matches reach no further back:

     DepackStream s;
     static uint8_t ring[4096];
     int status = DEPACK_STREAM_NEED_INPUT;
     depack_stream_init(&s, ring, sizeof ring, flash_size);
     while (status == DEPACK_STREAM_NEED_INPUT) {
       uint32_t n = receive(piece, sizeof piece), taken = 0;  // 0: no more
       do {
         status = depack_stream_run(&s, piece + taken, n - taken, n == 0);
         flash_write(s.total - s.out_length, s.out, s.out_length);
         taken += s.consumed;
       } while (status == DEPACK_STREAM_OUTPUT);
     }
     // status is DEPACK_STREAM_END when all went well

   The ring: output byte k (from 0) is written at ring[k % ring_size], and a
   call writes nothing in the ring outside the range it reports. So the
   bytes of earlier calls stay where they are until the ring comes round to
   them again, and a caller that writes to flash page by page, with a ring
   of a whole number of pages, can leave a part-filled page in the ring and
   write it once a later call has filled it. A match longer than the room
   left before the ring's end is cut there and goes on at the next call.

   Checks, the same as depack_run's with capacity set to limit, in the same
   order, and with the same verdicts:
   - DEPACK_STREAM_DAMAGED: the stream refers to bytes before the first one
     written (a match offset or near byte distance beyond total, an offset
     of 0, a repeat match before any match), holds a number beyond 32 bits
     or the high part of an offset of 2^24 or more, or is cut short: the
     input ended (input_ends) before the end marker. A null ring or a ring
     size of 0 given to depack_stream_init is reported so at the first call.
   - DEPACK_STREAM_NO_ROOM: a valid token that would take the output past
     limit bytes. Set limit to the most the device can take, or 0xFFFFFFFF,
     the most that total can count.
   - DEPACK_STREAM_WINDOW: a token reaches further back than ring_size
     bytes, but not beyond the bytes written: depack_run would write it, or
     find no room for it. The stream is not found damaged: it needs a
     larger ring (or a packer that kept its matches within this one).
     Checked once the token has been read whole and checked against total,
     and before the room, so that a stream damaged there is DAMAGED. A ring
     of the whole output (ring_size >= limit) never gives it; that is also
     how to unpack into one buffer with a bound.
   When the stream stops with one of the last three, the bytes produced in
   all are those of the whole tokens before the one that failed, as with
   depack_run. No call reads or writes a byte outside its piece and the
   ring. */
#ifndef KORVOX_STREAM_H
#define KORVOX_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What depack_stream_run returns. */
enum DepackStreamStatus {
  DEPACK_STREAM_NEED_INPUT = 0, /* the piece is used up: give the next */
  DEPACK_STREAM_OUTPUT = 1,     /* the ring's end is reached: drain, then
                                   call again with the rest of the piece */
  DEPACK_STREAM_END = 2,        /* the end marker was read */
  DEPACK_STREAM_DAMAGED = 3,    /* a fault of the stream, or cut short */
  DEPACK_STREAM_NO_ROOM = 4,    /* the next token would pass the limit */
  DEPACK_STREAM_WINDOW = 5      /* a reference beyond the ring's size */
};

typedef struct DepackStream {
  /* Set by every call, for the caller to read. */
  const uint8_t* out;  /* the first byte the call produced, in the ring */
  uint32_t out_length; /* how many it produced */
  uint32_t consumed;   /* how many bytes of its piece it took */
  uint32_t total;      /* bytes produced since depack_stream_init */
  /* The decoder's own; the caller leaves them alone. */
  uint8_t state; /* the place in the grammar to go on from */
  uint8_t tag;   /* the tag byte's unread bits, then a marker bit */
  uint8_t flags;
  uint8_t* ring;
  uint32_t ring_size;
  uint32_t limit;
  uint32_t head;        /* where the next byte goes in the ring */
  uint32_t last_offset; /* that of the last short or long match */
  uint32_t offset;      /* of the match being read or copied */
  uint32_t value;       /* the number being read, or the bytes left to copy */
} DepackStream;

/* Fails to compile where the record passes 64 bytes: the size of the array
   is then negative. (Written without a comparison, which cc65 does not take
   as a constant here.) */
typedef char depack_stream_fits_in_64_bytes[(int)(64 - sizeof(DepackStream)) + 1];

/* Starts a stream: ring holds ring_size bytes, and the output may have at
   most limit bytes. */
void depack_stream_init(DepackStream* s, uint8_t* ring, uint32_t ring_size, uint32_t limit);

/* Takes what it can of the piece of input_length bytes at input (null
   reads as an empty piece); input_ends nonzero says that the stream's
   bytes end with this piece. Returns a DepackStreamStatus. */
int depack_stream_run(DepackStream* s, const uint8_t* input, uint32_t input_length, int input_ends);

#ifdef __cplusplus
}
#endif

#endif
