#!/bin/sh
# SPDX-License-Identifier: MIT
# The code and constant data that depack_buffer takes in a program linked
# with --gc-sections, for the README's table: the compact decoder (the
# drop-in korvox_depack.c) for each target whose compiler is installed, the
# fast one (depack/depack.cpp) for this machine, and, given a build folder,
# its depacker library as built there.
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
  "$cc" "$@" -std=c99 -Os $sections -c "$src/depack/korvox_depack.c" -o "$work/compact.o"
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

if [ -n "$build" ]; then
  lib=$(find "$build" -name libkorvox_depack.a | head -n 1)
  [ -n "$lib" ] || { echo "no libkorvox_depack.a in $build" >&2; exit 1; }
  set -- $(kept ld --whole-archive "$lib")
  echo "$lib: $1 bytes of code, $2 bytes of constant data"
fi
