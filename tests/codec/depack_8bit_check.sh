#!/bin/sh
# SPDX-License-Identifier: MIT
# The drop-in C depacker (depack/korvox_depack.c and .h) built by the
# compilers of 8-bit machines, where they are installed: cc65 for the 6502
# and SDCC for the Z80, as C99 and without a warning, each with the program
# depack_8bit_main.c, which unpacks the streams it holds through the calls
# those compilers build. The 6502 program runs under sim65; there is no Z80
# simulator among the Debian packages used, so the Z80 program is only
# linked. The program runs on this machine first, so that a fault in it is
# told apart from one of the 8-bit builds. Prints the decoder's code size
# for each target.
#
#   depack_8bit_check.sh CC SOURCE_DIR WORK_DIR
#
# A missing compiler is skipped, and the run then ends with status 77.
set -u
cc=$1 src=$2 work=$3
decoder=$src/depack/korvox_depack.c
program=$src/tests/codec/depack_8bit_main.c
mkdir -p "$work"
skipped=""

die() {
  echo "FAIL: $*"
  exit 1
}

# Runs a build step, which must succeed without a warning: neither cc65 nor
# SDCC has a switch that turns every warning into an error.
build() {
  echo "+ $*"
  "$@" >"$work/build.log" 2>&1
  status=$?
  cat "$work/build.log"
  [ $status -eq 0 ] || die "$1 failed"
  if grep -qi "warning" "$work/build.log"; then die "$1 warned"; fi
}

# Runs a program that gives 0, or the number of the check that failed.
run() {
  name=$1
  shift
  echo "+ $*"
  "$@"
  status=$?
  [ $status -eq 0 ] || die "$name: check $status of depack_8bit_main.c failed"
  echo "$name: every check passed"
}

build "$cc" -std=c99 -Wall -Wextra -pedantic -Werror -O2 -I"$src/depack" "$program" "$decoder" -o "$work/check-native"
run "this machine" "$work/check-native"

if command -v cl65 >/dev/null && command -v sim65 >/dev/null && command -v od65 >/dev/null; then
  # cl65 puts the objects of the files it compiles beside them unless -o
  # names one, so each file is compiled alone.
  build cl65 -O -t sim6502 --standard c99 -c -o "$work/depack-6502.o" "$decoder"
  build cl65 -O -t sim6502 --standard c99 -I "$src/depack" -c -o "$work/main-6502.o" "$program"
  build cl65 -t sim6502 -o "$work/check-6502" "$work/main-6502.o" "$work/depack-6502.o"
  run "6502 (sim65)" sim65 "$work/check-6502"
  code=$(od65 --dump-segsize "$work/depack-6502.o" | awk '$1 == "CODE:" { print $2 }')
  echo "6502, cl65 -O: korvox_depack.o has $code bytes of code ($(cl65 --version 2>&1 | head -n 1))"
else
  echo "cc65 (cl65, sim65, od65) is not installed: the 6502 build is skipped"
  skipped="$skipped cc65"
fi

if command -v sdcc >/dev/null; then
  build sdcc -mz80 --std-c99 -c -o "$work/depack-z80.rel" "$decoder"
  build sdcc -mz80 --std-c99 -I"$src/depack" -c -o "$work/main-z80.rel" "$program"
  build sdcc -mz80 -o "$work/check-z80.ihx" "$work/main-z80.rel" "$work/depack-z80.rel"
  code=$(awk '$1 == "A" && $2 == "_CODE" { print $4 }' "$work/depack-z80.rel")
  echo "Z80, sdcc -mz80: korvox_depack.rel has $((0x$code)) bytes of code ($(sdcc --version | head -n 1 | cut -c 1-60)...)"
else
  echo "SDCC is not installed: the Z80 build is skipped"
  skipped="$skipped sdcc"
fi

if [ -n "$skipped" ]; then
  echo "skipped:$skipped"
  exit 77
fi
