#!/usr/bin/env bash
# README.md's install recipe, from its text, in a Release tree of its own;
# then the Debian packages, built from a second Release tree whose
# compilations the compiler cache answers from the first (lintian passes
# them: no error), unpacked into a throw-away root, and what they installed
# run there: botsim with its installed scenario, a C controller built
# against libbotlink-dev with README's pkg-config recipe and recorded for
# botlink-dump and the installed dissector, README's Python controller on
# python3-botlink, and botlink-grade grading the installed bot-example.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
# shellcheck source=scripts/botsim_log.sh
source "$SOURCE/scripts/botsim_log.sh"
# In the build folder, at the same place each time, for the compiler cache.
WORK=$BUILD/deb-test
mkdir -p "$WORK"
rm -rf "$WORK/root" "$WORK/run" "$WORK/prefix"
botsimPid=
cleanup() {
  [ -n "$botsimPid" ] && kill "$botsimPid" 2>/dev/null && wait "$botsimPid" 2>/dev/null
  rm -rf "$WORK/root" "$WORK/run" "$WORK/prefix"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
recipe() { "$SOURCE/tests/recipes/recipe.py" "$SOURCE/README.md" "$@"; }
seconds() { echo "   $1: $((SECONDS - $2)) s"; }

echo "== README's install recipe, in $WORK/release"
start=$SECONDS
(cd "$SOURCE" && PREFIX=$WORK/prefix timeout 1200 bash -euo pipefail -c "$(recipe install \
  "-B build"="-B $WORK/release" "--build build"="--build $WORK/release" "--install build"="--install $WORK/release")") \
  >"$WORK/release.log" 2>&1 || { tail -30 "$WORK/release.log"; fail "README's install recipe failed"; }
seconds "the install recipe" $start
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$WORK/release/CMakeCache.txt" || fail "the recipe's build is not a Release build"
timeout 10 "$WORK/prefix/bin/botsim" --help >"$WORK/help.txt"
grep -q "$WORK/prefix/share/botlink/scenarios/default.json" "$WORK/help.txt" ||
  fail "the installed botsim's --help names no scenario of the prefix"
[ -f "$WORK/prefix/share/botlink/scenarios/default.json" ] || fail "the recipe installed no scenarios"

echo "== the packages, checked by lintian"
start=$SECONDS
JOBS=4 "$SOURCE/packaging/debian/build_packages.sh" "$SOURCE" "$WORK/packages" || fail "the packages or lintian failed"
seconds "the packages and lintian" $start
ROOT=$WORK/root
# Each listing is kept whole before it is searched: grep -q would end the
# pipe early, and pipefail would count the writer's broken pipe as a failure.
for package in libbotlink1 libbotlink-dev botsim botlink-tools python3-botlink; do
  deb=$(ls "$WORK/packages/${package}_"*.deb) || fail "no package $package"
  [ "$(dpkg-deb --field "$deb" Package)" = "$package" ] || fail "$deb is not $package"
  contents=$(dpkg-deb --contents "$deb")
  for doc in copyright changelog.Debian.gz; do
    grep -q "usr/share/doc/$package/$doc\$" <<<"$contents" || fail "$package has no $doc"
  done
  # Every program a package installs has its manual page there.
  # shellcheck disable=SC2013 # program names hold no spaces
  for program in $(sed -n 's|.* \./usr/bin/||p' <<<"$contents"); do
    grep -q "usr/share/man/man1/$program.1.gz\$" <<<"$contents" || fail "$program has no manual page"
  done
  dpkg-deb -x "$deb" "$ROOT"
done
control=$(dpkg-deb --ctrl-tarfile "$WORK/packages/libbotlink1_"*.deb | tar -t)
grep -qx './shlibs' <<<"$control" || fail "libbotlink1 has no shlibs"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$ROOT/usr/lib/$multiarch
mkdir -p "$WORK/run"
cd "$WORK/run"

echo "== botsim --help names the installed default scenario"
scenario=$(timeout 10 "$ROOT/usr/bin/botsim" --help | grep -o '/usr/share/botlink/scenarios/default.json') ||
  fail "botsim --help names no installed scenario"
[ -f "$ROOT$scenario" ] || fail "$scenario is not in the botsim package"

echo "== the installed botsim, on the installed scenario"
timeout 300 "$ROOT/usr/bin/botsim" --port 0 --lockstep --scenario "$ROOT$scenario" >botsim.log 2>&1 &
botsimPid=$!
port=$(botsim_port botsim.log) || fail "botsim did not start in 10 s: $(cat botsim.log)"

echo "== a C controller against libbotlink-dev: README's pkg-config recipe"
ln -s "$SOURCE/tests" tests
# shellcheck disable=SC2016 # the recipe's own text, replaced
PREFIX=$ROOT/usr timeout 120 bash -euo pipefail -c "$(recipe pkg-config \
  '$PREFIX/lib/pkgconfig'="$ROOT/usr/lib/$multiarch/pkgconfig")" || fail "README's pkg-config recipe failed against libbotlink-dev"
BOTLINK_RECORD=$PWD/rec.pcapng timeout 60 ./drive_bot "$port" || fail "the C controller did not drive bot 0"

echo "== botlink-dump and the installed dissector read its recording"
timeout 60 "$ROOT/usr/bin/botlink-dump" rec.pcapng >dump.txt || fail "botlink-dump failed"
grep -Eq ' cycle [0-9]+ drive ([1-9A-F][0-9A-F]|0[1-9A-F]) ' dump.txt || fail "botlink-dump shows no cycle that drives bot 0: $(head -5 dump.txt)"
timeout 60 "$ROOT/usr/bin/botlink-dump" --report run.html rec.pcapng 2>report.log || fail "botlink-dump --report failed: $(cat report.log)"
grep -q '<script type="application/json" id="run">' run.html || fail "the report holds no run"
! grep -Eq '(src|href)="https?:' run.html || fail "the report loads something from elsewhere"
dissector=$ROOT/usr/lib/$multiarch/wireshark/plugins/botlink.lua
# (Each output is kept whole: grep -q would end a pipe early.)
timeout 10 tshark -G folders >folders.txt 2>&1
grep -q "^Global Lua Plugins:.*[[:space:]]/usr/lib/$multiarch/wireshark/plugins\$" folders.txt ||
  fail "the dissector is not where tshark looks for Lua plugins: $(cat folders.txt)"
timeout 60 tshark -X "lua_script:$dissector" -r rec.pcapng -V >dissected.txt 2>&1 || fail "tshark failed: $(tail -5 dissected.txt)"
grep -q '^Bot link' dissected.txt || fail "tshark did not dissect the recording: $(head -20 dissected.txt)"

echo "== README's Python controller on python3-botlink"
recipe python 3000="$port" >follow.py
PYTHONPATH=$ROOT/usr/lib/python3/dist-packages timeout 120 python3 follow.py || fail "README's Python recipe failed"
{ kill "$botsimPid"; wait "$botsimPid"; } 2>/dev/null || true
botsimPid=

echo "== botlink-grade grades the installed bot-example on the installed scenarios"
PYTHONPATH=$ROOT/usr/lib/python3/dist-packages BOTLINK_WINDOW=headless timeout 300 "$ROOT/usr/bin/botlink-grade" \
  --botsim "$ROOT/usr/bin/botsim" "$ROOT$scenario" "$ROOT/usr/share/botlink/scenarios/u_turn.json" \
  -- "$ROOT/usr/bin/bot-example" --port '{port}' --run | tee grade.txt || fail "botlink-grade: a run did not hold"
echo "== the packages' programs ran from their root"
