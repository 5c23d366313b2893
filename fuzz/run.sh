#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (the fuzz preset) in their own folder, writes the
# seed corpora and runs each target for a bounded time. See fuzz/README.md.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Environment: KORVOX_FUZZ_BUILD (build folder, default build/fuzz in the
# checkout), KORVOX_FUZZ_JOBS (build parallelism, default 2). The corpus that
# the runs grow is kept in the build folder, so a later run goes on from it.
set -euo pipefail

seconds=${1:-60}
shift || true
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVOX_FUZZ_BUILD:-$repo/build/fuzz}

case $seconds in
  '' | *[!0-9]*) echo "run.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

# The fuzz preset (CMakePresets.json) holds the build's settings.
(cd "$repo" && cmake --preset fuzz -B "$build" >/dev/null)
if ! cmake --build "$build" -j "${KORVOX_FUZZ_JOBS:-2}" >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  echo "run.sh: the build failed; the whole log is $build/build.log" >&2
  exit 1
fi

"$build/fuzz/korvox_fuzz_corpus" "$build/seeds"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in fuzz_depack fuzz_depack_other fuzz_depack_plain fuzz_stream fuzz_roundtrip fuzz_roundtrip_best fuzz_differential fuzz_parallel; do
    [ -x "$build/fuzz/$t" ] && targets+=("$t")
  done
fi

status=0
for t in "${targets[@]}"; do
  # The depacker's checks end in one shared failure exit, so branch coverage
  # alone does not tell them apart; value profiles steer by the compared
  # values and reach every check within minutes.
  case $t in
    fuzz_depack | fuzz_depack_other | fuzz_depack_plain) seeds=$build/seeds/depack extra=(-use_value_profile=1) ;;
    fuzz_stream) seeds=$build/seeds/stream extra=(-use_value_profile=1) ;;
    *) seeds=$build/seeds/pack extra=() ;;
  esac
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  log=$build/$t.log
  echo "== $t for ${seconds}s (log: $log)"
  # A slow unit is no finding here: the packer is slow by design on some
  # inputs. -timeout only catches a hang.
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 "${extra[@]}" \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$log" || true
  else
    status=1
    echo "!! $t failed; the input is in $artifacts, the last lines of the log:"
    tail -n 40 "$log"
  fi
done
exit $status
