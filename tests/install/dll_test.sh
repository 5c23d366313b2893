#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLLs: built with MinGW-w64 (libraries only), each must export
# exactly the calls that its header declares with KORVOX_API, and a C program
# built against the import libraries with KORVOX_DLL (dllimport) must run
# under wine.
#
#   bash tests/install/dll_test.sh      (build folder build/windows-dll)
#
# Needs the MinGW-w64 cross compiler and wine (Debian: g++-mingw-w64-x86-64,
# wine64); tests/run_all.sh runs it beside the Windows suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/windows-dll

fail() {
  echo "dll_test.sh: FAIL: $*" >&2
  exit 1
}

cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DKORVOX_BUILD_TOOL=OFF -DKORVOX_BUILD_TESTS=OFF -DKORVOX_INSTALL=OFF >/dev/null
cmake --build "$build" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; fail "the build failed"; }

for c in depack pack; do
  dll=$build/$c/libkorvox_$c.dll
  [ -f "$dll" ] || fail "no $dll"
  # The names declared with KORVOX_API at the start of a line, a declaration
  # may run over several lines; comments are left out.
  declared=$(perl -0777 -ne 's{/\*.*?\*/}{}gs; print "$1\n" while /^KORVOX_API\b[^;(]*?\b(\w+)\s*\(/mg' \
    "$c/include/korvox/$c.h" | sort)
  [ -n "$declared" ] || fail "$c.h declares no call with KORVOX_API"
  exported=$(x86_64-w64-mingw32-objdump -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
  echo "$(basename "$dll") exports:" $exported
  [ "$exported" = "$declared" ] || fail "$(basename "$dll") exports
$exported
but $c.h declares with KORVOX_API
$declared"
done

x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -DKORVOX_DLL -DKORVOX_WITH_PACK=1 \
  -Idepack/include -Ipack/include tests/install/consumer.c -o "$build/consumer.exe" \
  "$build/pack/libkorvox_pack.dll.a" "$build/depack/libkorvox_depack.dll.a"
cp "$build"/depack/libkorvox_depack.dll "$build"/pack/libkorvox_pack.dll "$build/"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/korvox-wine-$(id -u)}"
out=$(cd "$build" && wine consumer.exe 2>&1) || fail "consumer.exe under wine: $out"
case "$out" in
*"C consumer: all checks passed"*) echo "consumer.exe against the DLLs under wine: ok" ;;
*) fail "consumer.exe under wine printed: $out" ;;
esac
