#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds korvox.exe for 64-bit Windows (the windows preset), checks that it
# imports from KERNEL32 alone, and runs the command-line suite of a native
# build against it under wine.
#   bash tests/windows/run.sh
# Needs cmake, ninja, the native build's compiler and GoogleTest, and the
# MinGW-w64 cross compiler and wine (Debian: g++-mingw-w64-x86-64, wine64).
# WINEPREFIX may name the wine prefix to use; by default one for this
# checkout under the temporary folder, set up on the first run and kept.
# KORVOX_NATIVE_BUILD may name a configured native build folder to take the
# suite from; by default the release preset's.
set -euo pipefail
cd "$(dirname "$0")/../.."

step() { printf '\n=== %s\n' "$*"; }
fail() {
  echo "tests/windows/run.sh: $*" >&2
  exit 1
}

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine wineserver; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian packages g++-mingw-w64-x86-64, wine64, wine)"
done

step "windows build"
cmake --preset windows
cmake --build --preset windows
exe=build/windows/tool/korvox.exe
probe=build/windows/runtime/korvox_probe.exe

step "import table"
for program in "$exe" "$probe"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  echo "$program imports from: $dlls"
  [ "$dlls" = "KERNEL32.dll" ] || fail "$program must import from KERNEL32.dll alone"
done
# Nothing runs before the entry, so no object may need a constructor run.
for object in $(find build/windows -path '*/CMakeFiles/korvox*' -name '*.obj'); do
  if x86_64-w64-mingw32-objdump -h "$object" | grep -qE '[[:space:]]\.(ctors|init_array|CRT)'; then
    fail "$object needs code run before the entry"
  fi
done
echo "korvox.exe: $(stat -c %s "$exe") bytes"

step "native command-line suite"
if [ -n "${KORVOX_NATIVE_BUILD:-}" ]; then
  native=$KORVOX_NATIVE_BUILD
  cmake --build "$native" --target korvox_cli_test
else
  native=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release --target korvox_cli_test
fi
suite=$native/tests/cli/korvox_cli_test

step "wine"
export WINEDEBUG=-all  # wine prints nothing of its own into what the suite compares
# Wine reads the command line and file names it hands on in the locale's
# character set: a UTF-8 one passes every name through unchanged.
export LC_ALL=C.UTF-8
# One prefix for each checkout: the suite starts a server of its own and
# stops it at the end, which must not touch a run in another checkout.
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/korvox-wine-$(id -u)-$(printf %s "$PWD" | cksum | cut -d ' ' -f 1)}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setting up $WINEPREFIX"
  # No .NET or HTML engine: korvox needs neither, and their installers
  # would ask for downloads.
  WINEDLLOVERRIDES="mscoree=;mshtml=" wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w  # the registry is on disk once the server has gone
  [ -f "$WINEPREFIX/system.reg" ] || fail "wine could not set up $WINEPREFIX"
fi
# One server for the whole suite, its services started before the first
# case, so that each run only starts the program itself.
wineserver -p
trap 'wineserver -k || true' EXIT
wine "$exe" </dev/null >/dev/null 2>&1 || true

step "command-line suite against korvox.exe under wine"
KORVOX_CLI_PROGRAM="$PWD/$exe" KORVOX_CLI_PROBE="$PWD/$probe" KORVOX_CLI_RUNNER=wine "$suite"
