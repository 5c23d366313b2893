; SPDX-License-Identifier: MIT
; korvox depacker for the Z80, fast form: the small form's decoding with
; every control bit read in line, the bits that choose a token branched on
; straight from the shift, the gamma numbers read in line and short matches
; copied without a loop. GNU as syntax (binutils-z80): assemble with
; z80-unknown-coff-as, link with z80-unknown-coff-ld. Only documented
; instructions, no self-modifying code and no memory of its own but the
; stack, so that it runs from ROM.
;
; Call:    HL = the stream, DE = where the output goes; call kvx_depack.
; Returns: HL one past the end marker's byte, DE one past the last byte
;          written. AF, BC, IX and AF' are clobbered; BC', DE', HL' and IY
;          are left alone.
; Memory:  4 bytes of stack below the return address; nothing else.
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
;   328 bytes of code;
;   T-states per output byte: alice29.txt cut to 40,000 bytes 102.5 (the
;   stream of pack_buffer) and 100.5 (the optimal-parse mode); kppkn.gtb
;   cut to 40,000 bytes 65.0 and 62.9.
; That is 1.5 times as fast as the small form (korvox_depack_small.s), for
; 183 bytes more. A literal costs 32 T-states with its control bit, where
; the small form's call to its bit reader alone costs as much; a gamma
; number's pair of bits costs 48, against the small form's 92.
;
; Registers while it runs: A holds the control bits not yet read with a
; marker bit below them (0x80: none left), HL the next packed byte, DE the
; next output byte, IX the last short or long match's offset negated (so
; that one add gives where a match copies from), BC gamma numbers and
; lengths. Whether the last token was a match (which changes how a long
; match's high part is coded) is where the code stands: after_byte or
; after_match.

; The next control bit into the carry. When only the marker is left, the
; shift leaves zero with the carry set, and shifting the new tag byte in
; with that carry puts the next marker below its bits.
        .macro GET_BIT
        add a,a
        jr nz,.Lbit\@
        ld a,(hl)
        inc hl
        rla
.Lbit\@:
        .endm

; A gamma number into BC: the bits after the leading 1, each followed by a
; continuation bit. Each bit is branched on from the shift: a shift that
; leaves zero (the marker) goes out of line for the next tag byte, whose
; top bit is then the bit.
        .macro GAMMA
        ld bc,1
.Lgamma\@:
        add a,a
        jr z,.Lreload_data\@
.Ldata\@:
        rl c
        rl b
        add a,a
        jr nc,.Ldone\@
        jp nz,.Lgamma\@
        ld a,(hl)
        inc hl
        rla
        jr c,.Lgamma\@
        jr .Ldone\@
.Lreload_data\@:
        ld a,(hl)
        inc hl
        rla
        jr .Ldata\@
.Ldone\@:
        .endm

        .text
        .globl kvx_depack

; A new tag byte for the first or second bit of a token.
after_byte_reload:
        ld a,(hl)
        inc hl
        rla
        jr nc,literal
        jp after_byte_1
after_byte_reload_2:
        ld a,(hl)
        inc hl
        rla
        jp after_byte_1x
after_match_reload:
        ld a,(hl)
        inc hl
        rla
        jp nc,literal
        jp after_match_1
after_match_reload_2:
        ld a,(hl)
        inc hl
        rla
        jp after_match_1x

kvx_depack:
        ld a,0x80               ; the first byte is a literal without its bit
literal:
        ldi
after_byte:
        add a,a
        jr nc,literal
        jr z,after_byte_reload
after_byte_1:
        add a,a
        jr z,after_byte_reload_2
after_byte_1x:
        jp c,one_one
        ; 1 0 after a byte: gamma G, and G = 2 is the repeat match. G - 2 is
        ; at most 256, so only with C = 0 does B tell.
        GAMMA
        dec c
        dec c
        jr nz,long_rank
        inc b
        dec b
        jr nz,long_rank
repeat:
        GAMMA
        ; BC bytes from IX back, forward one at a time (ldir), so that a
        ; length above the offset repeats the last offset bytes.
        push ix
        ex (sp),hl
        add hl,de
        ldir
        pop hl
after_match:
        add a,a
        jr nc,literal
        jr z,after_match_reload
after_match_1:
        add a,a
        jr z,after_match_reload_2
after_match_1x:
        jr c,one_one
        ; 1 0 after a match: no repeat can follow, the high part is coded
        ; one lower
        GAMMA
        dec c
long_rank:
        ; C is one above the high part, which is below 256: C alone tells
        ; it even where the gamma number passed 8 bits.
        ld b,c
        dec b
        ld c,(hl)
        inc hl
        push bc
        GAMMA
        ; The offset on the stack, N in BC: the length is N plus the bias
        ; of the offset's class. 1,280 and 32,000 are whole pages, so the
        ; high part alone tells those classes apart.
        ex (sp),hl
        ex af,af'
        ld a,h
        cp 5
        jr c,below_1280
        cp 125
        jr nc,bias_2
        inc bc
        jr biased
below_1280:
        or a
        jr nz,biased
        bit 7,l
        jr nz,biased
bias_2:
        inc bc
        inc bc
biased:
        xor a
        sub l
        ld l,a
        sbc a,a
        sub h
        ld h,a
        ex af,af'
        push hl
        pop ix
        add hl,de
        ldir
        pop hl
        jp after_match

one_one:
        GET_BIT
        jr c,near
        ; 1 1 0: a short match's byte, or 0x00/0x01 for the end; the low
        ; bit picks a length of 2 or 3, each copied in line.
        ld c,(hl)
        inc hl
        srl c
        ret z
        ld b,0
        push hl
        jr c,short_3
        ld hl,0
        sbc hl,bc
        push hl
        pop ix
        add hl,de
        ldi
        ldi
        pop hl
        jp after_match
short_3:
        ld hl,1                 ; less the carry: the offset negated
        sbc hl,bc
        push hl
        pop ix
        add hl,de
        ldi
        ldi
        ldi
        pop hl
        jp after_match

near:
        ; 1 1 1: four bits of distance d. The byte is copied from d back
        ; after a 0 is put where it goes, which is what d = 0 copies.
        ld bc,0
        GET_BIT
        rl c
        GET_BIT
        rl c
        GET_BIT
        rl c
        GET_BIT
        rl c                    ; and the carry is clear
        push hl
        ld h,d
        ld l,e
        ld (hl),b
        sbc hl,bc
        ldi
        pop hl
        jp after_byte
