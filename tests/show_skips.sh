#!/bin/sh
# Prints each skipped test of the last ctest run in build directory $1 with
# the reason it gave (GTEST_SKIP's message), which ctest itself only shows
# with -V.
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^\[ RUN      \] / { name = $4; reason = ""; taking = 0; next }
  /:[0-9]+: Skipped$/ { taking = 1; next }
  taking && /^\[  SKIPPED \] / {
    gsub(/\n+$/, "", reason)
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
    taking = 0; next
  }
  taking && NF       { reason = reason == "" ? $0 : reason " " $0 }
' "$log" | sort -u > "$log.skips"
if [ -s "$log.skips" ]; then
  echo "Skipped, and why:"
  cat "$log.skips"
fi
rm -f "$log.skips"
