#!/usr/bin/env bash
# Installs the Debian packages that ./run package built into this machine
# (as root, with apt, so that their dependencies and maintainer scripts run as
# for any user) and runs the installed programs as the READMEs' recipes
# have them: botsim, bot-example, botlink-dump, the Python package and
# botlink-grade; then, with a C compiler and pkg-config installed, README's
# pkg-config recipe against libbotlink-dev. Meant for a fresh Debian 12:
#
#   ./run package && sudo scripts/try_packages.sh [PACKAGE_DIR]
#
# PACKAGE_DIR defaults to build-package. Port 3000 must be free (the
# example's server port). Exits 0 only if every step passed.
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/botsim_log.sh
source "$SOURCE/scripts/botsim_log.sh"
PACKAGES=$(cd "${1:-$SOURCE/build-package}" && pwd)
WORK=$(mktemp -d /tmp/try-packages.XXXXXX)
botsimPid=
cleanup() {
  [ -n "$botsimPid" ] && kill "$botsimPid" 2>/dev/null && wait "$botsimPid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
say() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
recipe() { "$SOURCE/tests/recipes/recipe.py" "$@"; }
apt() { DEBIAN_FRONTEND=noninteractive timeout 900 apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }
[ "$(id -u)" = 0 ] || fail "run as root: the packages are installed with apt-get"
debs=("$PACKAGES"/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in $PACKAGES: ./run package builds them"

say "apt-get install ${debs[*]##*/}"
apt update >/dev/null
apt install --no-install-recommends "${debs[@]}" >"$WORK/apt.log" 2>&1 || { tail -20 "$WORK/apt.log"; fail "apt-get install"; }
for package in libbotlink1 libbotlink-dev botsim botlink-tools python3-botlink; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = 'install ok installed' ] || fail "$package is not installed"
  [ -f "/usr/share/doc/$package/copyright" ] || fail "$package has no copyright file"
done
for program in botsim bot-example botlink-dump botlink-grade; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not installed in /usr/bin"
  [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
loaderCache=$(ldconfig -p)  # kept whole: grep -q would break the pipe
grep -q 'libbotlink\.so\.1 ' <<<"$loaderCache" || fail "the loader's cache does not know libbotlink.so.1"
cd "$WORK"

say "botsim --help names the installed default scenario"
timeout 10 botsim --help >help.txt
scenario=$(grep -o '/usr/share/botlink/scenarios/default.json' help.txt) || fail "botsim --help names no installed scenario"
[ -f "$scenario" ] || fail "$scenario is not installed"

# The recipes' programs and scenarios under their installed names.
installed=(build/sim/botsim=botsim build/example/bot-example=bot-example sim/scenarios/=/usr/share/botlink/scenarios/)
export BOTLINK_WINDOW=headless
if timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3000' 2>/dev/null; then
  fail "something listens on port 3000 here, where botsim and bot-example meet"
fi

say "sim/README.md's graded run: the installed bot-example on an installed scenario"
timeout 300 bash -euo pipefail -c "$(recipe "$SOURCE/sim/README.md" until "${installed[@]}")" >until.txt 2>&1 ||
  { tail -5 until.txt; fail "the graded run did not hold"; }
grep '\] held: ' until.txt

say "README.md's Python controller on python3-botlink, recorded, against the installed botsim"
timeout 300 botsim --lockstep >botsim.log 2>&1 &
botsimPid=$!
for _ in $(seq 100); do grep -q 'listening on' botsim.log && break; sleep 0.1; done
grep -q 'listening on' botsim.log || fail "botsim did not start listening in 10 s: $(cat botsim.log)"
recipe "$SOURCE/README.md" python >follow.py
BOTLINK_RECORD=$WORK/rec.pcapng timeout 120 python3 follow.py || fail "README's Python recipe failed"
{ kill "$botsimPid"; wait "$botsimPid"; } 2>/dev/null || true
botsimPid=
grep 'bot 0 stopped on the red mark' botsim.log || fail "bot 0 did not stop on the mark: $(tail -5 botsim.log)"

say "botlink-dump reads the recording"
timeout 60 botlink-dump rec.pcapng >dump.txt || fail "botlink-dump failed"
grep -Eq ' cycle [0-9]+ drive ([1-9A-F][0-9A-F]|0[1-9A-F]) ' dump.txt || fail "botlink-dump shows no cycle that drives bot 0"
echo "$(wc -l <dump.txt) lines"

say "botlink-dump writes the recording's report, one file that loads nothing from elsewhere"
timeout 60 botlink-dump --report run.html rec.pcapng || fail "botlink-dump --report failed"
grep -q '<script type="application/json" id="run">' run.html || fail "the report holds no run"
! grep -Eq '(src|href)="https?:' run.html || fail "the report loads something from elsewhere"
echo "$(wc -c <run.html) bytes"

say "botlink-grade grades the installed bot-example"
timeout 300 botlink-grade --world-limit 60 /usr/share/botlink/scenarios/default.json /usr/share/botlink/scenarios/u_turn.json \
  -- bot-example --port '{port}' --run || fail "botlink-grade: a run did not hold"

say "README.md's pkg-config recipe against libbotlink-dev (with gcc and pkg-config installed for it)"
apt install --no-install-recommends gcc libc6-dev pkg-config >>"$WORK/apt.log" 2>&1 || fail "apt-get install gcc pkg-config"
ln -s "$SOURCE/tests" tests
multiarch=$(gcc -dumpmachine)
# shellcheck disable=SC2016 # the recipe's own text, replaced
timeout 120 bash -euo pipefail -c "$(recipe "$SOURCE/README.md" pkg-config \
  '$PREFIX/lib/pkgconfig'="/usr/lib/$multiarch/pkgconfig")" || fail "README's pkg-config recipe failed"
timeout 300 botsim --port 0 --http 0 >botsim.log 2>&1 &
botsimPid=$!
port=$(botsim_port botsim.log) || fail "botsim did not start in 10 s: $(cat botsim.log)"
timeout 60 ./drive_bot "$port" || fail "the C controller did not drive bot 0"

say "the installed botsim serves its live page from itself"
page=$(log_value botsim.log 's/.*live page on \(http:[^ ]*\)$/\1/p') || fail "botsim printed no live page"
for file in "" page.js page.css; do
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10).read()' "$page$file" ||
    fail "the live page has no '$file' at $page"
done
say "the installed packages passed"
