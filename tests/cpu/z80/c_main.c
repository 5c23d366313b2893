/* SPDX-License-Identifier: MIT */
/* The C decoder on z80ex, for its size and speed beside the assembly forms:
   depack_buffer on the stream that the measuring tool has put in memory.
   The tool fills in kvx_params and calls main; with run = 0 main does all
   but the call, and the difference in T-states is the call's. */
#include "korvox_depack.h"

/* The frame alone, for the size the decoder adds to a program. */
#ifdef KVX_FRAME_ONLY
#define depack_buffer(source, length, destination, capacity) 0u
#endif

struct KvxParams {
  const uint8_t* source;
  uint16_t source_length;
  uint8_t* destination;
  uint16_t capacity;
  uint8_t run;
  uint32_t result;
};

struct KvxParams kvx_params;

void main(void) {
  uint32_t n = 0;
  if (kvx_params.run) {
    n = depack_buffer(kvx_params.source, kvx_params.source_length, kvx_params.destination, kvx_params.capacity);
  }
  kvx_params.result = n;
}
