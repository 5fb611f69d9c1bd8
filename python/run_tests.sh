#!/usr/bin/env bash
# Runs the Python package's tests against a build folder:
#   python/run_tests.sh BUILD_DIR [pytest options...]
# BOTLINK_TEST_LIMIT_S sets the time limit of each test in seconds (60 unless set).
# BUILD_DIR must hold the built libbotlink, botsim, bot-example, botlink-dump,
# private-loopback (in which the READMEs' recipes run) and wait-loop (a C
# controller the grading tests run).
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
for file in "$BOTLINK_LIBRARY" "$BOTSIM" "$BOT_EXAMPLE" "$BOTLINK_DUMP" "$build/tools/private-loopback" \
            "$build/tests/example/wait-loop"; do
  [ -e "$file" ] || { echo "python/run_tests.sh: $file is missing; build the targets botlink, botsim, bot-example, botlink-dump, private-loopback and wait-loop" >&2; exit 1; }
done
# Every test has a time limit (pytest-timeout): one that hangs fails by its
# name, with every thread's stack, instead of holding the stage up. The limit
# leaves the slow browser tests room; a test that needs more says so
# (@pytest.mark.timeout). The thread method also ends a test stuck in a call
# into the library, which no signal interrupts: its worker ends, and
# pytest-xdist reports the test as failed and starts another worker.
limit=${BOTLINK_TEST_LIMIT_S:-60}
/usr/bin/python3 -c "import pytest_timeout" 2>/dev/null ||
  { echo "python/run_tests.sh: pytest-timeout is missing; install Debian's python3-pytest-timeout" >&2; exit 1; }
# Debian's pytest runs under the system's interpreter.
# -rs: the skipped tests with their reasons; -n auto: the tests spread over
# a worker per core (pytest-xdist), as most of them wait on botsim's clock
# (-n 0 runs them one after another).
exec /usr/bin/python3 -m pytest -p no:cacheprovider -rs -n auto --timeout "$limit" --timeout-method thread \
  "$here/tests" "$@"
