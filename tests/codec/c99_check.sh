#!/bin/sh
# SPDX-License-Identifier: MIT
# The drop-in C depacker (depack/korvox_depack.c and .h) as C compilers see
# it: built alone with -std=c99 -Wall -Wextra -pedantic -Werror for this
# machine and for 32-bit x86 (-m32), each time linked with
# depack_c99_check.c and run over the golden streams; compiled for a
# Cortex-M0 where arm-none-eabi-gcc is installed. Also checks that the two
# headers declare the same calls.
#
#   c99_check.sh CC SOURCE_DIR WORK_DIR GOLDEN_DIR
#
# Without a 32-bit C library (Debian's gcc-multilib) the 32-bit run is
# skipped (status 77) outside CI and fails in CI, which installs it.
set -u
cc=$1 src=$2 work=$3 golden=$4
flags="-std=c99 -Wall -Wextra -pedantic -Werror -O2"
mkdir -p "$work"

die() {
  echo "FAIL: $*"
  exit 1
}

declarations() { sed -n '/^#ifdef __cplusplus/,$p' "$1"; }
declarations "$src/depack/include/korvox/depack.h" >"$work/public.h.txt"
declarations "$src/depack/korvox_depack.h" >"$work/dropin.h.txt"
diff "$work/public.h.txt" "$work/dropin.h.txt" || die "korvox_depack.h declares other calls than korvox/depack.h"

pairs=""
if [ -d "$golden/inputs" ]; then
  for input in "$golden"/inputs/*; do
    pairs="$pairs $input $golden/packed/$(basename "$input").kvx"
  done
else
  echo "golden folder absent ($golden): the example streams only"
fi

build_and_run() {
  name=$1
  shift
  echo "+ $cc $* $flags -c korvox_depack.c"
  "$cc" "$@" $flags -c "$src/depack/korvox_depack.c" -o "$work/depack-$name.o" || die "korvox_depack.c ($name)"
  "$cc" "$@" $flags -I"$src/depack/include" "$src/tests/codec/depack_c99_check.c" "$work/depack-$name.o" \
    -o "$work/check-$name" || die "depack_c99_check.c ($name)"
  # shellcheck disable=SC2086
  "$work/check-$name" $pairs || die "the checks ($name)"
}

build_and_run native

if command -v arm-none-eabi-gcc >/dev/null; then
  echo "+ arm-none-eabi-gcc -mthumb -mcpu=cortex-m0 $flags -c korvox_depack.c"
  arm-none-eabi-gcc -mthumb -mcpu=cortex-m0 $flags -c "$src/depack/korvox_depack.c" -o "$work/depack-m0.o" ||
    die "korvox_depack.c (Cortex-M0)"
fi

echo 'int main(void) { return 0; }' >"$work/probe.c"
if ! "$cc" -m32 "$work/probe.c" -o "$work/probe32" 2>/dev/null; then
  if [ "${CI:-}" = true ]; then
    die "$cc -m32 cannot link: install gcc-multilib"
  fi
  echo "$cc -m32 cannot link (gcc-multilib missing): the 32-bit run is skipped"
  exit 77
fi
build_and_run m32 -m32
