#!/usr/bin/env bash
# Checks that every C++ file is as clang-format leaves it (.clang-format at the top) and every
# TypeScript file of the page and the backend as Prettier leaves it (.prettierrc.json). Prints the
# files that differ and exits 1; `scripts/checks/format.sh --fix` rewrites them instead.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
status=0
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${cpp[@]}" || status=1
  # Twice: a call whose arguments Prettier breaks onto lines of their own can need a second pass.
  for _ in 1 2; do
    (cd web && npx --no -- prettier --log-level warn --write "src/**/*.{ts,tsx}" "e2e/**/*.{ts,tsx}" "bench/**/*.{ts,tsx}" "*.ts") || status=1
    (cd backend && npx --no -- prettier --log-level warn --write "src/**/*.ts" "test/**/*.ts") || status=1
  done
  exit "$status"
fi

unformatted=()
for file in "${cpp[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  printf 'format: %s is not as clang-format leaves it\n' "${unformatted[@]}"
  status=1
fi
npm --prefix web run --silent format:check || status=1
npm --prefix backend run --silent format:check || status=1
((status == 0)) && echo "format: every C++ and TypeScript file is formatted (scripts/checks/format.sh --fix rewrites those that are not)"
exit "$status"
