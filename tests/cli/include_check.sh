#!/bin/sh
# SPDX-License-Identifier: MIT
# What a loader's build does with a build include: korvox --include --data
# writes one for a packed file, and a C program built with -Wall -Wextra
# -pedantic -Werror unpacks its array in place, in a buffer of exactly the
# sizes it states, with the drop-in depacker. The assembler includes are
# assembled too, where ca65 and GNU as are installed.
#
#   include_check.sh KORVOX CC SOURCE_DIR WORK_DIR
set -u
korvox=$1 cc=$2 src=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

die() {
  echo "FAIL: $*"
  exit 1
}

# Text with long matches and a binary tail, so that the margin is not 0.
i=0
while [ $i -lt 3000 ]; do
  echo "record $i of the loader's table, $((i * 7919 % 1009)) units"
  i=$((i + 1))
done >asset.bin
head -c 3000 "$korvox" >>asset.bin
"$korvox" -z asset.bin || die "korvox -z"
"$korvox" --include --data asset.bin.kvx || die "korvox --include"
[ -f asset.bin.h ] || die "no asset.bin.h"

cat >loader.c <<'C'
#include "asset.bin.h"
#include "korvox_depack.h"

#include <stdio.h>
#include <string.h>

/* The packed bytes at the end of the buffer, the output from its start. */
static uint8_t buffer[ASSET_BIN_UNPACKED_SIZE + ASSET_BIN_IN_PLACE_MARGIN];

int main(void) {
  DepackResult r;
  memcpy(buffer + sizeof buffer - ASSET_BIN_PACKED_SIZE, asset_bin, ASSET_BIN_PACKED_SIZE);
  r = depack_in_place(buffer, (uint32_t)sizeof buffer, ASSET_BIN_PACKED_SIZE);
  if (r.status != DEPACK_OK || r.length != ASSET_BIN_UNPACKED_SIZE) return 1;
  return fwrite(buffer, 1, r.length, stdout) == r.length ? 0 : 1;
}
C
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -O2 -I. -I"$src/depack" loader.c "$src/depack/korvox_depack.c" \
  -o loader || die "the loader does not build"
./loader >unpacked || die "the loader failed"
cmp -s unpacked asset.bin || die "the loader's output differs from the input"

# One byte less than the stated margin is refused: the margin is the least.
sed 's/#define ASSET_BIN_IN_PLACE_MARGIN \([0-9]*\)u/#define ASSET_BIN_IN_PLACE_MARGIN (\1u - 1u)/' asset.bin.h >short.h
grep -q 'MARGIN (' short.h || die "no margin line in the include"
sed 's/"asset.bin.h"/"short.h"/' loader.c >short.c
"$cc" -std=c99 -O2 -I. -I"$src/depack" short.c "$src/depack/korvox_depack.c" -o short || die "short build"
if ./short >/dev/null; then die "a buffer one byte short of the margin unpacked"; fi

for syntax in ca65 gas; do
  "$korvox" --include --syntax=$syntax --data -o asset.$syntax.inc asset.bin.kvx || die "--syntax=$syntax"
done
if command -v ca65 >/dev/null; then
  printf '.include "asset.ca65.inc"\n.assert ASSET_BIN_PACKED_SIZE = %s, error\n' \
    "$(wc -c <asset.bin.kvx)" >use.s
  ca65 -o use.o use.s || die "ca65 refuses the include"
fi
if command -v as >/dev/null; then
  printf '.include "asset.gas.inc"\n.if ASSET_BIN_PACKED_SIZE - %s\n.error "size"\n.endif\n' \
    "$(wc -c <asset.bin.kvx)" >use.S
  as -o use-gas.o use.S || die "GNU as refuses the include"
  [ "$(size -A use-gas.o | awk '$1 == ".text" { print $2 }')" = "$(wc -c <asset.bin.kvx)" ] ||
    die "GNU as made another number of bytes than the stream holds"
fi
echo "build include: C, ca65 and GNU as all hold"
