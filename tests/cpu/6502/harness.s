; SPDX-License-Identifier: MIT
; The frame a depacker runs in on sim65. The test has stored the stream's and
; the output's addresses in kvx_src and kvx_dst, as a caller would; this
; calls the depacker, then writes the whole memory below sim65's hooks
; ($0000-$FFEF) to standard output, for the test to compare byte by byte,
; and exits. The write's arguments wait ready in memory, so that nothing
; but sim65's argument pointer at $FE-$FF changes after the depacker returns.
        .import kvx_depack

        .segment "HARNESS"
start:  ldx #$FF
        txs
        jsr kvx_depack
        lda #<write_args
        sta $FE
        lda #>write_args
        sta $FF
        lda #<$FFF0             ; write(1, $0000, $FFF0)
        ldx #>$FFF0
        jsr $FFF7
        lda #0
        jmp $FFF9               ; exit(0)
write_args:
        .word $0000             ; the buffer, then the file
        .word 1
