#!/usr/bin/env bash
# The main job end to end: botsim with its viewer, and the example controller
# bot-example, which connects to localhost:3000, takes bot 0 and follows the
# track until it stops on the red mark.
#
#   scripts/demo.sh BUILD_DIR [more botsim options, e.g. --lockstep]
#
# Without a display both run under Xvfb and the buttons "Verbinden" and
# "fahren..." are pressed here; with a display the windows are yours: press
# them yourself, and quit with "Beenden". Exits 0 only if bot 0 stopped on
# the red mark. DEMO_LIMIT (seconds, default 180) bounds the wait for it;
# DEMO_OUT (default BUILD_DIR/demo) is where its logs and screenshot go.
# DEMO_EXAMPLE (a command line) runs another build of the example instead of
# BUILD_DIR's, e.g. "wine bot-example.exe" for the Windows one.
#
# The example looks for its server on localhost:3000, always. When another
# program listens there, the demo runs botsim and bot-example in a network of
# their own (tools/private-loopback), where 3000 is free.
set -euo pipefail

BUILD=$(cd "${1:?usage: demo.sh BUILD_DIR [botsim options]}" && pwd)
shift
BOTSIM=$BUILD/sim/botsim
read -ra EXAMPLE <<<"${DEMO_EXAMPLE:-$BUILD/example/bot-example}"
PRIVATE_LOOPBACK=$BUILD/tools/private-loopback
PORT=3000
OUT=${DEMO_OUT:-$BUILD/demo}
LIMIT=${DEMO_LIMIT:-180}
mkdir -p "$OUT"
LOG=$OUT/botsim.log
SCREENSHOT=$OUT/demo-screenshot.png
: >"$LOG"
rm -f "$SCREENSHOT"

say() { echo "demo: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for program in "$BOTSIM" "${EXAMPLE[0]}" "$PRIVATE_LOOPBACK"; do
  command -v "$program" >/dev/null || fail "$program is missing: build first (./run demo does)"
done

portTaken() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
if portTaken; then
  [ -z "${DEMO_IN_PRIVATE_LOOPBACK:-}" ] || fail "port $PORT is taken even in a network of our own"
  say "port $PORT is taken by another program: running botsim and bot-example in a network of their own"
  DEMO_IN_PRIVATE_LOOPBACK=1 exec "$PRIVATE_LOOPBACK" "$0" "$BUILD" "$@"
fi

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display of our own when there is none. Display numbers are shared with
# everything else on this machine: take a random high one, and another if it
# does not answer.
headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  displayFile=$OUT/xvfb.display
  for _ in 1 2 3 4 5; do
    number=$((200 + RANDOM % 700))
    : >"$displayFile"
    Xvfb ":$number" -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3>"$displayFile" 2>"$OUT/xvfb.log" &
    xvfbPid=$!
    for _ in $(seq 100); do
      [ -s "$displayFile" ] || ! kill -0 "$xvfbPid" 2>/dev/null && break
      sleep 0.1
    done
    if [ -s "$displayFile" ] && xdpyinfo -display ":$number" >/dev/null 2>&1; then
      pids+=($xvfbPid)
      export DISPLAY=":$number"
      break
    fi
    kill "$xvfbPid" 2>/dev/null || true
    wait "$xvfbPid" 2>/dev/null || true
  done
  [ "${DISPLAY:-}" = ":${number}" ] || fail "Xvfb did not start (see $OUT/xvfb.log)"
  say "no display: running under Xvfb on $DISPLAY"
fi

# waitFor PATTERN SECONDS: until botsim's log has a matching line.
waitFor() {
  local pattern=$1 until=$((SECONDS + $2))
  while ! grep -qE "$pattern" "$LOG"; do
    ((SECONDS < until)) || return 1
    kill -0 "$botsimPid" 2>/dev/null || fail "botsim ended (see $LOG)"
    sleep 0.2
  done
}
lineOf() { grep -E "$1" "$LOG" | head -n1; }

say "starting botsim on 127.0.0.1:$PORT with its viewer"
"$BOTSIM" --port "$PORT" --view --trace "$@" >"$LOG" 2>&1 &
botsimPid=$!
pids+=($botsimPid)
# botsim's event lines as they come; its trace lines feed the progress below.
tail -n +1 -f "$LOG" --pid "$botsimPid" | grep --line-buffered -v '\] step [0-9]*:' | sed -u 's/^/  botsim| /' &
pids+=($!)
waitFor 'listening on' 10 || fail "botsim did not start listening"

say "starting bot-example"
"${EXAMPLE[@]}" >"$OUT/bot-example.log" 2>&1 &
examplePid=$!
pids+=($examplePid)
window=$(xdotool search --sync --onlyvisible --name '^Bot Control$' | head -n1) ||
  fail "the Bot Control window did not appear"
viewer=$(xdotool search --sync --onlyvisible --name '^botsim arena$' | head -n1) ||
  fail "the botsim viewer did not appear"

if ((headless)); then
  # Side by side: Bot Control at the left, the arena to its right.
  xdotool windowmove "$window" 0 0
  [ -n "$viewer" ] && xdotool windowmove "$viewer" 420 0
  sleep 0.5
  press() { xdotool mousemove --window "$window" 100 "$(($1 + 10))" click 1; }
  say 'pressing "Verbinden"'
  press 0
  waitFor 'logged in' 15 || fail "bot-example did not connect"
  say "connected: $(lineOf 'logged in' | sed 's/^\[[^]]*\] //')"
  say 'pressing "fahren..."'
  press 20
else
  say 'windows are up: press "Verbinden", then "fahren..." in the Bot Control window'
  waitFor 'logged in' 600 || fail "nobody connected"
  say "connected: $(lineOf 'logged in' | sed 's/^\[[^]]*\] //')"
fi

waitFor 'granted bot 0' 30 || fail "bot 0 was not granted"
say "bot 0 granted"
waitFor 'bot 0 moving' 30 || fail "bot 0 did not start moving"
say "bot 0 moving: following the track"
until=$((SECONDS + LIMIT))
while ! grep -q 'bot 0 stopped' "$LOG"; do
  ((SECONDS < until)) || fail "bot 0 did not stop within ${LIMIT}s"
  kill -0 "$botsimPid" 2>/dev/null || fail "botsim ended (see $LOG)"
  sleep 2
  where=$(grep -oE '\] step [0-9]+: bot0 \([-0-9]+, [-0-9]+' "$LOG" | tail -n1 | sed 's/.*bot0 (//') || true
  [ -n "$where" ] && say "bot 0 at ($where) mm"
done
stopped=$(lineOf 'bot 0 stopped' | sed 's/^\[[^]]*\] //')
sleep 0.5  # let the viewer show the final position
import -window "$window" "$OUT/bot-control.png" && import -window "$viewer" "$OUT/arena.png" &&
  convert "$OUT/bot-control.png" "$OUT/arena.png" -background black +append "$SCREENSHOT" &&
  say "screenshot of both windows: $SCREENSHOT"
case $stopped in
  *'on the red mark'*) say "SUCCESS: $stopped" ;;
  *) fail "$stopped, not on the red mark" ;;
esac

if ((!headless)); then
  say 'the windows are yours: "Beenden" quits bot-example, then botsim stops'
  wait "$examplePid" || true
fi
exit 0
