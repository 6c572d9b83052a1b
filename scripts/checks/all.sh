#!/usr/bin/env bash
# The tree's own checks, each run whatever the others found: the native layers include downwards,
# the page's folders import downwards and in no cycle, and every file is formatted.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
status=0
scripts/checks/includes.sh || status=1
node scripts/checks/imports.mjs || status=1
scripts/checks/format.sh || status=1
exit "$status"
