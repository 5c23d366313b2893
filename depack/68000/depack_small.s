| SPDX-License-Identifier: MIT
|
| korvox depacker for the plain 68000, small form, for GNU as
| (m68k-linux-gnu-as -m68000 --register-prefix-optional).
|
| Unpacks one whole stream, forward, from a source address to a destination
| address. Code only, position-independent and without self-modifying code,
| so it runs from ROM at any address, and it touches no memory but the
| stream, the output and 8 bytes of stack (two nested subroutine calls).
|
|   entry   kvx68k_depack_small, called with bsr/jsr
|   in      a0 = the stream's first byte, a1 = where the output starts
|   out     a1 = the end of the output (so a1 less the start is the length),
|           a0 = just past the end marker's byte
|   trashes d0, d1, d5, d6, d7, a2; no other register is touched
|
| Sizes: offsets and lengths are full 32-bit values, as the format allows;
| only byte accesses are made, so the stream and output may lie at any
| addresses, odd ones too.
|
| In place: the output may overwrite the stream when the stream ends the
| buffer and the buffer is the unpacked length plus the margin that
| depack_measure reports. Each token is read to its last bit before any of
| its bytes is written, and no byte is read twice, which is what the margin
| allows for.
|
| Trust: it trusts its input, as a loader does: a damaged or hostile stream
| can make it write anywhere and run on. The checked C decoder
| (depack/korvox_depack.c) stays the choice for streams from outside.
|
| Size and speed: 128 bytes of code; no data. Cycles per output byte, from
| the 68000's instruction timing tables (no wait states) applied to every
| instruction run on the emulator, for the stream of pack_buffer and (in
| brackets) of the optimal-parse mode: alice29.txt (text, 152,089 bytes)
| 162.3 (156.2), kppkn.gtb (binary, 184,320 bytes) 112.7 (108.3). That is
| 15.3 and 10.8 instructions per byte; the C decoder built with gcc -O2 for
| the 68000 takes 477.4 and 318.9 cycles on the same streams. The fast
| form (depack_fast.s) is 2.2 times as fast for 3 times the code.
| tests/cpu/68000 measures all of these (korvox_m68k_measure).
|
| How it goes: the control bits come from d7, a tag byte with a marker bit
| below its unread bits; adding d7 to itself shifts the next bit out into
| the carry (and X), and a result of zero means only the marker was left, so
| the next stream byte is taken and shifted in with the marker as its
| lowest bit. d5 is 3 after a literal or near byte and 2 after a match: the
| long match's high part is its gamma less that, and less than 0 means a
| repeat match. d6 holds the last match's offset.

        .text
        .globl  kvx68k_depack_small
kvx68k_depack_small:
        moveq   #-128,d7                | no tag bits held: the marker alone
literal:
        move.b  (a0)+,(a1)+             | the first byte, and every literal
after_byte:
        moveq   #3,d5
next:   bsr.s   bit
        bcc.s   literal                 | 0
        bsr.s   bit
        bcc.s   long                    | 1 0
        bsr.s   bit
        bcs.s   near                    | 1 1 1
        moveq   #0,d6                   | 1 1 0: short match, or the end
        move.b  (a0)+,d6
        lsr.b   #1,d6                   | the offset; the length's bit in X
        beq.s   done                    | offset 0: the end marker
        moveq   #0,d1                   | moveq leaves X alone
        addx.b  d1,d1
        bra.s   plus_two

| Four bits d, as 0000dddd in the low byte below a word's top byte of ones,
| so that its complement is -1 - d as a word. The byte at a1 is cleared
| first: with d = 0 that is the byte copied, the 0x00 the format asks for.
near:   moveq   #-16,d0                 | the ones end the loop after four bits
1:      bsr.s   bit
        addx.b  d0,d0
        bmi.s   1b
        not.b   d0
        clr.b   (a1)
        move.b  1(a1,d0.w),(a1)+
        bra.s   after_byte

repeat: bsr.s   gamma                   | the last offset, and a length
        bra.s   copy

long:   bsr.s   gamma
        sub.l   d5,d1                   | the high part
        bcs.s   repeat
        lsl.l   #8,d1
        move.b  (a0)+,d1
        move.l  d1,d6                   | the offset
        bsr.s   gamma
| The length is the gamma plus 2, 0, 1 or 2 by the offset's class. Below
| 32,000 the offset fits a word, so the two lower bounds are compared as
| words.
        cmpi.l  #32000,d6
        bcc.s   plus_two
        cmpi.w  #1280,d6
        bcc.s   plus_one
        cmpi.w  #128,d6
        bcc.s   copy
plus_two:
        addq.l  #1,d1
plus_one:
        addq.l  #1,d1
| Forward, a byte at a time: with an offset below the length the copy reads
| bytes it has just written, which repeats them as the format wants.
copy:   movea.l a1,a2
        suba.l  d6,a2
1:      move.b  (a2)+,(a1)+
        subq.l  #1,d1
        bne.s   1b
        moveq   #2,d5
        bra.s   next

| A gamma code into d1: the bits after the leading 1, each followed by a
| continuation bit.
gamma:  moveq   #1,d1
1:      bsr.s   bit
        addx.l  d1,d1
        bsr.s   bit
        bcs.s   1b
        rts

| The next control bit in the carry and in X.
bit:    add.b   d7,d7
        bne.s   done
        move.b  (a0)+,d7                | a new tag byte, taken when its first bit is needed
        addx.b  d7,d7                   | X is 1 here: it becomes the marker
done:   rts
