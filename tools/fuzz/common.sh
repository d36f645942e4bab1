# Shared by the fuzzing scripts: run_two_at_a_time FUNCTION ITEM... calls FUNCTION ITEM for each
# item, two at a time; its status is 1 when any call failed.
run_two_at_a_time() {
  local fn=$1
  shift
  local status=0
  local pids=()
  for item in "$@"; do
    "$fn" "$item" &
    pids+=($!)
    if [ ${#pids[@]} -ge 2 ]; then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  return $status
}
