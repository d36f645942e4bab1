# Shared by the fuzzing scripts: run_two_at_a_time FUNCTION ITEM... calls FUNCTION ITEM for each
# item, two at a time (the next one starts as soon as either call ends); its status is 1 when
# any call failed.
run_two_at_a_time() {
  local fn=$1
  shift
  local status=0 running=0
  for item in "$@"; do
    if [ $running -ge 2 ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    "$fn" "$item" &
    running=$((running + 1))
  done
  while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  return $status
}
