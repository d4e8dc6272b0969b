#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR side by side for FUZZ_SECONDS each,
# starting from the seeds in tests/fuzz/corpus/<target>; what a run finds is
# kept in BUILD_DIR/corpus/<target>, and a crashing input in
# BUILD_DIR/artifacts/. Prints how many inputs each target ran. read_line
# runs three times: as start-up chooses, on the narrow (SSE2) look, which a
# processor with AVX2 would otherwise never run, and on the DOS build's look
# of four bytes a word.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
# Each run is named after its target; read_line_narrow and read_line_words
# are read_line on those looks.
fuzz_runs=(read_line read_line_narrow read_line_words resolve_file_name serial_settings)
target_of() { case "$1" in read_line_*) echo read_line ;; *) echo "$1" ;; esac; }

mkdir -p "$BUILD_DIR/artifacts"
pids=()
for run in "${fuzz_runs[@]}"; do
  target=$(target_of "$run")
  narrow=0
  [ "$run" = read_line_narrow ] && narrow=1
  [ "$run" = read_line_words ] && narrow=words
  mkdir -p "$BUILD_DIR/corpus/$run"
  TANDIFEX_NARROW_SCAN=$narrow "$BUILD_DIR/tests/fuzz/${target}_fuzz" \
    -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -max_len=4096 -artifact_prefix="$BUILD_DIR/artifacts/${run}-" \
    "$BUILD_DIR/corpus/$run" "tests/fuzz/corpus/$target" >"$BUILD_DIR/$run.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!fuzz_runs[@]}"; do
  target=${fuzz_runs[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD_DIR/$target.log")
    echo "fuzz $target: ${runs:-?} inputs in ${FUZZ_SECONDS} s, no failure"
  else
    status=1
    echo "fuzz $target: FAILED; the end of $BUILD_DIR/$target.log:"
    tail -n 40 "$BUILD_DIR/$target.log"
  fi
done
exit $status
