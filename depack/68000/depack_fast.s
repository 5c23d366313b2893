| SPDX-License-Identifier: MIT
|
| korvox depacker for the plain 68000, fast form, for GNU as
| (m68k-linux-gnu-as -m68000 --register-prefix-optional).
|
| The same calling convention, guarantees and trust as the small form
| (depack_small.s), for more code: the bit reader and the gamma codes
| inline, one token dispatch for after a literal or near byte and one for
| after a match, so that no flag is kept, and matches of up to 17 bytes
| copied by a jump into an unrolled run of moves.
|
|   entry   kvx68k_depack_fast, called with bsr/jsr
|   in      a0 = the stream's first byte, a1 = where the output starts
|   out     a1 = the end of the output, a0 = just past the end marker's byte
|   trashes d0-d4, d6, d7, a2, a3; no other register is touched
|
| No memory but the stream and the output is touched, not even the stack:
| it runs from ROM at any address (code only, position-independent, no
| self-modifying code). Offsets and lengths are full 32-bit values; only
| byte accesses are made, so any alignment will do. In place it needs no
| more than the margin that depack_measure reports: each token is read to
| its last bit before its first byte is written.
|
| Trust: it trusts its input, as a loader does; the checked C decoder
| (depack/korvox_depack.c) stays the choice for streams from outside.
|
| Size and speed: 388 bytes of code; no data. Cycles per output byte, from
| the 68000's instruction timing tables (no wait states) applied to every
| instruction run on the emulator, for the stream of pack_buffer and (in
| brackets) of the optimal-parse mode: alice29.txt (text) 72.7 (70.0),
| kppkn.gtb (binary) 53.3 (51.2); 9.3 and 6.5 instructions per byte. The
| C decoder built with gcc -O2 for the 68000 takes 477.4 and 318.9 cycles
| on the same streams, the small form 162.3 and 112.7. Unrolling 16 more
| moves (32 bytes) would gain 1.1 cycles per byte on the text and 2.0 on
| the binary, and 16 more after that next to nothing. tests/cpu/68000
| measures all of these (korvox_m68k_measure).

UNROLLED = 15                           | the longest gamma length copied unrolled

| The next control bit into the carry and X; a new tag byte is taken when
| only the marker is left.
        .macro  BIT
        add.b   d7,d7
        bne.s   .Lheld\@
        move.b  (a0)+,d7
        addx.b  d7,d7
.Lheld\@:
        .endm

| A gamma code into reg. The continuation bit's test comes first: a 0 bit
| never needs a new tag byte (the marker alone shifts out a 1), so the
| common ends cost one branch.
        .macro  GAMMA reg
        moveq   #1,\reg
.Lvalue\@:
        BIT
        addx.l  \reg,\reg
        add.b   d7,d7
        bcc.s   .Ldone\@
        bne.s   .Lvalue\@
        move.b  (a0)+,d7
        addx.b  d7,d7
        bcs.s   .Lvalue\@
.Ldone\@:
        .endm

| One token's first three control bits, for after a literal or near byte
| (to_long is long_after_byte) or after a match (long_after_match). The same
| test first as in GAMMA: 0 bits branch out at once, 1 bits go on.
        .macro  DISPATCH to_long
        add.b   d7,d7
        jcc     literal
        bne.s   .L1\@
        move.b  (a0)+,d7
        addx.b  d7,d7
        jcc     literal
.L1\@:  add.b   d7,d7
        jcc     \to_long
        bne.s   .L11\@
        move.b  (a0)+,d7
        addx.b  d7,d7
        jcc     \to_long
.L11\@: add.b   d7,d7
        jcc     short
        jne     near
        move.b  (a0)+,d7
        addx.b  d7,d7
        jcs     near
        jra     short
        .endm

        .text
        .globl  kvx68k_depack_fast
kvx68k_depack_fast:
        moveq   #-128,d7                | no tag bits held: the marker alone
        moveq   #5,d2                   | class bounds of a long match's high part
        moveq   #125,d3
        moveq   #UNROLLED,d4
        move.b  (a0)+,(a1)+
        jra     after_byte

| 1 0 after a literal or near byte: a gamma of 2 is a repeat match, more is
| a long match with the high part 3 less.
long_after_byte:
        GAMMA   d0
        subq.l  #3,d0
        jcs     repeat
        jne     classes
| High part 0: the low byte tells offsets below 128 (length 2 more than the
| gamma) from those up to 255 (the gamma itself).
high_zero:
        move.b  (a0)+,d0
        bmi.s   1f
        lea     copied-4(pc),a3
        bra.s   offset
1:      lea     copied(pc),a3
        bra.s   offset
| 1 0 after a match: always a long match, the high part 2 less.
long_after_match:
        GAMMA   d0
        subq.l  #2,d0
        beq.s   high_zero
| The offset class from the high part h: offsets from 1,280 (h = 5) up add
| 1 to the length, from 32,000 (h = 125) up 2. a3 is where the copy's last
| moves start for those extra bytes.
classes:
        cmp.l   d2,d0
        bcs.s   class_plain
        cmp.l   d3,d0
        bcc.s   class_far
        lea     copied-2(pc),a3
        lsl.w   #8,d0                   | h < 125: a word holds the offset
        move.b  (a0)+,d0
offset: move.l  d0,d6
        movea.l a1,a2
        suba.l  d0,a2
| The length's gamma, and the copy: up to UNROLLED by a jump that many moves
| before a3, the rest by a loop and then a jump to a3.
length: GAMMA   d1
        cmp.l   d4,d1
        bhi.s   long_copy
        add.w   d1,d1
        neg.w   d1
        jmp     0(a3,d1.w)
class_plain:
        lea     copied(pc),a3
        lsl.w   #8,d0
        move.b  (a0)+,d0
        bra.s   offset
class_far:
        lea     copied-4(pc),a3
        lsl.l   #8,d0
        move.b  (a0)+,d0
        bra.s   offset
repeat: move.l  d6,d0
        lea     copied(pc),a3
        bra.s   offset
| dbra counts the low word; the high word is counted down below it.
long_copy:
        subq.l  #1,d1
1:      move.b  (a2)+,(a1)+
        dbra    d1,1b
        subi.l  #0x10000,d1
        bcc.s   1b
        jmp     (a3)
done:   rts

| 1 1 0: a short match, or the end marker.
short:  moveq   #0,d6
        move.b  (a0)+,d6
        lsr.b   #1,d6                   | the offset; the length's bit in the carry
        beq.s   done
        movea.l a1,a2
        suba.l  d6,a2
        bcs.s   copied-6
        bra.s   copied-4
| Every match ends with its last moves here, and goes on to the next token.
        .rept   UNROLLED+2
        move.b  (a2)+,(a1)+
        .endr
copied:
        DISPATCH long_after_match
literal:
        move.b  (a0)+,(a1)+
after_byte:
        DISPATCH long_after_byte

| Four bits d: 0x00 when d = 0, else the byte d back.
near:   moveq   #-16,d0                 | the ones shift out of the low byte
        BIT
        addx.b  d0,d0
        BIT
        addx.b  d0,d0
        BIT
        addx.b  d0,d0
        BIT
        addx.b  d0,d0
        neg.b   d0                      | -d as a word, the top byte being ones
        beq.s   1f
        move.b  0(a1,d0.w),(a1)+
        jra     after_byte
1:      move.b  d0,(a1)+
        jra     after_byte
