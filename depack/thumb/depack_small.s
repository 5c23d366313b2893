@ SPDX-License-Identifier: MIT
@ korvox depacker for ARMv6-M (Cortex-M0, M0+, M1; it runs unchanged on
@ every later M-profile core): the small form, built for size.
@
@   uint32_t korvox_depack_thumb_small(const uint8_t* source, uint8_t* destination);
@
@ Calling convention: the AAPCS, so C calls it through the prototype above
@ (korvox_depack_thumb.h). r0 = the stream, r1 = where the output goes;
@ returns in r0 the unpacked length. r1-r3 and r12 are clobbered, r4-r7 are
@ saved and restored, r8-r11 are not touched, flags are not kept.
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
@ overwritten.
@
@ What it trusts: the stream, wholly, as a loader does. It takes no source
@ length and no capacity; a damaged or hostile stream can make it read and
@ write anywhere and never stop. Where the input can come from anyone, use
@ the checked C decoder (depack_buffer in korvox_depack.c) instead.
@
@ Size: 156 bytes of code. Speed on an emulated Cortex-M0 with its published
@ cycle counts (tests/cpu/thumb: korvox_thumb_measure), in cycles per
@ output byte: 32.7 on alice29.txt and 23.4 on kppkn.gtb as pack_buffer
@ packs them, 31.4 and 22.6 in the optimal-parse mode's streams; the C
@ decoder built for the same CPU at -O2 takes 71.7 and 49.9.
@
@ How it is built: the control bits are read through one routine, called by
@ BLX through r12 (2 bytes a call where BL takes 4). The tag byte sits in r2
@ at the top with a marker bit after its unread bits; when a shift leaves
@ only zeros, the marker has gone out and the next byte is the new tag byte.
@ Whether the last token was a match is kept as the number (2 or 3) that
@ takes the gamma number after "1 0" to the offset's high part, so that a
@ negative high part is the repeat match.

        .syntax unified
        .cpu cortex-m0
        .thumb
        .text

@ r0 source, r1 output, r2 tag bits, r3 offset of the last short or long
@ match, r4 gamma number and length, r5 byte, r6 2 after a match else 3,
@ r7 high part of a long match's offset, r12 the bit reader's address.
        .balign 4
        .global korvox_depack_thumb_small
        .type korvox_depack_thumb_small, %function
        .thumb_func
korvox_depack_thumb_small:
        push    {r1, r4-r7, lr}         @ r1: the output's start, for the length
        adr     r5, .Lbit
        adds    r5, #1                  @ a Thumb address
        mov     ip, r5
        lsls    r2, r5, #31             @ the marker alone: no bits held
.Lliteral:                              @ also the stream's first byte
        ldrb    r5, [r0]
        adds    r0, #1
.Lput:
        strb    r5, [r1]
        adds    r1, #1
        movs    r6, #3
.Lnext:
        blx     ip
        bcc     .Lliteral               @ 0
        blx     ip
        bcc     .Llong                  @ 1 0
        blx     ip
        bcs     .Lnear                  @ 1 1 1
        ldrb    r5, [r0]                @ 1 1 0: offset and length in one byte
        adds    r0, #1
        lsrs    r3, r5, #1
        beq     .Ldone                  @ offset 0: the end marker
        movs    r4, #1                  @ keeps the carry: the length's bit
        adcs    r4, r4
        b       .Lcopy

.Lnear:                                 @ four bits of distance
        movs    r5, #1
        lsls    r5, #28                 @ carried out with the fourth bit
1:      blx     ip
        adcs    r5, r5
        bcc     1b
        beq     .Lput                   @ distance 0 writes 0x00
        negs    r5, r5
        ldrb    r5, [r1, r5]
        b       .Lput

.Llong:
        bl      .Lgamma
        subs    r7, r4, r6              @ the high part, -1 for a repeat match
        bmi     .Lrepeat
        ldrb    r3, [r0]
        adds    r0, #1
        lsls    r4, r7, #8
        adds    r3, r4
        cmp     r3, #128                @ below 128 the length gains 2,
        bhs     .Llength
        movs    r7, #125                @ as it does from 32,000 on
.Lrepeat:                               @ r7 = -1: no length bias
.Llength:
        bl      .Lgamma
        cmp     r7, #5                  @ signed: below 1,280 (or a repeat)
        blt     .Lcopy
        adds    r4, #1
        cmp     r7, #125                @ below 32,000
        blt     .Lcopy
        adds    r4, #1
.Lcopy:                                 @ forward, byte by byte: an overlap repeats
        adds    r1, r4                  @ the match's end, and a count up to it
        subs    r5, r1, r3
        negs    r4, r4
1:      ldrb    r7, [r5, r4]
        strb    r7, [r1, r4]
        adds    r4, #1
        bne     1b
        movs    r6, #2
        b       .Lnext

.Ldone:
        ldr     r2, [sp]
        subs    r0, r1, r2
        pop     {r1, r4-r7, pc}

@ A gamma number into r4; r5 keeps the return address.
.Lgamma:
        mov     r5, lr
        movs    r4, #1
1:      blx     ip
        adcs    r4, r4
        blx     ip
        bcs     1b
        bx      r5

@ The next control bit into the carry. Clobbers only r2 (and r0 when it
@ takes a tag byte): the marker's carry out sets the new marker.
.Lbit:                                  @ word-aligned, for adr
        .if (. - korvox_depack_thumb_small) % 4
        .error "the bit reader must start on a word for adr"
        .endif
        lsls    r2, #1
        beq     1f
        bx      lr
1:      ldrb    r2, [r0]
        adcs    r2, r2                  @ the byte, then the marker
        adds    r0, #1
        lsls    r2, #24                 @ its top bit into the carry
        bx      lr
        .size korvox_depack_thumb_small, . - korvox_depack_thumb_small
