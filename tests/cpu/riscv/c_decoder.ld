/* SPDX-License-Identifier: MIT */
/* The C decoder as a flat binary for the emulator: depack_buffer at 0,
   everything it reaches after it, nothing that needs RAM of its own. */
SECTIONS
{
  . = 0;
  .text : { KEEP(*(.text.depack_buffer)) *(.text .text.*) *(.rodata .rodata.* .srodata .srodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) *(.bss .bss.* .sbss .sbss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.riscv.attributes) }
}
