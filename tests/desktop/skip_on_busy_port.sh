#!/usr/bin/env bash
# A desktop test that needs the backend stand-in's default port while another process holds it:
# it says why and ends with the code that ctest reports as skipped, before it starts anything.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Holds 127.0.0.1:54321 until its standard input closes; a port that something else holds
# already serves as well.
coproc HOLDER {
  node -e "const s = require('net').createServer();
    s.on('error', (e) => console.log(e.code));
    s.listen(54321, '127.0.0.1', () => console.log('held'));
    process.stdin.on('end', () => process.exit(0)).resume();"
}
holder=$HOLDER_PID
read -r -t 30 state <&"${HOLDER[0]}" || state="no answer"
if [[ $state != held && $state != EADDRINUSE ]]; then
  echo "FAIL the port holder: $state"
  exit 1
fi
out=$(BRINEWELL_SKIP_EXIT_CODE=77 timeout 60 node "$here/main_page.test.mjs" 2>&1)
code=$?
exec {HOLDER[1]}>&-
wait "$holder"
expected="SKIP main page: 127.0.0.1:54321 is in use, the stand-in cannot take it"
if [[ $code != 77 || $out != "$expected" ]]; then
  echo "FAIL exit code $code (expected 77), output:"
  echo "$out"
  exit 1
fi
echo "ok   a desktop test on a taken port ends as skipped with its reason"
