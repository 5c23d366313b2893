# SPDX-License-Identifier: MIT
# korvox depacker for RV32I with the compressed instructions (RV32IC, and
# any RV32 core beyond it): the fast form.
#
#   uint32_t korvox_depack_riscv_fast(const uint8_t* source, uint8_t* destination);
#
# Calling convention: the ilp32 psABI, so C calls it through the prototype
# above (korvox_depack_riscv.h). a0 = the stream, a1 = where the output
# goes; returns in a0 the unpacked length. It uses only registers a caller
# saves (a0-a7, t0, t1, t5, t6; ra kept in t6 to return by), so it touches
# no stack and no other memory: no static data, no tables. The code is position-independent
# and never writes itself, so it runs from ROM or flash as well as from RAM.
#
# It unpacks one whole stream, forward, to its end marker: every value the
# format allows is taken at its full 32 bits (offsets, lengths and gamma
# numbers up to 2^32 - 1). Unpacking in place works: with the buffer
# unpacked_length + in_place_margin bytes long (depack_measure gives the
# margin), the stream copied to end exactly at the buffer's end and the
# output written from the buffer's start, every byte is read before it is
# overwritten, as the stream's bytes are taken just when the format needs
# them and never ahead.
#
# What it trusts: the stream, wholly, as a loader does. It takes no source
# length and no capacity; a damaged or hostile stream can make it read and
# write anywhere and never stop. Where the input can come from anyone, use
# the checked C decoder (depack_buffer in korvox_depack.c) instead.
#
# Size: 408 bytes of code. Speed on an emulated RV32 core (tests/cpu/riscv:
# korvox_riscv_measure), in instructions per output byte: 17.3 on
# alice29.txt and 11.9 on kppkn.gtb as pack_buffer packs them, 16.6 and
# 11.4 in the optimal-parse mode's streams; the small form runs 22.3 and
# 16.3 for 214 bytes, the C decoder built for RV32IC at -O2 36.7 and 25.3.
# Counted in instructions the gain is smaller than on the Cortex-M0 (a bit
# costs four instructions inline against six through a call); on a core
# where a call and its return stall the pipeline, it is more.
#
# What it spends its bytes on, against the small form: each control bit is
# read inline, with the tag byte's refill out of line beside each place
# that reads one; a near byte's four bits are taken from the tag byte at
# once when it holds them; and a match is copied four bytes a turn. As in
# the small form, a6 holds 2 after a match and 3 after a byte, what takes
# the gamma number after "1 0" to the high part of the offset, so that a
# negative one is the repeat match.

        .option rvc
        .option norelax
        .text

# a0 source, a1 output, a2 tag bits (unread bits at the top, then a marker
# bit), a3 offset of the last short or long match, a4 gamma number and
# length, a5 byte, a6 2 after a match else 3, a7 the high part of a long
# match's offset, t0 the bit read (in its sign), t1 where a match copies
# from, t5 the output's start.

# The next control bit into the sign of t0; the refill for the place is
# named after it.
        .macro  BIT name
        mv      t0, a2
        slli    a2, a2, 1
        beqz    a2, .Lrefill_\name      # the marker has gone out
.Lback_\name:
        .endm

# Out of line, beside each place: takes the next tag byte through .Lrefill
# and goes back with its top bit in t0's sign.
        .macro  REFILL name
.Lrefill_\name:
        c.jal   .Lrefill
        j       .Lback_\name
        .endm

# A gamma number into a4.
        .macro  GAMMA name
        li      a4, 1
.Lgamma_\name:
        BIT     \name\()_value
        slli    a4, a4, 1
        srli    t0, t0, 31
        add     a4, a4, t0
        BIT     \name\()_more
        bltz    t0, .Lgamma_\name
        .endm

        .macro  GAMMA_REFILLS name
        REFILL  \name\()_value
        REFILL  \name\()_more
        .endm

        .globl korvox_depack_riscv_fast
        .type korvox_depack_riscv_fast, @function
korvox_depack_riscv_fast:
        mv      t6, ra
        mv      t5, a1
        lui     a2, 0x80000             # the marker alone: no bits held
.Lliteral:                              # also the stream's first byte
        lbu     a5, 0(a0)
        addi    a0, a0, 1
