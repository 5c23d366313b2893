#!/usr/bin/env bash
# Builds and runs every test suite; CI and people run the same script.
#   bash tests/run_all.sh            all suites whose tools are present
#   KORVOX_QUICK=1 bash tests/run_all.sh   the release suite only
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s\n' "$*"; }

step "release build and tests"
cmake --workflow --preset test

[ "${KORVOX_QUICK:-0}" = 1 ] && exit 0

step "debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset test-debug

echo
echo "all suites passed"
