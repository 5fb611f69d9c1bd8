#!/usr/bin/env bash
# The soak run: botsim with several clients that connect, request, drive, kick,
# start video and disconnect at random, and one client that misbehaves.
#   scripts/soak.sh BUILD_DIR     (SOAK_SECONDS, default 600; SOAK_CLIENTS, default 6)
set -euo pipefail
build=${1:?usage: soak.sh BUILD_DIR}
seconds=${SOAK_SECONDS:-600}
clients=${SOAK_CLIENTS:-6}
logs=$(mktemp -d /tmp/soak.XXXXXX)
# shellcheck source=scripts/botsim_log.sh
source "$(dirname "$0")/botsim_log.sh"

"$build/sim/botsim" --port 0 >"$logs/botsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
port=$(botsim_port "$logs/botsim.log") || { echo "soak: botsim did not start"; cat "$logs/botsim.log"; exit 1; }

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo '?'; }
echo "soak: botsim on port $port; $clients clients and one misbehaving client for ${seconds}s; logs in $logs"
echo "soak: botsim resident at start $(rss "$sim") kB"

pids=()
for c in $(seq "$clients"); do
  "$build/bench/soak/soak_client" --port "$port" --seconds "$seconds" --seed "$c" >"$logs/client$c.log" 2>&1 &
  pids+=($!)
done
"$build/bench/soak/soak_client" --port "$port" --seconds "$seconds" --seed 99 --misbehave >"$logs/misbehaving.log" 2>&1 &
pids+=($!)

start=$SECONDS
while kill -0 "${pids[0]}" 2>/dev/null; do
  sleep 30
  echo "soak: $((SECONDS - start))s of ${seconds}s, botsim resident $(rss "$sim") kB"
done

failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
echo "soak: botsim resident at end $(rss "$sim") kB"
cat "$logs"/client*.log "$logs/misbehaving.log"
if ! kill -0 "$sim" 2>/dev/null; then
  echo "soak: botsim died"; failed=1
fi
[ "$failed" = 0 ] && echo "soak: passed" || echo "soak: FAILED (see $logs)"
exit "$failed"
