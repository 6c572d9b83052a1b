# Stages of a long command, for scripts that source this file: each stage runs whatever came before
# it, its result and time are kept, and stage_summary lists them all at the end.
# A stage's command runs with errexit off (bash ignores it inside `cmd || ...`), so a stage made
# of several steps checks each one itself.

stage_names=()
stage_results=()
stage_seconds=()
stage_notes=()
stage_failed=0

# run_stage NAME COMMAND...: runs one stage and records "passed" or "FAILED (exit N)".
run_stage() {
  local name=$1 start=$SECONDS status=0
  shift
  printf '\n=== %s: started %s\n' "$name" "$(date -u +%H:%M:%S)"
  "$@" || status=$?
  if ((status == 0)); then
    record_stage "$name" passed $((SECONDS - start))
  else
    record_stage "$name" "FAILED (exit $status)" $((SECONDS - start))
  fi
  printf '=== %s: %s after %s\n' "$name" "${stage_results[-1]}" "$(stage_clock "${stage_seconds[-1]}")"
  return "$status"
}

# start_stage_in_background NAME LOG COMMAND...: starts one stage at the lowest CPU and I/O priority,
# its output going to LOG, so that it takes only what the stages in the foreground leave idle.
# await_stage NAME then waits for it, shows its output and records it with its own time.
declare -A background_pids=() background_logs=()
start_stage_in_background() {
  local name=$1 log=$2
  shift 2
  rm -f "$log.status"
  printf '\n=== %s: started %s in the background (output in %s)\n' "$name" "$(date -u +%H:%M:%S)" "$log"
  (
    start=$SECONDS
    status=0
    renice -n 19 -p "$BASHPID" >/dev/null
    ionice -c 2 -n 7 -p "$BASHPID" 2>/dev/null
    "$@" >"$log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$log.status"
  ) &
  background_pids[$name]=$!
  background_logs[$name]=$log
}

await_stage() {
  local name=$1 log=${background_logs[$1]} status seconds
  wait "${background_pids[$name]}"
  read -r status seconds <"$log.status" 2>/dev/null || { status=1 seconds=0; }
  printf '\n=== %s: output\n' "$name"
  cat "$log"
  if ((status == 0)); then
    record_stage "$name" passed "$seconds"
  else
    record_stage "$name" "FAILED (exit $status)" "$seconds"
  fi
  printf '=== %s: %s after %s\n' "$name" "${stage_results[-1]}" "$(stage_clock "${stage_seconds[-1]}")"
  return "$status"
}

# skip_stage NAME REASON: records a stage that could not run; it counts as failed, since the
# reason is always an earlier failure.
skip_stage() {
  printf '\n=== %s: not run (%s)\n' "$1" "$2"
  record_stage "$1" "NOT RUN ($2)" 0
}

record_stage() {
  stage_names+=("$1")
  stage_results+=("$2")
  stage_seconds+=("$3")
  [[ $2 == passed ]] || stage_failed=1
}

# stage_note TEXT: a line for the end of the summary, such as a skipped or failed test.
stage_note() {
  stage_notes+=("$1")
}

stage_clock() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

# stage_summary: the table of stages with their results and times, and the time since the script
# started; exit status 1 if any stage failed.
stage_summary() {
  local i
  printf '\n=== summary\n'
  for i in "${!stage_names[@]}"; do
    printf '  %-16s %8s  %s\n' "${stage_names[$i]}" "$(stage_clock "${stage_seconds[$i]}")" "${stage_results[$i]}"
  done
  printf '  %-16s %8s\n' "all (wall clock)" "$(stage_clock "$SECONDS")"
  for i in "${stage_notes[@]+"${stage_notes[@]}"}"; do
    printf '  %s\n' "$i"
  done
  return "$stage_failed"
}
