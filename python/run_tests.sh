#!/usr/bin/env bash
# Runs the Python package's tests against a build folder:
#   python/run_tests.sh BUILD_DIR [pytest options...]
# BUILD_DIR must hold the built libbotlink, botsim, bot-example, botlink-dump and
# private-loopback (in which the READMEs' recipes run).
set -euo pipefail
if (($# < 1)); then
  echo "usage: python/run_tests.sh BUILD_DIR [pytest options...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
export BOTLINK_LIBRARY="$build/link/libbotlink.so"
export BOTSIM="$build/sim/botsim"
export BOT_EXAMPLE="$build/example/bot-example"
export BOTLINK_DUMP="$build/tools/botlink-dump"
# The browser tests keep their pages' screenshots here.
export BOT_SCREENSHOTS="$build/browser-screenshots"
for file in "$BOTLINK_LIBRARY" "$BOTSIM" "$BOT_EXAMPLE" "$BOTLINK_DUMP" "$build/tools/private-loopback"; do
  [ -e "$file" ] || { echo "python/run_tests.sh: $file is missing; build the targets botlink, botsim, bot-example, botlink-dump and private-loopback" >&2; exit 1; }
done
# Debian's pytest runs under the system's interpreter.
# -rs: the skipped tests with their reasons; -n auto: the tests spread over
# a worker per core (pytest-xdist), as most of them wait on botsim's clock
# (-n 0 runs them one after another).
exec /usr/bin/python3 -m pytest -p no:cacheprovider -rs -n auto "$here/tests" "$@"
