#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test suite; CI and people run the same script.
#   bash tests/run_all.sh            all suites whose tools are present
#   KORVOX_QUICK=1 bash tests/run_all.sh   the release suite only
#   KORVOX_FUZZ_SECONDS=N                  how long each fuzz target runs (60)
#   KORVOX_PACKAGE_TEST=1                  install the Debian packages into this
#                                          system and build against them (root;
#                                          on by default in CI, CI=true)
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s\n' "$*"; }

step "release build and tests, warnings as errors (the ci preset)"
cmake --workflow --preset ci

[ "${KORVOX_QUICK:-0}" = 1 ] && exit 0

step "debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset test-debug

if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  step "korvox.exe for Windows, the command-line suite under wine"
  KORVOX_NATIVE_BUILD=build/ci bash tests/windows/run.sh
  step "the DLLs: what they export, a C program against them under wine"
  bash tests/install/dll_test.sh
else
  echo "MinGW-w64 or wine not found: the Windows suite is skipped"
fi

step "command-line tests under valgrind memcheck"
if command -v valgrind >/dev/null; then
  # The golden round trip, t on every golden stream and the address-space
  # limit are left to the native runs: under valgrind the first two take
  # minutes between them and repeat what the fuzz targets check, the
  # address-space limit cannot work, and the stop signals are timed against
  # the program's own steps, which valgrind's signal handling shifts.
  KORVOX_CLI_RUNNER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
    build/ci/tests/cli/korvox_cli_test \
    --gtest_filter='-CliTest.EveryGoldenInputPacksExactlyAndComesBack:CliTest.MemoryRunningShortIsReported:FormsTest.EveryGoldenStreamTestsWhole:CliTest.StopSignalDuringTheWriteLeavesTheOldFile'
else
  echo "valgrind not found: skipped"
fi

step "the Debian packages and archives, installed with dpkg -i"
package_test=${KORVOX_PACKAGE_TEST:-0}
[ "${CI:-}" = true ] && package_test=${KORVOX_PACKAGE_TEST:-1}
if [ "$package_test" = 1 ]; then
  bash tests/install/package_test.sh build/ci
else
  echo "skipped: it installs into this system; KORVOX_PACKAGE_TEST=1 runs it"
fi

step "fuzz targets, ${KORVOX_FUZZ_SECONDS:-60} seconds each"
if command -v clang++ >/dev/null; then
  bash fuzz/run.sh "${KORVOX_FUZZ_SECONDS:-60}"
else
  echo "clang not found: skipped"
fi

echo
echo "all suites passed"
