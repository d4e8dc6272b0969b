#!/usr/bin/env bash
# The Windows build under wine: the unit tests, then tandifex.exe end to end
# against the Linux build. One scratch wine prefix and one wineserver for the
# whole run, so that each of the many short processes starts at once.
#
# usage: run_wine_tests.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../../.."
windows_dir=$(realpath "$1")
linux_dir=$(realpath "$2")

find_program() {
  local candidate
  for candidate in "$@"; do
    if [[ -x $candidate ]]; then echo "$candidate"; return; fi
    if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return; fi
  done
  echo "none of $* found; install wine64" >&2
  exit 1
}
WINE=${WINE:-$(find_program /usr/lib/wine/wine64 wine64 wine)}
WINESERVER=${WINESERVER:-$(find_program /usr/lib/wine/wineserver wineserver)}

prefix=$(mktemp -d /tmp/tdx-wine.XXXXXX)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
export WINE WINESERVER
finish() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap finish EXIT

started=$SECONDS
# Its leak reports at the end are no concern of these tests.
"$WINESERVER" -p 2>/dev/null
"$WINE" wineboot -i >/dev/null 2>&1 || true
echo "wine prefix made in $((SECONDS - started)) s"

# Wine as packaged here starts a program without its preloader, and now and
# then cannot map the shared user data where Windows keeps it: status 1 and
# its err:virtual line before the program's first instruction. Such a start
# is made again (wine_e2e_test.py does the same for each of its runs).
wine_started() {
  local errors=$prefix/wine-errors status
  for _ in 1 2 3; do
    status=0
    "$WINE" "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    if [[ $status != 1 ]] || ! grep -q "err:virtual:virtual_alloc_first_teb" "$errors"; then break; fi
  done
  return "$status"
}

echo "== unit tests under wine"
wine_started "$windows_dir/tests/tandifex_unit_tests.exe" --gtest_brief=1

echo "== tandifex.exe end to end under wine"
TANDIFEX_EXE="$windows_dir/tandifex.exe" TANDIFEX_LINUX="$linux_dir/tandifex" \
  TANDIFEX_UNIT_TESTS="$windows_dir/tests/tandifex_unit_tests.exe" \
  python3 tests/e2e/windows/wine_e2e_test.py
echo "test-windows: all passed in $((SECONDS - started)) s"
