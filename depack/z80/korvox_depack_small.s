; SPDX-License-Identifier: MIT
; korvox depacker for the Z80, small form. GNU as syntax (binutils-z80):
; assemble with z80-unknown-coff-as, link with z80-unknown-coff-ld. Only
; documented instructions, no self-modifying code and no memory of its own
; but the stack, so that it runs from ROM.
;
; Call:    HL = the stream, DE = where the output goes; call kvx_depack.
; Returns: HL one past the end marker's byte, DE one past the last byte
;          written. AF, BC, IX and AF' are clobbered; BC', DE', HL' and IY
;          are left alone.
; Memory:  SIZE_STACK bytes of stack below the return address; nothing else.
;
; It unpacks one whole stream forward and trusts it, as loaders do: a
; damaged stream can make it write anywhere or never end. Where the input
; may be damaged, the checked C decoder (depack/korvox_depack.c) is the one
; to use.
;
; Offsets, lengths and gamma numbers are 16 bits: every stream whose output
; fits in the 64 KiB address space unpacks. It unpacks in place too: with
; the stream ending a buffer of its unpacked length plus depack_measure's
; in_place_margin, and the output written from the buffer's start, no byte
; is written before it has been read.
;
; Size and speed, measured on z80ex with tests/cpu/z80's measuring tool
; (korvox_z80_measure), the call and return included:
;   SIZE_SPEED
;
; Registers while it runs: A holds the control bits not yet read with a
; marker bit below them (0x80: none left), HL the next packed byte, DE the
; next output byte, IX the last match's offset negated (so that one add
; gives where a match copies from), BC gamma numbers and lengths. Whether
; the last token was a match (which changes how a long match's high part
; is coded) is where the code stands: after_byte or after_match.

        .text
        .globl kvx_depack

one_one:
        call bit
        jr c,near
        ; 1 1 0: a short match's byte, or 0x00/0x01 for the end
        ex af,af'
        ld a,(hl)
        inc hl
        srl a
        ret z
        ld bc,2
        jr nc,short_2
        inc c
short_2:
        neg
        push hl
        ld h,0xff
        ld l,a
        ex (sp),hl
        pop ix
        ex af,af'
        jr copy

near:
        ; 1 1 1: four bits of distance d, shifted in until the bit set
        ; here comes out; then the byte d back, or 0x00 for d = 0
        ld c,0x10
near_bit:
        call bit
        rl c
        jr nc,near_bit
        ex af,af'
        ld a,c
        or a
        jr z,near_put
        push hl
        ld h,d
        ld l,e
        ld b,0
        sbc hl,bc
        ld a,(hl)
        pop hl
near_put:
        ld (de),a
        inc de
        ex af,af'
        jr after_byte

kvx_depack:
        ld a,0x80
        ldi                     ; the first byte is a literal without its bit
after_byte:
        call bit
        jr c,after_byte_1
literal:
        ldi
        jr after_byte
after_byte_1:
        call bit
        jr c,one_one
        ; 1 0 after a byte: gamma G, and G = 2 is the repeat match
        call gamma
        ex af,af'
        dec bc
        dec bc
        ld a,b
        or c
        jr z,repeat
        jr long_rank            ; C = G - 2

after_match:
        call bit
        jr nc,literal
        call bit
        jr c,one_one
        ; 1 0 after a match: the high part is coded one lower
        call gamma
        ex af,af'
        dec c                   ; C = G - 1
long_rank:
        ; The high part is one below C; it is below 256, so C alone tells it
        ; even where the gamma number passed 8 bits.
        ld b,c
        dec b
        ld c,(hl)
        inc hl
        ; The length's bias by offset class, into A: 1,280 and 32,000 are
        ; whole pages, so the high part alone tells those classes apart.
        ld a,b
        cp 5
        jr c,below_1280
        cp 125
        ld a,1
        jr c,biased
        inc a
        jr biased
below_1280:
        or a
        ld a,0
        jr nz,biased
        bit 7,c
        jr nz,biased
        ld a,2
biased:
        push hl
        ld hl,0
        or a
        sbc hl,bc
        push hl
        pop ix
        pop hl
        ex af,af'               ; the bias waits in A' while the length is read
        call gamma
        ex af,af'
        add a,c
        ld c,a
        jr nc,no_carry
        inc b
no_carry:
        ex af,af'
copy:
        ; BC bytes from IX back, forward one at a time (ldir), so that a
        ; length above the offset repeats the last offset bytes.
        push hl
        push ix
        pop hl
        add hl,de
        ldir
        pop hl
        jr after_match
repeat:
        ex af,af'
        call gamma
        jr copy

; A gamma number into BC: the bits after the leading 1, each followed by a
; continuation bit.
gamma:
        ld bc,1
gamma_bit:
        call bit
        rl c
        rl b
        call bit
        jr c,gamma_bit
        ret

; The next control bit into the carry; a new tag byte is taken when only
; the marker is left, and shifting it in with the carry set puts the next
; marker below its bits.
bit:
        add a,a
        ret nz
        ld a,(hl)
        inc hl
        adc a,a
        ret
