#!/bin/sh
# Stand-in for an engine: appends its name, arguments and working directory to
# $STUB_LOG and, when $STUB_READY is set, writes it as line 1 of the ready file
# $STUB_READY_NAME in the folder of the command file (its first argument); exits with
# $STUB_EXIT (0 when unset).
{
  printf 'engine=%s\n' "$(basename "$0")"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'cwd=%s\n' "$(pwd)"
} >> "$STUB_LOG"
if [ -n "$STUB_READY" ]; then
  printf '%s\n' "$STUB_READY" > "$(dirname "$1")/$STUB_READY_NAME"
fi
exit "${STUB_EXIT:-0}"
