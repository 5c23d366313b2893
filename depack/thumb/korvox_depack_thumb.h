/* SPDX-License-Identifier: MIT */
/* korvox depackers in ARMv6-M assembly (Cortex-M0 and up), for C callers:
   assemble depack_small.s or depack_fast.s beside this header and link it.
   Both unpack a whole stream forward and trust it completely: they take no
   lengths and check nothing, so a damaged stream can write anywhere. For
   input that may be damaged, use depack_buffer (korvox_depack.c).

   destination needs room for the whole output; to unpack in place, give a
   buffer of unpacked_length + in_place_margin bytes (depack_measure), with
   the stream at its very end and destination its start. Each returns the
   unpacked length. */
#ifndef KORVOX_DEPACK_THUMB_H
#define KORVOX_DEPACK_THUMB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 156 bytes of code, 24 bytes of stack. */
uint32_t korvox_depack_thumb_small(const uint8_t* source, uint8_t* destination);

/* About twice as fast for 324 bytes of code; 24 bytes of stack. */
uint32_t korvox_depack_thumb_fast(const uint8_t* source, uint8_t* destination);

#ifdef __cplusplus
}
#endif

#endif
