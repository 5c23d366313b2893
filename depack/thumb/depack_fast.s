@ SPDX-License-Identifier: MIT
@ korvox depacker for ARMv6-M (Cortex-M0, M0+, M1; it runs unchanged on
@ every later M-profile core): the fast form.
@
@   uint32_t korvox_depack_thumb_fast(const uint8_t* source, uint8_t* destination);
@
@ Calling convention: the AAPCS, so C calls it through the prototype above
@ (korvox_depack_thumb.h). r0 = the stream, r1 = where the output goes;
@ returns in r0 the unpacked length. r1-r3 are clobbered, r4-r7 are saved
@ and restored, r8-r12 are not touched, flags are not kept.
@ Memory: 24 bytes of stack (six registers), nothing else; no static data,
@ no tables. The code is position-independent and never writes itself, so
@ it runs from ROM or flash as well as from RAM.
@
@ It unpacks one whole stream, forward, to its end marker: every value the
@ format allows is taken at its full 32 bits (offsets, lengths and gamma
@ numbers up to 2^32 - 1). Unpacking in place works: with the buffer
@ unpacked_length + in_place_margin bytes long (depack_measure gives the
@ margin), the stream copied to end exactly at the buffer's end and the
@ output written from the buffer's start, every byte is read before it is
@ overwritten: like the small form, it takes each byte of the stream just
@ when the format needs it, and reads nothing ahead.
@
@ What it trusts: the stream, wholly, as a loader does. It takes no source
@ length and no capacity; a damaged or hostile stream can make it read and
@ write anywhere and never stop. Where the input can come from anyone, use
@ the checked C decoder (depack_buffer in korvox_depack.c) instead.
@
@ Size: 324 bytes of code. Speed on an emulated Cortex-M0 with its published
@ cycle counts (tests/cpu/thumb: korvox_thumb_measure), in cycles per
@ output byte: 17.8 on alice29.txt and 13.2 on kppkn.gtb as pack_buffer
@ packs them, 17.2 and 12.9 in the optimal-parse mode's streams; the small
@ form takes 32.7 and 23.4 for 156 bytes, the C decoder built for the same
@ CPU at -O2 71.7 and 49.9.
@
@ What the 168 bytes more than the small form buy: each control bit is read
@ inline, a shift and a branch (2 cycles while the tag byte held has bits
@ left, where the small form's call costs 8), with the tag byte's refill
@ out of line beside each place that reads a bit; a near byte's four bits
@ are taken from the tag byte at once when it holds them; and a match is
@ copied four bytes a turn. As in the small form, r6 holds 2 after a match
@ and 3 after a byte, what takes the gamma number after "1 0" to the high
@ part of the offset, so that a negative one is the repeat match.

        .syntax unified
        .cpu cortex-m0
        .thumb
        .text

@ r0 source, r1 output, r2 tag bits (unread bits at the top, then a marker
@ bit), r3 offset of the last short or long match, r4 gamma number and
@ length, r5 byte, r6 2 after a match else 3, r7 the high part of a long
@ match's offset, then where a match copies from.

@ The next control bit into the carry, 2 cycles while the tag byte held has
@ bits left: the refill for the place is named after it.
        .macro  BIT name
        lsls    r2, #1
        beq     .Lrefill_\name
.Lback_\name:
        .endm

@ Takes the next tag byte (the shift has just carried the marker out, so
@ the carry is set and becomes the new marker) and goes back with its top
@ bit in the carry.
        .macro  REFILL name
.Lrefill_\name:
        ldrb    r2, [r0]
        adcs    r2, r2
        adds    r0, #1
        lsls    r2, #24
        b       .Lback_\name
        .endm

@ A gamma number into r4.
        .macro  GAMMA name
        movs    r4, #1
.Lgamma_\name:
        BIT     \name\()_value
        adcs    r4, r4
        BIT     \name\()_more
        bcs     .Lgamma_\name
        .endm

        .macro  GAMMA_REFILLS name
        REFILL  \name\()_value
        REFILL  \name\()_more
        .endm

        .global korvox_depack_thumb_fast
        .type korvox_depack_thumb_fast, %function
        .thumb_func
korvox_depack_thumb_fast:
        push    {r1, r4-r7, lr}         @ r1: the output's start, for the length
        movs    r2, #1
        lsls    r2, #31                 @ the marker alone: no bits held
        b       .Lliteral

@ Out of the way, but within reach of the branches to them.
        REFILL  head0
        REFILL  head1
        REFILL  head2

.Ldone:
        ldr     r2, [sp]
        subs    r0, r1, r2
        pop     {r1, r4-r7, pc}

.Lhead11:
        BIT     head2
        bcs     .Lnear                  @ 1 1 1
        ldrb    r5, [r0]                @ 1 1 0: offset and length in one byte
        adds    r0, #1
        lsrs    r3, r5, #1
        beq     .Ldone                  @ offset 0: the end marker
        movs    r6, #2
        subs    r7, r1, r3
        ldrb    r4, [r7]
        strb    r4, [r1]
        ldrb    r4, [r7, #1]
        strb    r4, [r1, #1]
        lsrs    r5, #1                  @ the length's bit, again
        bcs     .Lshort3
        adds    r1, #2
        b       .Lnext
.Lshort3:
        ldrb    r4, [r7, #2]
        strb    r4, [r1, #2]
        adds    r1, #3
        b       .Lnext

.Lliteral:                              @ also the stream's first byte
        ldrb    r5, [r0]
        adds    r0, #1
.Lput:
        strb    r5, [r1]
        adds    r1, #1
        movs    r6, #3
.Lnext:
        BIT     head0
        bcc     .Lliteral               @ 0
        BIT     head1
        bcs     .Lhead11
        GAMMA   high                    @ 1 0
        subs    r7, r4, r6              @ the high part; -1: a repeat match
        bmi     .Lrepeat
        ldrb    r3, [r0]
        adds    r0, #1
        lsls    r5, r7, #8
        adds    r3, r5
        cmp     r3, #128                @ below 128 the length gains 2,
        blo     .Lclose
.Llength:
        GAMMA   length
        cmp     r7, #5                  @ below 1,280 nothing
        blo     .Lcopy
        cmp     r7, #125                @ below 32,000 one
        bhs     .Lfar
        adds    r4, #1

@ Copies r4 bytes (2 or more) from r3 back, forward and byte by byte, so
@ that an offset below the length repeats: four bytes a turn, then the
@ two and the one that are left.
.Lcopy:
        movs    r6, #2
        subs    r7, r1, r3
        subs    r4, #4
        blo     .Lcopy_tail
.Lcopy_four:
        ldrb    r5, [r7]
        strb    r5, [r1]
        ldrb    r5, [r7, #1]
        strb    r5, [r1, #1]
        ldrb    r5, [r7, #2]
        strb    r5, [r1, #2]
        ldrb    r5, [r7, #3]
        strb    r5, [r1, #3]
        adds    r7, #4
        adds    r1, #4
        subs    r4, #4
        bhs     .Lcopy_four
.Lcopy_tail:                            @ r4: what is left, less 4
        lsls    r4, #31                 @ two more into the carry, one more into N
        bcc     .Lcopy_one
        ldrb    r5, [r7]
        strb    r5, [r1]
        ldrb    r5, [r7, #1]
        strb    r5, [r1, #1]
        bpl     .Lcopy_two
        ldrb    r5, [r7, #2]
        strb    r5, [r1, #2]
        adds    r1, #3
        b       .Lnext
.Lcopy_two:
        adds    r1, #2
        b       .Lnext
.Lcopy_one:
        bpl     .Lnext
        ldrb    r5, [r7]
        strb    r5, [r1]
        adds    r1, #1
        b       .Lnext

.Lclose:
        movs    r7, #125                @ as it does from 32,000 on
        b       .Llength
.Lfar:
        adds    r4, #2
        b       .Lcopy
.Lrepeat:
        movs    r7, #0                  @ the last offset, no length bias
        b       .Llength

@ A near byte: its four bits straight from the tag byte when it holds four
@ more after them (the marker is then lower), else one at a time.
.Lnear:
        lsls    r7, r2, #4
        beq     .Lnear_bits
        lsrs    r5, r2, #28
        mov     r2, r7                  @ keeps the flags: 0 writes 0x00
        beq     .Lput
.Lnear_back:
        negs    r5, r5
        ldrb    r5, [r1, r5]
        b       .Lput
.Lnear_bits:
        movs    r5, #1
        lsls    r5, #28                 @ carried out with the fourth bit
1:      BIT     near
        adcs    r5, r5
        bcc     1b
        bne     .Lnear_back
        b       .Lput
        REFILL  near
        GAMMA_REFILLS high
        GAMMA_REFILLS length
        .size korvox_depack_thumb_fast, . - korvox_depack_thumb_fast
