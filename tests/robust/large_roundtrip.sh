#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Large-input test: an input of PACK_MAX_LENGTH bytes packed and unpacked by
# the korvox command, compared with the original, each command's peak memory
# reported against the buffers it allocates and held to them.
#
#   large_roundtrip.sh KORVOX HELPER
#
# Works in a fresh folder under ${TMPDIR:-/tmp}, removed at the end; needs
# about 4 GB free there. Exit 77 (skipped) when the space is missing.
set -euo pipefail

korvox=$1
helper=$2
base=${TMPDIR:-/tmp}

need_kib=$((4500 * 1024))
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "SKIP: $base has $((free_kib / 1024)) MiB free, the test needs $((need_kib / 1024)) MiB"
  exit 77
fi

work=$(mktemp -d "$base/korvox-large.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$helper" make "$work/input"
n=$(stat -c %s "$work/input")

# Prints the peak RSS that the helper reports for a command, with its output
# kept in a log.
measure() {
  local log=$1
  shift
  if ! "$helper" peak "$@" >"$log.out" 2>"$log.err"; then
    echo "FAIL: $* exited with an error"
    tail -c 2000 "$log.out"
    cat "$log.err"
    exit 1
  fi
  awk '/^peak_rss_bytes/ { print $2 }' "$log.err"
}

c_peak=$(measure "$work/c" "$korvox" c "$work/input" "$work/packed")
p=$(stat -c %s "$work/packed")
d_peak=$(measure "$work/d" "$korvox" d "$work/packed" "$work/output")
m=$(stat -c %s "$work/output")

if [ "$m" -ne "$n" ] || ! cmp -s "$work/input" "$work/output"; then
  echo "FAIL: the unpacked file ($m bytes) differs from the input ($n bytes)"
  exit 1
fi

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# What the commands allocate: compress the input, a destination of
# pack_max_size(n) and the work memory; decompress the packed file and a
# buffer of the unpacked size (a first, larger guess is freed before it).
c_buffers=$((n + n + n / 8 + 64 + 655360))
d_buffers=$((p + m))
# Room for the program itself, the C library and the allocator.
slack=$((64 * 1048576))

echo "input    $n bytes, packed $p bytes, unpacked $m bytes: identical"
echo "compress   peak RSS $c_peak bytes ($(mib "$c_peak")), buffers $c_buffers bytes ($(mib "$c_buffers"))"
echo "decompress peak RSS $d_peak bytes ($(mib "$d_peak")), buffers $d_buffers bytes ($(mib "$d_buffers"))"

status=0
if [ "$c_peak" -gt $((c_buffers + slack)) ]; then
  echo "FAIL: compress used more memory than its buffers and 64 MiB"
  status=1
fi
if [ "$d_peak" -gt $((d_buffers + slack)) ]; then
  echo "FAIL: decompress used more memory than its buffers and 64 MiB"
  status=1
fi
exit $status
