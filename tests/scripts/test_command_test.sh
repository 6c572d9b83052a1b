#!/usr/bin/env bash
# The test command's stages, run with stand-ins for cmake, ctest and the fuzz targets in a copy of
# scripts/: a failed stage does not stop the ones after it, the summary lists every stage, the
# skipped tests with their reasons and the failed ones, and the exit status is 1 after any failure.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# A checkout with the real scripts/test and scripts/lib, and stand-ins on PATH that log their calls.
mkdir -p "$work/top/scripts" "$work/bin"
cp -r "$src/scripts/test" "$src/scripts/lib" "$work/top/scripts/"
printf '#!/bin/sh\necho install-deps >>"$CALLS"\n' >"$work/top/scripts/install-deps"
mkdir -p "$work/top/scripts/checks"
printf '#!/bin/sh\necho checks >>"$CALLS"\n' >"$work/top/scripts/checks/all.sh"
chmod +x "$work/top/scripts/checks/all.sh"
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$CALLS"
if [[ $1 == --build ]]; then
  [[ " $* " == *" --preset $FAIL_BUILD "* ]] && { echo "error: made to fail"; exit 1; }
  if [[ " $* " == *" --preset fuzz "* ]]; then
    mkdir -p build/fuzz/tests/fuzz
    for t in "$@"; do
      [[ $t == fuzz_* ]] || continue
      printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n[ "%s" != "$FAIL_FUZZ" ]\n' "$t" "$t" >"build/fuzz/tests/fuzz/$t"
      chmod +x "build/fuzz/tests/fuzz/$t"
    done
  fi
fi
exit 0
EOF
cat >"$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >>"$CALLS"
preset=$2
mkdir -p "build/$preset/Testing/Temporary"
cat >"build/$preset/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Test: desktop.main_page
Output:
----------------------------------------------------------
SKIP main page: 127.0.0.1:54321 is in use, the stand-in cannot take it
<end of output>
2/3 Test: Files.Unwritable
Output:
----------------------------------------------------------
/src/files_test.cpp:7: Skipped
root may write anywhere
[  SKIPPED ] Files.Unwritable (0 ms)
<end of output>
LOG
printf '%s\n' "" "The following tests did not run:" "	 12 - desktop.main_page (Skipped)" "	 40 - Files.Unwritable (Skipped)" ""
[[ $preset != "$FAIL_TESTS" ]] && exit 0
printf '%s\n' "The following tests FAILED:" "	  7 - web.unit (Timeout)" "Errors while running CTest"
exit 8
EOF
chmod +x "$work/bin/cmake" "$work/bin/ctest" "$work/top/scripts/install-deps"
printf '#!/bin/sh\necho 2\n' >"$work/bin/nproc" && chmod +x "$work/bin/nproc"

# run_case NAME: runs the command with the FAIL_* settings of the caller; output in $out, calls
# in $calls, exit status in $status.
run_case() {
  rm -rf "$work/top/build"
  export CALLS=$work/$1.calls
  : >"$CALLS"
  out=$(cd "$work/top" && PATH="$work/bin:$PATH" timeout 60 scripts/test 2>&1)
  status=$?
  calls=$(cat "$CALLS")
}
expect_lines() { # what, text, pattern...: each pattern matches a line of the text
  local what=$1 text=$2 pattern
  shift 2
  for pattern; do
    grep -Eq -- "$pattern" <<<"$text" || fail "$what: no line matching '$pattern' in:"$'\n'"$text"
  done
}

# The default build fails: its tests are not run, every later stage still is.
FAIL_BUILD=default FAIL_TESTS=none FAIL_FUZZ=none run_case default-build
((status == 1)) || fail "a failed build: exit status $status, expected 1"
expect_lines "a failed build" "$out" \
  '^  default build +[0-9]+:[0-9]{2}  FAILED \(exit 1\)$' \
  '^  default tests +0:00  NOT RUN \(its build failed\)$' \
  '^  asan tests +[0-9]+:[0-9]{2}  passed$' \
  '^  fuzz runs +[0-9]+:[0-9]{2}  passed$'
expect_lines "a failed build" "$calls" '^ctest --preset asan'
grep -q -- '--preset default -j' <<<"$(grep '^ctest' <<<"$calls")" && fail "a failed build: its tests ran"
for name in kdb idx taxonomy fastq; do
  expect_lines "a failed build" "$calls" "^fuzz_$name -max_total_time=20"
done

# The sanitizer build, made in the background while the default tests run, fails: its tests are
# not run, and the default tests and the fuzz runs are.
FAIL_BUILD=asan FAIL_TESTS=none FAIL_FUZZ=none run_case asan-build
((status == 1)) || fail "a failed sanitizer build: exit status $status, expected 1"
expect_lines "a failed sanitizer build" "$out" \
  '^  default tests +[0-9]+:[0-9]{2}  passed$' \
  '^  asan build +[0-9]+:[0-9]{2}  FAILED \(exit 1\)$' \
  '^  asan tests +0:00  NOT RUN \(its build failed\)$' \
  '^  fuzz runs +[0-9]+:[0-9]{2}  passed$' \
  '^error: made to fail$'
grep -q -- '^ctest --preset asan' <<<"$calls" && fail "a failed sanitizer build: its tests ran"

# Failed tests and a failed fuzz target: every stage runs, the summary names what failed and why
# tests were skipped.
FAIL_BUILD=none FAIL_TESTS=default FAIL_FUZZ=fuzz_idx run_case failed-tests
((status == 1)) || fail "failed tests: exit status $status, expected 1"
expect_lines "failed tests" "$out" \
  '^  default tests +[0-9]+:[0-9]{2}  FAILED \(exit 8\)$' \
  '^  asan tests +[0-9]+:[0-9]{2}  passed$' \
  '^  fuzz runs +[0-9]+:[0-9]{2}  FAILED \(exit 1\)$' \
  '^  FAILED in default: web.unit \(Timeout\)$' \
  '^  skipped in default: desktop.main_page \(SKIP main page: 127.0.0.1:54321 is in use, the stand-in cannot take it\)$' \
  '^  skipped in asan: Files.Unwritable \(root may write anywhere\)$' \
  '^  FAILED: fuzz_idx \(log in build/fuzz/runs/idx.log\)$'
expect_lines "failed tests" "$calls" '^fuzz_taxonomy '

# Everything passes: exit status 0, the skipped tests still named.
FAIL_BUILD=none FAIL_TESTS=none FAIL_FUZZ=none run_case passing
((status == 0)) || fail "all passing: exit status $status, expected 0; output:"$'\n'"$out"
expect_lines "all passing" "$out" '^  all \(wall clock\) +[0-9]+:[0-9]{2}$' '^  skipped in default: desktop.main_page '

((failures == 0)) && echo "ok   the test command's stages: failures do not stop later stages, the summary names them"
exit $((failures > 0))
