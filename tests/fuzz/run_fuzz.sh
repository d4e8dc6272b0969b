#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR side by side for FUZZ_SECONDS each,
# starting from the seeds in tests/fuzz/corpus/<target>; what a run finds is
# kept in BUILD_DIR/corpus/<target>, and a crashing input in
# BUILD_DIR/artifacts/. Prints how many inputs each target ran.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
targets=(read_line resolve_file_name serial_settings)

mkdir -p "$BUILD_DIR/artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$BUILD_DIR/corpus/$target"
  "$BUILD_DIR/tests/fuzz/${target}_fuzz" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -max_len=4096 -artifact_prefix="$BUILD_DIR/artifacts/${target}-" \
    "$BUILD_DIR/corpus/$target" "tests/fuzz/corpus/$target" >"$BUILD_DIR/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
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
