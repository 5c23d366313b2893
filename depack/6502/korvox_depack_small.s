; SPDX-License-Identifier: MIT
; korvox depacker for the 6502, small form: NMOS instructions only, no
; self-modifying code, so that it runs from ROM. ca65 syntax; assemble with
; ca65 and link with ld65 (segments CODE and ZEROPAGE).
;
; Call:    store the stream's address in kvx_src and the output's address in
;          kvx_dst (zero page, low byte first), then jsr kvx_depack, with the
;          decimal flag clear.
; Returns: kvx_dst one past the last byte written, kvx_src one past the end
;          marker's byte. A, X, Y and the flags are clobbered.
; Memory:  11 bytes of zero page (kvx_src, kvx_dst and seven of its own) and
;          6 bytes of stack below the return address; nothing else.
;
; It unpacks one whole stream forward and trusts it, as loaders do: a
; damaged stream can make it write anywhere or never end. Where the input
; may be damaged, the checked C decoder (depack/korvox_depack.c) is the one
; to use.
;
; Offsets and lengths are 16 bits, and so are the gamma numbers: every
; stream whose output fits in the 64 KiB address space unpacks. It unpacks
; in place too: with the stream ending a buffer of its unpacked length plus
; depack_measure's in_place_margin, and the output written from the buffer's
; start, no byte is written before it has been read.
;
; Size and speed, measured on sim65 with tests/cpu/6502's measuring tool
; (korvox_6502_measure), the call and return included:
;   234 bytes of code;
;   cycles per output byte: alice29.txt cut to 40,000 bytes 100.6 (the
;   stream of pack_buffer) and 98.2 (the optimal-parse mode); kppkn.gtb cut
;   to 40,000 bytes 64.2 and 62.4.
; The fast form (korvox_depack_fast.s) is 1.7 times as fast for 342 bytes
; more.

        .export kvx_depack
        .exportzp kvx_src, kvx_dst

        .segment "ZEROPAGE"
kvx_src: .res 2     ; the next packed byte
kvx_dst: .res 2     ; the next output byte
tag:     .res 1     ; control bits not yet read, then a marker bit
offset:  .res 2     ; the last short or long match's offset
count:   .res 2     ; a gamma number, then the bytes a match copies
from:    .res 2     ; where a match copies from

        .segment "CODE"

; Four bits of distance d, then the byte d back, or 0 for d = 0.
near:   lda #$10                ; shifts out after four bits
        sta count
near_bit:
        jsr get_bit
        rol count
        bcc near_bit
        lda #0
        sbc count               ; C = 1: 256 - d
        beq put
        tay                     ; the byte d back is 256 - d past a page back
        dec kvx_dst+1
        lda (kvx_dst),y
        inc kvx_dst+1
        ldy #0
        beq put                 ; always

; Y is 0 between tokens. X is 1 after a literal or near byte and 0 after a
; match: the one place that asks (the high part's bias) reads it, and the
; match copy leaves it 0 for free.
kvx_depack:
        ldy #0
        lda #$80                ; no control bits held
        sta tag
literal:
        jsr get_byte
put:    ldx #1
        sta (kvx_dst),y
        inc kvx_dst
        bne next
        inc kvx_dst+1
next:   jsr get_bit
        bcc literal             ; 0
        jsr get_bit
        bcc long_or_repeat      ; 1 0
        jsr get_bit
        bcs near                ; 1 1 1
        jsr get_byte            ; 1 1 0: short match or the end marker
        lsr a
        beq done
        sta offset
        sty offset+1
        lda #1                  ; length 2 + the byte's low bit
        adc #1
        sta count
        sty count+1

; Copies count bytes from offset back, forward one at a time, so that an
; offset below the length repeats the last offset bytes. X counts the bytes
; of a page, count+1 the pages begun.
copy:   lda kvx_dst
        sec
        sbc offset
        sta from
        lda kvx_dst+1
        sbc offset+1
        sta from+1
        ldx count
        beq copy_byte
        inc count+1
copy_byte:
        lda (from),y
        sta (kvx_dst),y
        iny
        bne copy_counted
        inc from+1
        inc kvx_dst+1
copy_counted:
        dex
        bne copy_byte
        dec count+1
        bne copy_byte
        tya
        clc
        adc kvx_dst
        sta kvx_dst
        bcc copied
        inc kvx_dst+1
copied: ldy #0
        beq next                ; always, with X = 0: after a match

; The gamma number G is the high part plus 3 after a byte, plus 2 after a
; match; G = 2 after a byte is a repeat match. With X = 1 after a byte,
; G - X - 1 is the high part plus 1, and 0 for a repeat match.
long_or_repeat:
        jsr gamma               ; leaves C = 0
        txa
        eor #$FF
        adc count               ; G - X - 1, low byte
        bne long
        ldx count+1             ; G >= 256 with a low byte of 0 or 1
        bne long
        jsr gamma               ; repeat match: the last offset
        bcc copy                ; always
long:   tax
        dex
        stx offset+1
        jsr get_byte
        sta offset
        jsr gamma
        ; The length is N plus 2, 0, 1 or 2 for offsets below 128, 1,280,
        ; 32,000 and beyond: all class edges but the first fall on the high
        ; byte (1,280 = $500, 32,000 = $7D00).
        ldx offset+1
        bne far
        lda offset
        bmi copy                ; 128-255: N
        bpl plus_two            ; always
far:    cpx #$05
        bcc copy                ; 256-1279: N
        cpx #$7D
        bcc plus_one            ; 1280-31999: N + 1
plus_two:
        inc count
        bne plus_one
        inc count+1
plus_one:
        inc count
        bne copy
        inc count+1
        bne copy                ; always: no length passes 65,535

done:   rts

; The next control bit in C. A new tag byte is taken when only the marker is
; left: the asl then shifts the marker out into C, and rol takes it in at
; the bottom as the new marker. Clobbers A when it takes a byte.
get_bit:
        asl tag
        bne have_bit
        jsr get_byte            ; keeps C
        rol a
        sta tag
have_bit:
        rts

get_byte:
        lda (kvx_src),y
        inc kvx_src
        bne got_byte
        inc kvx_src+1
got_byte:
        rts

; A gamma number in count (2 and more), C = 0 at the end.
gamma:  lda #1
        sta count
        sty count+1
gamma_bit:
        jsr get_bit
        rol count
        rol count+1
        jsr get_bit
        bcs gamma_bit
        rts
