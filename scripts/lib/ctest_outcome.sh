# Sourced by scripts/test after scripts/lib/stages.sh.

# ctest_outcome PRESET CTEST_OUTPUT LAST_TEST_LOG: the skipped and failed tests of one ctest run as
# notes of the summary, a skipped one with the reason from its output: the desktop tests' "SKIP"
# line, or the message under GoogleTest's "Skipped".
ctest_outcome() {
  local preset=$1 name why
  while read -r name; do
    why=$(awk -v test="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " { current = $3 }
      current == test && /^SKIP / { print; exit }
      current == test && /: Skipped$/ { getline; print; exit }' "$3" 2>/dev/null)
    stage_note "skipped in $preset: $name${why:+ ($why)}"
  done < <(sed -n '/^The following tests did not run:/,/^$/p' "$2" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p')
  while read -r name; do
    stage_note "FAILED in $preset: $name"
  done < <(sed -n '/^The following tests FAILED:/,/^$/p' "$2" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p')
}

# ctest_slowest CTEST_OUTPUT [N]: the N slowest tests of one ctest run (20 by default), slowest
# first, each with its time in seconds, so that a run on a small machine shows where its time goes.
ctest_slowest() {
  echo "slowest tests:"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[^0-9]* \([0-9.]*\) sec$/\2 \1/p' "$1" | sort -rn | head -n "${2:-20}" |
    awk '{ printf "  %8.1f s  %s\n", $1, $2 }'
}