.Lput:
        sb      a5, 0(a1)
        addi    a1, a1, 1
        li      a6, 3
.Lnext:
        BIT     head0
        bgez    t0, .Lliteral           # 0
        BIT     head1
        bltz    t0, .Lhead11
        GAMMA   high                    # 1 0
        sub     a7, a4, a6              # the high part; -1: a repeat match
        bltz    a7, .Llength
        lbu     a3, 0(a0)
        addi    a0, a0, 1
        slli    t0, a7, 8
        add     a3, a3, t0
        sltiu   t0, a3, 128             # below 128 the length gains 2,
        bnez    t0, .Lclose
.Llength:                               # a repeat match comes with a7 = -1
        GAMMA   length
        slti    t0, a7, 5               # signed: below 1,280, or a repeat
        slti    t1, a7, 125             # below 32,000
        addi    a4, a4, 2
        sub     a4, a4, t0
        sub     a4, a4, t1

# Copies a4 bytes (2 or more) from a3 back, forward and byte by byte, so
# that an offset below the length repeats: four bytes a turn, then the
# rest one by one.
.Lcopy:
        li      a6, 2
        sub     t1, a1, a3
        addi    a4, a4, -4
        bltz    a4, .Lcopy_tail
.Lcopy_four:
        lbu     a5, 0(t1)
        sb      a5, 0(a1)
        lbu     a5, 1(t1)
        sb      a5, 1(a1)
        lbu     a5, 2(t1)
        sb      a5, 2(a1)
        lbu     a5, 3(t1)
        sb      a5, 3(a1)
        addi    t1, t1, 4
        addi    a1, a1, 4
        addi    a4, a4, -4
        bgez    a4, .Lcopy_four
.Lcopy_tail:                            # a4: what is left, less 4
        andi    a4, a4, 3
        beqz    a4, .Lnext
1:      lbu     a5, 0(t1)
        sb      a5, 0(a1)
        addi    t1, t1, 1
        addi    a1, a1, 1
        addi    a4, a4, -1
        bnez    a4, 1b
        j       .Lnext

.Lclose:
        li      a7, 125                 # as it does from 32,000 on
        j       .Llength

.Lhead11:
        BIT     head2
        bltz    t0, .Lnear              # 1 1 1
        lbu     a5, 0(a0)               # 1 1 0: offset and length in one byte
        addi    a0, a0, 1
        srli    a3, a5, 1
        beqz    a3, .Ldone              # offset 0: the end marker
        li      a6, 2
        sub     t1, a1, a3
        lbu     a4, 0(t1)
        sb      a4, 0(a1)
        lbu     a4, 1(t1)
        sb      a4, 1(a1)
        andi    a5, a5, 1
        beqz    a5, 1f
        lbu     a4, 2(t1)
        sb      a4, 2(a1)
        addi    a1, a1, 1
1:      addi    a1, a1, 2
        j       .Lnext

# A near byte: its four bits straight from the tag byte when it holds four
# more after them (the marker is then lower), else one at a time.
.Lnear:
        slli    t0, a2, 4
        beqz    t0, .Lnear_bits
        srli    a5, a2, 28
        mv      a2, t0
.Lnear_fetch:
        beqz    a5, .Lput               # distance 0 writes 0x00
        sub     a5, a1, a5
        lbu     a5, 0(a5)
        j       .Lput
.Lnear_bits:
        li      a5, 1
1:      BIT     near
        slli    a5, a5, 1
        srli    t0, t0, 31
        add     a5, a5, t0
        slti    t0, a5, 16
        bnez    t0, 1b
        addi    a5, a5, -16
        j       .Lnear_fetch

.Ldone:
        sub     a0, a1, t5
        jr      t6

.Lrefill:
        lbu     t0, 0(a0)
        addi    a0, a0, 1
        slli    t0, t0, 1
        addi    t0, t0, 1               # the byte, then the marker
        slli    a2, t0, 24              # less its top bit,
        slli    t0, t0, 23              # which is the bit
        ret

        REFILL  head0
        REFILL  head1
        REFILL  head2
        REFILL  near
        GAMMA_REFILLS high
        GAMMA_REFILLS length
        .size korvox_depack_riscv_fast, . - korvox_depack_riscv_fast
