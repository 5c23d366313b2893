/* SPDX-License-Identifier: MIT */
/* The C decoder's image for the emulator: the entry stub first, at the
   address the harness loads images at, then the code depack_buffer reaches
   and its data, in one flat binary. */
SECTIONS
{
  . = 0x10000;
  .text : {
    KEEP(*(.text.entry))
    kvx68k_c_code = .;
    *(.text .text.*)
    kvx68k_c_code_end = .;
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    kvx68k_c_data_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
