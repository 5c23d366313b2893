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
; Memory:  6 bytes of stack below the return address; nothing else.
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
;   145 bytes of code;
;   T-states per output byte: alice29.txt cut to 40,000 bytes 152.6 (the
;   stream of pack_buffer) and 149.3 (the optimal-parse mode); kppkn.gtb cut
;   to 40,000 bytes 92.8 and 90.0.
; The fast form (korvox_depack_fast.s) is 1.5 times as fast for 183 bytes
; more.
;
; Registers while it runs: A holds the control bits not yet read with a
; marker bit below them (0x80: none left), HL the next packed byte, DE the
; next output byte, IX the last short or long match's offset, BC gamma
; numbers and lengths. Whether the last token was a match (which changes
; how a long match's high part is coded) is where the code stands:
; after_byte or after_match.

        .text
        .globl kvx_depack

near:
        ; 1 1 1: four bits of distance d, shifted in under three set bits and
        ; a clear one that comes out last, leaving the carry clear. The byte
        ; is copied from d back after a 0 is put where it goes, which is what
        ; d = 0 copies.
        ld bc,0x00E0
near_bit:
        call bit
        rl c
        jr c,near_bit
        push de
        ex (sp),hl
        ld (hl),b
        sbc hl,bc
        ldi
        pop hl
        jr after_byte

kvx_depack:
        ld a,0x80               ; the first byte is a literal without its bit
literal:
        ldi
after_byte:
        call bit
        jr nc,literal
        call bit
        jr c,one_one
        ; 1 0 after a byte: gamma G, and G = 2 is the repeat match. G - 2 is
        ; at most 256, so only with C = 0 does B tell.
        call gamma
        dec c
        dec c
        jr nz,long_rank
        inc b
        djnz long_rank
repeat:
        call gamma
copy:
        ; BC bytes from IX back, forward one at a time (ldir), so that a
        ; length above the offset repeats the last offset bytes.
        push ix
        ex (sp),hl
copy_from:
        ; from = DE - HL, with DE kept. The carry is clear here: the last
        ; gamma number read ended on a clear bit, a short match's rl c
        ; shifted out a clear one, and set_offset's ex af,af' keeps those
        ; flags across its class test.
        ex de,hl
        push hl
        sbc hl,de
        pop de
        ldir
        pop hl
after_match:
        call bit
        jr nc,literal
        call bit
        jr c,one_one
        ; 1 0 after a match: no repeat can follow, the high part is coded
        ; one lower
        call gamma
        dec c
long_rank:
        ; C is one above the high part, which is below 256: C alone tells
        ; it even where the gamma number passed 8 bits.
        ld b,c
        dec b
        ld c,(hl)
        inc hl
        push bc
        call gamma
set_offset:
        ; The offset on the stack, N in BC: the length is N plus the bias
        ; of the offset's class. 1,280 and 32,000 are whole pages, so the
        ; high part alone tells those classes apart.
        ex (sp),hl
        ex af,af'
        ld a,h
        cp 125
        jr nc,bias_2
        cp 5
        jr nc,bias_1
        ld a,l                  ; below 128 when 2h plus l's top bit is 0
        rla
        ld a,h
        adc a,a
        jr nz,bias_0
bias_2:
        inc bc
bias_1:
        inc bc
bias_0:
        ex af,af'
        push hl
        pop ix
        jr copy_from

one_one:
        call bit
        jr c,near
        ; 1 1 0: a short match's byte, or 0x00/0x01 for the end. Its offset
        ; is below 128, whose length bias is 2, so the low bit is its N.
        ld c,(hl)
        inc hl
        ld b,0
        srl c
        ret z
        push bc
        ld c,b
        rl c
        jr set_offset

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

; The next control bit into the carry. When only the marker is left, the
; shift leaves zero with the carry set, and shifting the new tag byte in
; with that carry puts the next marker below its bits.
bit:
        add a,a
        ret nz
        ld a,(hl)
        inc hl
        adc a,a
        ret
