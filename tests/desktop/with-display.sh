#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb on a free display number) with its own
# session bus. Everything is bounded: the display must come up within 30 s, the command gets
# BRINEWELL_TEST_TIMEOUT seconds (default 120). The server never resets: by default X resets when
# its last client leaves, and a program that connects during that reset (the tests poll the window
# tree with short-lived clients while the application starts) is refused with "cannot open a display".
set -uo pipefail
limit=${BRINEWELL_TEST_TIMEOUT:-120}
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 300); do
  [[ -s $fdfile ]] && break
  sleep 0.1
done
if [[ ! -s $fdfile ]]; then
  echo "with-display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$fdfile")"
unset WAYLAND_DISPLAY
timeout --kill-after=5 "$limit" dbus-run-session -- "$@"
