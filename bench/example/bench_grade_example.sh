#!/usr/bin/env bash
# botlink-grade with the unchanged bot-example (--port {port} --run, headless,
# step mode with no pause) on eight scenario runs: every scenario file in
# sim/scenarios (the held tracks, a track with a gap and one without a mark,
# which end at a world-time limit of 30 s) and the held ones again, up to
# eight, two at a time. The figure is the grader's wall time (goal: under 10 s).
#
#   bench/example/bench_grade_example.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: bench_grade_example.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
GOAL=10.0

scenarios=("$ROOT"/sim/scenarios/*.json)
for again in "$ROOT"/sim/scenarios/{default,s_bends,u_turn}.json; do
  ((${#scenarios[@]} < 8)) && scenarios+=("$again")
done
started=$(date +%s.%N)
status=0
BOTLINK_WINDOW=headless BOTLINK_LIBRARY="$BUILD/link/libbotlink.so" BOTSIM="$BUILD/sim/botsim" PYTHONPATH="$ROOT/python" \
  python3 -m botlink.grade --jobs 2 --timeout 60 --world-limit 30 "${scenarios[@]}" \
  -- "$BUILD/example/bot-example" --port {port} --run >"$OUT/table" 2>&1 || status=$?
ended=$(date +%s.%N)
if ((status > 1)); then
  echo "the grader failed (status $status):"
  cat "$OUT/table"
  exit 1
fi
wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
verdict=$(awk -v w="$wall" -v g="$GOAL" 'BEGIN { print (w < g) ? "met" : "missed" }')
echo "botlink-grade, bot-example in step mode, ${#scenarios[@]} scenario runs, 2 at a time: $wall s; goal under $GOAL s: $verdict"
sed 's/^/  /' "$OUT/table"
