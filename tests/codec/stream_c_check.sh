#!/bin/sh
# SPDX-License-Identifier: MIT
# The incremental depacker (depack/korvox_stream.c and .h) as the C
# compilers of its targets see it: built alone with -std=c99 -Wall -Wextra
# -pedantic -Werror for this machine and for 32-bit x86 (-m32), each time
# linked with stream_c_check.c and run; compiled for a Cortex-M0 with
# arm-none-eabi-gcc, for the Z80 with SDCC (sdcc -mz80) and for the 6502
# with cc65 (cl65 -O -t sim6502), warnings as errors, where they are
# installed; and on the 6502 also linked with the check and run under sim65.
#
#   stream_c_check.sh CC SOURCE_DIR WORK_DIR
#
# A compiler that is not installed is skipped with a message.
set -u
cc=$1 src=$2 work=$3
flags="-std=c99 -Wall -Wextra -pedantic -Werror -O2"
mkdir -p "$work"
stream=$src/depack/korvox_stream.c
check=$src/tests/codec/stream_c_check.c

die() {
  echo "FAIL: $*"
  exit 1
}

build_and_run() {
  name=$1
  shift
  echo "+ $cc $* $flags korvox_stream.c stream_c_check.c"
  "$cc" "$@" $flags -I"$src/depack" "$stream" "$check" -o "$work/check-$name" || die "the build ($name)"
  "$work/check-$name" || die "the checks ($name)"
}

build_and_run native

echo 'int main(void) { return 0; }' >"$work/probe.c"
if "$cc" -m32 "$work/probe.c" -o "$work/probe32" 2>/dev/null; then
  build_and_run m32 -m32
else
  echo "$cc -m32 cannot link (gcc-multilib missing): the 32-bit run is skipped"
fi

if command -v arm-none-eabi-gcc >/dev/null; then
  echo "+ arm-none-eabi-gcc -mthumb -mcpu=cortex-m0 $flags -Os -c korvox_stream.c"
  arm-none-eabi-gcc -mthumb -mcpu=cortex-m0 $flags -Os -c "$stream" -o "$work/stream-m0.o" ||
    die "korvox_stream.c (Cortex-M0)"
else
  echo "arm-none-eabi-gcc not installed: the Cortex-M0 build is skipped"
fi

if command -v sdcc >/dev/null; then
  echo "+ sdcc -mz80 --Werror -c korvox_stream.c"
  (cd "$work" && sdcc -mz80 --Werror -c "$stream" -o stream-z80.rel) || die "korvox_stream.c (SDCC, Z80)"
else
  echo "sdcc not installed: the Z80 build is skipped"
fi

if command -v cl65 >/dev/null; then
  echo "+ cl65 -O -t sim6502 -W error -c korvox_stream.c"
  cl65 -O -t sim6502 -W error -c -o "$work/stream-6502.o" "$stream" || die "korvox_stream.c (cc65, 6502)"
  if command -v sim65 >/dev/null; then
    echo "+ cl65 -O -t sim6502 korvox_stream.c stream_c_check.c, run under sim65"
    # Each object named, since cl65 leaves them beside the sources otherwise.
    cl65 -O -t sim6502 -W error -I "$src/depack" -c -o "$work/check-6502.o" "$check" &&
      cl65 -t sim6502 -o "$work/check-6502" "$work/stream-6502.o" "$work/check-6502.o" ||
      die "the build (6502)"
    sim65 "$work/check-6502" || die "the checks (6502, under sim65)"
  fi
else
  echo "cl65 not installed: the 6502 build and run are skipped"
fi
