| SPDX-License-Identifier: MIT
| The C decoder's way in on the emulator: the registers the assembly forms
| take (a0 = stream, a1 = output) and two more (d0 = the stream's length,
| d1 = the output's room), passed to depack_buffer on the stack; its result
| comes back in d0. The image opens with where the C code starts, where it
| ends and where its data ends, for the harness to count them.
        .section .note.GNU-stack,"",@progbits
        .section .text.entry,"ax"
        .long   kvx68k_c_code, kvx68k_c_code_end, kvx68k_c_data_end
        .globl  kvx68k_c_entry
kvx68k_c_entry:
        move.l  d1,-(sp)
        move.l  a1,-(sp)
        move.l  d0,-(sp)
        move.l  a0,-(sp)
        jsr     depack_buffer
        lea     16(sp),sp
        rts
