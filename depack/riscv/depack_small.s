# SPDX-License-Identifier: MIT
# korvox depacker for RV32I with the compressed instructions (RV32IC, and
# any RV32 core beyond it): the small form, built for size.
#
#   uint32_t korvox_depack_riscv_small(const uint8_t* source, uint8_t* destination);
#
# Calling convention: the ilp32 psABI, so C calls it through the prototype
# above (korvox_depack_riscv.h). a0 = the stream, a1 = where the output
# goes; returns in a0 the unpacked length. It uses only registers a caller
# saves (a0-a7, t0, t1, t4-t6, ra kept in t6 to return by), so it touches
# no stack and no other memory: no static data, no tables. The code is
# position-independent and never writes itself, so it runs from ROM or
# flash as well as from RAM.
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
# Size: 214 bytes of code. Speed on an emulated RV32 core (tests/cpu/riscv:
# korvox_riscv_measure), in instructions per output byte, as RV32 cores
# differ too much in their cycles for one count to stand for them: 22.3 on
# alice29.txt and 16.3 on kppkn.gtb as pack_buffer packs them, 21.5 and
# 15.8 in the optimal-parse mode's streams; the C decoder built for RV32IC
# at -O2 runs 36.7 and 25.3.
#
# How it is built: the control bits are read one at a time by a routine
# that leaves the bit in a5; the tag byte sits in a2 at the top with a
# marker bit after its unread bits, and when a shift leaves only zeros the
# marker has gone out and the next byte is the new tag byte. Whether the
# last token was a match is kept as the number (2 or 3) that takes the gamma
# number after "1 0" to the offset's high part, so that a negative high
# part is the repeat match.

        .option rvc
        .option norelax
        .text

# a0 source, a1 output, a2 tag bits, a3 offset of the last short or long
# match, a4 gamma number and length, a5 bit or byte, a6 2 after a match
# else 3, a7 high part of a long match's offset, t5 the output's start.
        .globl korvox_depack_riscv_small
        .type korvox_depack_riscv_small, @function
korvox_depack_riscv_small:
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
        c.jal   .Lbit
        beqz    a5, .Lliteral           # 0
        c.jal   .Lbit
        beqz    a5, .Llong              # 1 0
        c.jal   .Lbit
        bnez    a5, .Lnear              # 1 1 1
        lbu     a5, 0(a0)               # 1 1 0: offset and length in one byte
        addi    a0, a0, 1
        srli    a3, a5, 1
        beqz    a3, .Ldone              # offset 0: the end marker
        andi    a5, a5, 1
        addi    a4, a5, 2
        j       .Lcopy

.Lnear:                                 # four bits of distance
        li      a4, 1
        slli    a4, a4, 27              # reaches the sign with the fourth bit
1:      jal     .Lbit
        slli    a4, a4, 1
        add     a4, a4, a5
        bgez    a4, 1b
        andi    a4, a4, 15
        li      a5, 0                   # distance 0 writes 0x00
        beqz    a4, .Lput
        sub     a5, a1, a4
        lbu     a5, 0(a5)
        j       .Lput

.Llong:
        c.jal   .Lgamma
        sub     a7, a4, a6              # the high part, -1 for a repeat match
        bltz    a7, .Llength
        lbu     a3, 0(a0)
        addi    a0, a0, 1
        slli    t0, a7, 8
        add     a3, a3, t0
        sltiu   t0, a3, 128             # below 128 the length gains 2,
        beqz    t0, .Llength
        li      a7, 125                 # as it does from 32,000 on
.Llength:                               # a repeat match comes with a7 = -1
        c.jal   .Lgamma
        slti    t0, a7, 5               # signed: below 1,280, or a repeat
        slti    t1, a7, 125             # below 32,000
        addi    a4, a4, 2
        sub     a4, a4, t0
        sub     a4, a4, t1
.Lcopy:                                 # forward, byte by byte: an overlap repeats
        sub     t0, a1, a3
1:      lbu     a5, 0(t0)
        sb      a5, 0(a1)
        addi    t0, t0, 1
        addi    a1, a1, 1
        addi    a4, a4, -1
        bnez    a4, 1b
        li      a6, 2
        j       .Lnext

.Ldone:
        sub     a0, a1, t5
        jr      t6

# A gamma number into a4; t4 keeps the return address.
.Lgamma:
        mv      t4, ra
        li      a4, 1
1:      jal     .Lbit
        slli    a4, a4, 1
        add     a4, a4, a5
        c.jal   .Lbit
        bnez    a5, 1b
        jr      t4

# The next control bit into a5 (0 or 1). Clobbers only a2 (and a0 when it
# takes a tag byte).
.Lbit:
        srli    a5, a2, 31
        slli    a2, a2, 1
        bnez    a2, 1f
        lbu     a5, 0(a0)
        addi    a0, a0, 1
        slli    a5, a5, 1
        addi    a5, a5, 1               # the byte, then the marker
        slli    a2, a5, 24              # less its top bit,
        srli    a5, a5, 8               # which is the bit
1:      ret
        .size korvox_depack_riscv_small, . - korvox_depack_riscv_small
