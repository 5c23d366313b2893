/* SPDX-License-Identifier: MIT */
/* korvox depackers in RV32IC assembly, for C callers: assemble
   depack_small.s or depack_fast.s beside this header and link it. Both
   unpack a whole stream forward and trust it completely: they take no
   lengths and check nothing, so a damaged stream can write anywhere. For
   input that may be damaged, use depack_buffer (korvox_depack.c).

   destination needs room for the whole output; to unpack in place, give a
   buffer of unpacked_length + in_place_margin bytes (depack_measure), with
   the stream at its very end and destination its start. Each returns the
   unpacked length, and neither touches the stack. */
#ifndef KORVOX_DEPACK_RISCV_H
#define KORVOX_DEPACK_RISCV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 214 bytes of code. */
uint32_t korvox_depack_riscv_small(const uint8_t* source, uint8_t* destination);

/* About a quarter fewer instructions per byte, for 408 bytes of code. */
uint32_t korvox_depack_riscv_fast(const uint8_t* source, uint8_t* destination);

#ifdef __cplusplus
}
#endif

#endif
