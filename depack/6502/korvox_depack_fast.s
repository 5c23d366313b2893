; SPDX-License-Identifier: MIT
; korvox depacker for the 6502, fast form: NMOS instructions only, and no
; self-modifying code, so that it too runs from ROM. ca65 syntax; assemble
; with ca65 and link with ld65 (segments CODE and ZEROPAGE).
;
; Call:    store the stream's address in kvx_src and the output's address in
;          kvx_dst (zero page, low byte first), then jsr kvx_depack, with the
;          decimal flag clear.
; Returns: kvx_dst one past the last byte written, kvx_src one past the end
;          marker's byte. A, X, Y and the flags are clobbered.
; Memory:  12 bytes of zero page (kvx_src, kvx_dst and eight of its own) and
;          2 bytes of stack below the return address; nothing else.
;
; It unpacks one whole stream forward and trusts it, as loaders do: a
; damaged stream can make it write anywhere or never end. Where the input
; may be damaged, the checked C decoder (depack/korvox_depack.c) is the one
; to use. Offsets and lengths are 16 bits, and so are the gamma numbers:
; every stream whose output fits in the 64 KiB address space unpacks. It
; unpacks in place as the small form does (the stream ending a buffer of
; its unpacked length plus depack_measure's in_place_margin).
;
; Where its speed comes from, beside the small form: the control bits stay
; in A and are tested in line, without a call; Y is the output's place in
; its page, so that a byte written or copied costs one iny; the tag byte is
; taken in line in the gamma loops; the first bit of each gamma number is
; told by a branch, so that the commonest numbers need no count; and the
; length's bias by offset class is copied byte by byte rather than added.
; A self-modifying copy loop, the source an absolute operand patched for
; each match, was tried and left out: 28 bytes longer, a little slower on
; the text below and 1% faster on the binary input, and no longer ROM-able.
;
; Size and speed, measured on sim65 with tests/cpu/6502's measuring tool
; (korvox_6502_measure), the call and return included:
;   576 bytes of code;
;   cycles per output byte: alice29.txt cut to 40,000 bytes 57.8 (the
;   stream of pack_buffer) and 56.9 (the optimal-parse mode); kppkn.gtb cut
;   to 40,000 bytes 40.6 and 39.8.

        .export kvx_depack
        .exportzp kvx_src, kvx_dst

        .segment "ZEROPAGE"
kvx_src: .res 2     ; the next packed byte
kvx_dst: .res 2     ; while running: the output's page, low byte 0 (Y is the rest)
tag:     .res 1     ; the control bits, while A holds a byte
value:   .res 1     ; a gamma number's low byte; a near byte's distance
pages:   .res 1     ; the whole pages a long match copies; 0 between matches
class:   .res 1     ; a long match's length bias: $80 for 2, $40 for 1, 0
from:    .res 2     ; the output's page less the offset (Y is the rest)
back:    .res 2     ; the last short or long match's offset, negated

        .segment "CODE"

; The control bits are read from A: asl shifts the next one into C. The
; marker bit below them shifts out last, so A = 0 after the shift means
; there was none left, and the next stream byte is taken; and a 0 shifted
; out can never be the marker, so a branch on a 0 needs no check.

; The next tag byte, its first bit into C; the marker the asl shifted out
; comes in at the bottom. X = 0.
.macro  take_tag
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       rol a
.endmacro

; The next bit in C.
.macro  get_bit
        .local  have
        asl a
        bne have
        jsr next_tag
have:
.endmacro

; The same, the tag byte taken in line.
.macro  get_bit_inline
        .local  have
        asl a
        bne have
        take_tag
have:
.endmacro

; Goes to `zero` on a 0, on past it on a 1.
.macro  on_zero zero
        .local  one
        asl a
        bcc zero
        bne one
        jsr next_tag
        bcc zero
one:
.endmacro

; Goes to `one` on a 1, on past it on a 0.
.macro  on_one one
        .local  zero
        asl a
        bcc zero
        bne one
        jsr next_tag
        bcs one
zero:
.endmacro

; While it runs, A holds the control bits, Y is the output's place in its
; page (kvx_dst the page), and X is 0, so that (kvx_src,x) reads the stream,
; but while a match is copied, when it counts the bytes.
kvx_depack:
        ldx #0
        stx pages
        ldy kvx_dst             ; Y: the output's place in its page
        stx kvx_dst
        lda #$80                ; no control bits held; the first byte is
                                ; a literal without its bit
literal:
        sta tag
        lda (kvx_src,x)
        inc kvx_src
        bne put
        inc kvx_src+1
put:    sta (kvx_dst),y
        iny
        bne :+
        inc kvx_dst+1
:       lda tag

; A token after a literal or near byte.
next_b: on_zero literal         ; 0
        on_zero long_b          ; 1 0
        on_one near             ; 1 1 1
                                ; 1 1 0: short match or the end marker
short:  sta tag
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       lsr a
        beq done
        ldx #2
        bcc :+
        inx
        clc
:       eor #$FF
        adc #1                  ; 256 - offset
        sta back
        sta from
        lda #$FF
        sta back+1
        adc kvx_dst+1           ; C = 0: the page before
        sta from+1
        jmp copy

done:   sty kvx_dst
        rts

near:   ldx #$10                ; shifts out after four bits
        stx value
        ldx #0
near_bit:
        get_bit
        rol value
        bcc near_bit
        sta tag
        txa
        sec
        sbc value               ; 256 - d, or 0 for d = 0
        beq near_zero
        sta from
        lda kvx_dst+1
        sbc #0                  ; C = 0: the page before
        sta from+1
        lda (from),y
near_zero:
        jmp put

; 1 0 after a byte: G = the high part + 3, and G = 2 a repeat match. The
; first bit of G is told by a branch, so that a short G needs no count.
long_b: get_bit
        bcs long_b1
        on_zero repeat          ; G = 2
        ldx #2                  ; G = 4 or more
        bne long_b_more         ; always
long_b1:
        on_zero to_high_0       ; G = 3
        ldx #3
long_b_more:
        stx value
        ldx #0
long_b_bit:
        get_bit_inline
        rol value               ; G >= 256 wraps: only G - 3 mod 256 is needed
        asl a
        bcc long_b_end
        bne long_b_bit
        take_tag
        bcs long_b_bit
long_b_end:
        sta tag
        lda value
        sbc #2                  ; C = 0: G - 3
        jmp long

to_high_0:
        jmp high_0

repeat: sta tag
        lda #0
        sta class
        lda back
        sta from
        jmp long_tail

copy_page:
        inc from+1
        inc kvx_dst+1
        bne copy_next           ; always
copy_more:
        dec pages
        jmp copy

; Copies the bias's bytes, then X bytes (0: 256) and pages times 256 more.
copy_biased:
        bit class
        bmi copy_2
        bvs copy_1
        bvc copy                ; always
copy_2: lda (from),y
        sta (kvx_dst),y
        iny
        bne copy_1
        inc from+1
        inc kvx_dst+1
copy_1: lda (from),y
        sta (kvx_dst),y
        iny
        bne copy
        inc from+1
        inc kvx_dst+1
copy:   lda (from),y
        sta (kvx_dst),y
        iny
        beq copy_page
copy_next:
        dex
        bne copy
        lda pages
        bne copy_more
        lda tag

; A token after a match: its kinds are far, but for the long match.
next_m: asl a
        bcc to_literal
        bne :+
        jsr next_tag
        bcc to_literal
:       on_zero long_m
        asl a
        bcc to_short
        bne to_near
        jsr next_tag
        bcs to_near
to_short:
        jmp short
to_near:
        jmp near
to_literal:
        jmp literal

; 1 0 after a match: G = the high part + 2.
; A high part of 0: the offset is the low byte L, the length N + 2 below
; 128 and N from 128.
high_0: sta tag
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       eor #$FF
        clc
        adc #1                  ; -L, never 0 here
        sta back
        sta from
        cmp #129                ; C = 1: L below 128
        lda #0
        ror a
        sta class
        lda #$FF
        sta back+1
        bne long_tail           ; always

long_m: get_bit
        bcs long_m1
        on_zero high_0          ; G = 2
        ldx #2
        bne long_m_more         ; always
long_m1:
        ldx #3
        stx value
        ldx #0
        on_zero long_m_end      ; G = 3
        bcs long_m_bit          ; always
long_m_more:
        stx value
        ldx #0
long_m_bit:
        get_bit_inline
        rol value
        asl a
        bcc long_m_end
        bne long_m_bit
        take_tag
        bcs long_m_bit
long_m_end:
        sta tag
        lda value
        sbc #1                  ; C = 0: G - 2

; The high part H in A, 1 to 255, then the low byte L: the offset's
; negation is ~H * 256 + ~L + 1. The length's bias by the offset's class:
; 0 for H 1-4 (1,279 and below), 1 for H 5-124 (below 32,000), 2 beyond;
; ~H compares the other way round.
long:   eor #$FF
        sta back+1
        cmp #256 - 5
        bcs long_0
        cmp #256 - 125
        lda #$40
        bcs long_class
        lda #$80
        bne long_class          ; always
long_0: lda #0
long_class:
        sta class
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       eor #$FF
        clc
        adc #1
        sta back
        sta from
        bcc long_tail
        inc back+1              ; L = 0
long_tail:
        lda back+1
        clc
        adc kvx_dst+1
        sta from+1
        lda tag

; The length's gamma number N, then the copy: the bias's bytes one by one,
; then N in X and pages.
length: inx                     ; X = 0: N starts at 1
        stx value
        dex
length_bit:
        get_bit_inline
        rol value
        bcs length_long
        asl a
        bcc length_end
        bne length_bit
        take_tag
        bcs length_bit
length_end:
        sta tag
        ldx value
        jmp copy_biased

length_long:                    ; N >= 256
        inc pages
length_long_bit:
        get_bit
        bcc length_long_end
        get_bit
        rol value
        rol pages
        bcc length_long_bit     ; always: N < 65,536
length_long_end:
        sta tag
        ldx value
        bne :+
        dec pages               ; X = 0 copies a whole page
:       jmp copy_biased

next_tag:
        take_tag
        rts
