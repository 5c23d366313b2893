; SPDX-License-Identifier: MIT
; A depacker that returns at once: linked with the harness as the others
; are, it gives the harness's own cycles, which the measuring tool takes
; from each form's count.
        .export kvx_depack
        .exportzp kvx_src, kvx_dst

        .segment "ZEROPAGE"
kvx_src: .res 2
kvx_dst: .res 2

        .segment "CODE"
kvx_depack:
        rts
