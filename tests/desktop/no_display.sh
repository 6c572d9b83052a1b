#!/usr/bin/env bash
# Without a display the host cannot build the application: a message on the error stream and exit
# code 101, before any window exists.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
err=$(env -u DISPLAY -u WAYLAND_DISPLAY BRINEWELL_INSTANCE_DIR="$dir/instance" BRINEWELL_RESOURCE_DIR="$dir/resource-dir" HOME="$dir" \
  timeout 30 "$BRINEWELL_BIN" 2>&1 >/dev/null)
code=$?
if [[ $code != 101 ]]; then
  echo "FAIL exit code $code, expected 101; stderr: $err"
  exit 1
fi
if ! grep -q "^error while running the application: cannot open a display" <<<"$err"; then
  echo "FAIL message: $err"
  exit 1
fi
echo "ok   no display: exit code 101 with the host's message"
