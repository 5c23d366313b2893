#!/bin/sh
# SPDX-License-Identifier: MIT
# The code and constant data that depack_buffer takes in a program linked
# with --gc-sections, for the README's table: the compact decoder (the
# drop-in korvox_depack.c) for each target whose compiler is installed, the
# fast one (depack/depack.cpp) for this machine, and, given a build folder,
# its depacker library as built there. Then the incremental depacker
# (korvox_stream.c, both of its calls), for the same targets and for the
# 6502 (cc65) and the Z80 (SDCC).
#
#   tools/depack_size.sh [BUILD_DIR]
#
# Each object is compiled at -Os with one section per function and per
# object, and `ld -r --gc-sections -u depack_buffer` keeps only what
# depack_buffer reaches, as a final link with -Wl,--gc-sections would.
set -eu
build=${1:-}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sections="-ffunction-sections -fdata-sections"

# kept LD INPUT...: "code data" in bytes of what depack_buffer reaches.
kept() {
  ld=$1
  shift
  $ld -r --gc-sections -u depack_buffer "$@" -o "$work/kept.o"
  size -A "$work/kept.o" | awk '
    $1 ~ /^\.text/ { code += $2 }
    $1 ~ /^\.(rodata|data|bss)/ { data += $2 }
    END { printf "%d %d", code, data }'
}

row() {  # row NAME CC LD [FLAGS...]
  name=$1 cc=$2 ld=$3
  shift 3
  if ! command -v "$cc" >/dev/null; then
    echo "| $name | ($cc not installed) | |"
    return
  fi
  if ! "$cc" "$@" -std=c99 -Os $sections -c "$src/depack/korvox_depack.c" -o "$work/compact.o" 2>/dev/null; then
    echo "| $name | ($cc $* cannot build here) | |"
    return
  fi
  set -- $(kept "$ld" "$work/compact.o")
  echo "| $name | $1 code, $2 data | $($cc --version | head -n 1) |"
}

echo "| target | compact decoder: depack_buffer | compiler |"
echo "|---|---:|---|"
row "x86-64" gcc ld
row "i386" gcc "ld -m elf_i386" -m32
row "ARM Cortex-M0 (Thumb)" arm-none-eabi-gcc arm-none-eabi-ld -mthumb -mcpu=cortex-m0
row "ARM Cortex-M3 (Thumb-2)" arm-none-eabi-gcc arm-none-eabi-ld -mthumb -mcpu=cortex-m3

g++ -std=c++20 -Os $sections -I"$src/depack" -I"$src/depack/include" -c "$src/depack/depack.cpp" -o "$work/fast.o"
set -- $(kept ld "$work/fast.o")
echo
echo "fast decoder, x86-64: $1 bytes of code, $2 bytes of constant data"

# The incremental depacker: all of the file, since a program needs both
# calls.
stream_row() {  # stream_row NAME CC [FLAGS...]
  name=$1 cc=$2
  shift 2
  if ! command -v "$cc" >/dev/null; then
    echo "| $name | ($cc not installed) | |"
    return
  fi
  if ! "$cc" "$@" -std=c99 -Os -c "$src/depack/korvox_stream.c" -o "$work/stream.o" 2>/dev/null; then
    echo "| $name | ($cc $* cannot build here) | |"
    return
  fi
  size -A "$work/stream.o" | awk -v name="$name" -v compiler="$($cc --version | head -n 1)" '
    $1 ~ /^\.text/ { code += $2 }
    $1 ~ /^\.(rodata|data|bss)/ { data += $2 }
    END { printf "| %s | %d code, %d data | %s |\n", name, code, data, compiler }'
}

echo
echo "| target | incremental depacker: both calls | compiler |"
echo "|---|---:|---|"
stream_row "x86-64" gcc
stream_row "i386" gcc -m32
stream_row "ARM Cortex-M0 (Thumb)" arm-none-eabi-gcc -mthumb -mcpu=cortex-m0
stream_row "ARM Cortex-M3 (Thumb-2)" arm-none-eabi-gcc -mthumb -mcpu=cortex-m3
if command -v cl65 >/dev/null; then
  cl65 -O -t sim6502 -c -o "$work/stream-6502.o" "$src/depack/korvox_stream.c"
  od65 --dump-segsize "$work/stream-6502.o" | awk -v compiler="$(cl65 --version 2>&1 | head -n 1)" '
    $1 == "CODE:" { code = $2 }
    $1 == "RODATA:" { data = $2 }
    END { printf "| 6502 (cl65 -O -t sim6502) | %d code, %d data | %s |\n", code, data, compiler }'
else
  echo "| 6502 | (cl65 not installed) | |"
fi
if command -v sdcc >/dev/null; then
  (cd "$work" && sdcc -mz80 -c "$src/depack/korvox_stream.c" -o stream-z80.rel)
  # The .rel file gives each area's size in hexadecimal.
  code=$(sed -n 's/^A _CODE size \([0-9A-Fa-f]*\).*/\1/p' "$work/stream-z80.rel")
  echo "| Z80 (sdcc -mz80) | $(printf '%d' "0x$code") code | $(sdcc --version | head -n 1 | cut -c 1-60) |"
else
  echo "| Z80 | (sdcc not installed) | |"
fi

if [ -n "$build" ]; then
  lib=$(find "$build" -name libkorvox_depack.a | head -n 1)
  [ -n "$lib" ] || { echo "no libkorvox_depack.a in $build" >&2; exit 1; }
  set -- $(kept ld --whole-archive "$lib")
  echo "$lib: $1 bytes of code, $2 bytes of constant data"
fi

# The assembly depackers, each measured on its emulator by the tool its
# test folder builds: one line per form, "CPU form: code N bytes, data N
# bytes, cycles (or instructions) per output byte on a text and a binary
# input", beside the C decoder built for the same CPU.
if [ -n "$build" ]; then
  echo
  echo "assembly depackers (measured on their emulators):"
  found=0
  for tool in "$build"/tests/cpu/*/korvox_*_measure; do
    [ -x "$tool" ] || continue
    found=1
    "$tool" || echo "($tool failed)"
  done
  [ $found = 1 ] || echo "(none built in $build: configure with the CPUs' tools installed)"
fi
