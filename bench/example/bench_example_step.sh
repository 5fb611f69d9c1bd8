#!/usr/bin/env bash
# The unchanged bot-example in step mode with no pause (BOTLINK_STEP=1
# BOTLINK_PAUSE_US=0) against botsim --lockstep, run by the demo under Xvfb:
# the time from bot 0's grant ("fahren..." pressed) to its stop on the red
# mark, by botsim's own clock (goal: under 1 s). Three runs.
#
#   bench/example/bench_example_step.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: bench_example_step.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
GOAL=1.0

seconds() { sed -n "s/^\[ *\([0-9.]*\)\] .*$1.*/\1/p" "$OUT/botsim.log" | head -n1; }
results=()
for run in 1 2 3; do
  if ! env -u DISPLAY BOTLINK_STEP=1 BOTLINK_PAUSE_US=0 DEMO_OUT="$OUT" DEMO_LIMIT=60 \
      "$ROOT/scripts/demo.sh" "$BUILD" --lockstep >"$OUT/demo.log" 2>&1; then
    echo "run $run: the demo failed:"
    tail -n 5 "$OUT/demo.log"
    exit 1
  fi
  granted=$(seconds 'granted bot 0')
  stopped=$(seconds 'bot 0 stopped')
  results+=("$(awk -v a="$granted" -v b="$stopped" 'BEGIN { printf "%.3f", b - a }')")
  cp "$OUT/botsim.log" "$OUT/botsim-$run.log"
done
sorted=$(printf '%s\n' "${results[@]}" | sort -n)
median=$(sed -n 2p <<<"$sorted")
verdict=$(awk -v m="$median" -v g="$GOAL" 'BEGIN { print (m < g) ? "met" : "missed" }')
echo "bot-example, step mode, no pause, botsim --lockstep: from the grant of bot 0 to its stop on the mark" \
  "$median s (runs: ${results[*]} s); goal under $GOAL s: $verdict"
echo "  $(grep -h 'bot 0 stopped' "$OUT/botsim-1.log" | head -n1 | sed 's/^\[[^]]*\] //')"
