/* SPDX-License-Identifier: MIT */
/* The C decoder on sim65, for its size and speed beside the assembly forms:
   depack_buffer on the stream that the measuring tool has put in memory,
   the output then written to standard output for the tool to compare. The
   tool fills in kvx_params in the program's image; with run = 0 the program
   does all but the call, and the difference in cycles is the call's. */
#include "korvox_depack.h"

#include <unistd.h>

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
};

struct KvxParams kvx_params = {0, 0, 0, 0, 0};

int main(void) {
  uint32_t n = 0;
  if (kvx_params.run) {
    n = depack_buffer(kvx_params.source, kvx_params.source_length, kvx_params.destination, kvx_params.capacity);
  }
  if (n == 0xFFFFFFFFu) return 1;
  write(1, kvx_params.destination, (unsigned)n);
  return 0;
}
