#!/bin/bash
# Runs an interactive Octave session fed through a FIFO, interrupts each
# long call with SIGINT about a second after it starts, and reports how
# long after each interrupt the prompt took the next command.
#
#   interrupt_session.sh SETUP CALLS FINAL WAIT_SECONDS -- OCTAVE_COMMAND...
#
# SETUP is a file of Octave lines run first, CALLS one of long calls, one
# a line, FINAL one of lines run after the last interrupt. WAIT_SECONDS
# bounds each wait for the session's answer. Prints
# "interrupt K: back after S s" per call, or "interrupt K: no answer", then
# "session exit R". The session's output is in $SESSION_OUTPUT when set.
set -u
setup=$1 calls=$2 final=$3 limit=$4
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${SESSION_OUTPUT:-$work/out}
mkfifo "$work/in"
"$@" --norc --no-history --quiet --interactive <"$work/in" >"$out" 2>&1 &
pid=$!
exec 7>"$work/in"

# Waits until the output holds the line $1; prints the seconds it took.
wait_for() {
  local start now
  start=$(date +%s.%N)
  while ! grep -qE -- "(^|> )$1\$" "$out"; do
    now=$(date +%s.%N)
    if (($(echo "$now - $start > $limit" | bc))); then return 1; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.02
  done
  echo "$(date +%s.%N) - $start" | bc
}

echo "PS1 (''); PS2 ('');" >&7
cat "$setup" >&7
echo "printf('ready\n'); fflush(stdout);" >&7
wait_for ready >/dev/null || echo "setup: no answer"
k=0
while IFS= read -r call; do
  k=$((k + 1))
  echo "printf('go $k\n'); fflush(stdout); $call" >&7
  if ! wait_for "go $k" >/dev/null; then echo "interrupt $k: did not start"; continue; fi
  sleep 1
  # A call that shows its progress is interrupted once the line is out: on
  # a loaded machine its first second may go to the observed score.
  case $call in
    *progress*)
      tries=0
      while ! grep -q "Surrogates: [0-9]* of" "$out" && [ "$tries" -lt $((limit * 50)) ]; do
        sleep 0.02
        tries=$((tries + 1))
      done
      ;;
  esac
  kill -INT "$pid"
  echo "printf('back $k\n'); fflush(stdout);" >&7
  if took=$(wait_for "back $k"); then
    echo "interrupt $k: back after $took s"
  else
    echo "interrupt $k: no answer"
  fi
done <"$calls"
cat "$final" >&7
echo "exit(0)" >&7
exec 7>&-
wait "$pid"
echo "session exit $?"
