; SPDX-License-Identifier: MIT
; korvox depacker for the 6502, fast form. ca65 syntax, NMOS instructions.
;
; Call:    kvx_src = the stream's address, kvx_dst = the output's address
;          (zero page, low byte first), then jsr kvx_depack.
; Returns: kvx_dst one past the last byte written, kvx_src one past the end
;          marker's byte. A, X, Y and the flags are clobbered.

        .export kvx_depack
        .exportzp kvx_src, kvx_dst

        .segment "ZEROPAGE"
kvx_src: .res 2     ; the next packed byte
kvx_dst: .res 2     ; while running: the output's page, low byte 0 (Y is the rest)
tag:     .res 1     ; the control bits while A is wanted for a byte
value:   .res 1     ; a gamma number's low byte; a near byte's distance
pages:   .res 1     ; a match's length, high byte; 0 between matches
high:    .res 1     ; a long match's high part
from:    .res 2     ; the output's page less the offset (Y is the rest)
back:    .res 2     ; the last short or long match's offset, negated

        .segment "CODE"

; The next control bit in C, the tag byte held in A; X = 0.
.macro  get_bit
        .local  have
        asl a
        bne have
        jsr refill
have:
.endmacro

kvx_depack:
        ldx #0
        stx pages
        ldy kvx_dst
        stx kvx_dst
        lda (kvx_src,x)         ; the first byte, as it is
        sta (kvx_dst),y
        inc kvx_src
        bne :+
        inc kvx_src+1
:       iny
        bne :+
        inc kvx_dst+1
:       lda #$80                ; no control bits held

; After a literal or near byte.
next_b: get_bit
        bcc literal
        get_bit
        bcc long_b
        get_bit
        bcs near
        jmp short

literal:
        sta tag
        lda (kvx_src,x)
        sta (kvx_dst),y
        inc kvx_src
        bne :+
        inc kvx_src+1
:       iny
        bne :+
        inc kvx_dst+1
:       lda tag
        jmp next_b

near:   stx value
        get_bit
        rol value
        get_bit
        rol value
        get_bit
        rol value
        get_bit
        rol value
        sta tag
        txa
        sec
        sbc value               ; 256 - d, or 0 for d = 0
        beq near_put
        sta from
        lda kvx_dst+1
        sbc #0
        sta from+1
        lda (from),y
near_put:
        sta (kvx_dst),y
        iny
        bne :+
        inc kvx_dst+1
:       lda tag
        jmp next_b

; 1 0 after a byte: G = the high part + 3; G = 2 is a repeat match.
long_b: get_bit
        bcs long_b1
        get_bit
        bcc repeat              ; G = 2
        inx                     ; G >= 4
        inx
        stx value
        ldx #0
        beq long_b_gamma
long_b1:
        get_bit
        bcc long_h0             ; G = 3
        inx
        inx
        inx
        stx value
        ldx #0
long_b_gamma:
        get_bit
        rol value
        get_bit
        bcs long_b_gamma
        sta tag
        lda value
        sbc #2                  ; C = 0: G - 3
        jmp long_h

repeat: sta tag
        jmp length

; 1 0 after a match: G = the high part + 2.
long_m: get_bit
        bcs long_m1
        get_bit
        bcc long_h0             ; G = 2
        inx
        inx
        stx value
        ldx #0
        beq long_m_gamma
long_m1:
        inx
        inx
        inx
        stx value
        ldx #0
        get_bit
        bcc long_m_done
long_m_gamma:
        get_bit
        rol value
        get_bit
        bcs long_m_gamma
long_m_done:
        sta tag
        lda value
        sbc #1                  ; C = 0: G - 2
        jmp long_h

; A high part of 0: the offset is the low byte, its class that of 128.
long_h0:
        sta tag
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       stx high                ; bias 0 from 128 on
        eor #$FF
        bpl :+
        ldx #2                  ; 2 below 128
        stx high
        ldx #0
:       clc
        adc #1                  ; -low (never 0 here)
        sta back
        lda #$FF
        sta back+1
        jmp length_biased

long_h: sta high
        lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       eor #$FF
        sec
        adc #0
        sta back
        lda high
        eor #$FF
        adc #0
        sta back+1
        lda high
        cmp #$05
        bcc long_h_mid
        cmp #$7D
        lda #1
        bcc set_class
        lda #2
        bne set_class
long_h_mid:
        lda #0
set_class:
        sta high                ; now the length's bias
        jmp length_biased

length: lda #0
        sta high
length_biased:
        ; N
        lda #1
        sta value
        lda tag
length_bit:
        get_bit
        rol value
        bcs length_long
        get_bit
        bcs length_bit
        sta tag
        lda value
        clc
        adc high
        tax
        bcc length_set
        beq length_set          ; 256: X = 0 is a whole page
        inc pages
        bne length_set
length_long:                    ; N >= 256
        inc pages
length_long_bit:
        get_bit
        bcc length_long_done
        get_bit
        rol value
        rol pages
        jmp length_long_bit
length_long_done:
        sta tag
        lda value
        clc
        adc high
        tax
        bcc :+
        inc pages
:       txa
        bne length_set
        dec pages               ; X = 0 is a whole page
length_set:
        lda back
        sta from
        lda back+1
        clc
        adc kvx_dst+1
        sta from+1
        jmp copy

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

; Copies X bytes (0: 256), then pages times 256 more.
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
        jmp next_m
copy_page:
        inc from+1
        inc kvx_dst+1
        bne copy_next           ; always
copy_more:
        dec pages
        jmp copy

; After a match.
next_m: get_bit
        bcs :+
        jmp literal
:       get_bit
        bcs :+
        jmp long_m
:       get_bit
        bcs :+
        jmp short
:       jmp near

done:   sty kvx_dst
        rts

; Takes the next tag byte: the asl before shifted the marker into C, which
; goes in at the bottom as the new marker.
refill: lda (kvx_src,x)
        inc kvx_src
        bne :+
        inc kvx_src+1
:       rol a
        rts
