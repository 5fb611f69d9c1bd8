#!/usr/bin/env bash
# Builds the Debian packages (lintian passes them: no error), unpacks each into
# a throw-away root, and runs what they installed there: botsim with its
# installed scenario, a C controller built against libbotlink-dev through
# pkg-config as README.md's recipe has it, recording its link for
# botlink-dump, and README's Python controller on python3-botlink.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: deb_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
# In the build folder, at the same place each time, for the compiler cache.
WORK=$BUILD/deb-test
mkdir -p "$WORK"
rm -rf "$WORK/root" "$WORK/run"
botsimPid=
cleanup() {
  [ -n "$botsimPid" ] && kill "$botsimPid" 2>/dev/null && wait "$botsimPid" 2>/dev/null
  rm -rf "$WORK/root" "$WORK/run"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== the packages, checked by lintian"
"$SOURCE/packaging/debian/build_packages.sh" "$SOURCE" "$WORK/packages" || fail "the packages or lintian failed"
ROOT=$WORK/root
for package in libbotlink1 libbotlink-dev botsim botlink-tools python3-botlink; do
  deb=$(ls "$WORK/packages/${package}_"*.deb) || fail "no package $package"
  dpkg-deb --field "$deb" Package | grep -qx "$package" || fail "$deb is not $package"
  [ -n "$(dpkg-deb --contents "$deb" | grep "usr/share/doc/$package/copyright")" ] || fail "$package has no copyright"
  dpkg-deb -x "$deb" "$ROOT"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$ROOT/usr/lib/$multiarch
mkdir -p "$WORK/run"
cd "$WORK/run"

echo "== botsim --help names the installed default scenario"
scenario=$("$ROOT/usr/bin/botsim" --help | grep -o '/usr/share/botlink/scenarios/default.json') ||
  fail "botsim --help names no installed scenario"
[ -f "$ROOT$scenario" ] || fail "$scenario is not in the botsim package"
for page in botsim bot-example botlink-dump; do
  [ -f "$ROOT/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done

echo "== the installed botsim, on the installed scenario, in lock-step"
"$ROOT/usr/bin/botsim" --port 0 --lockstep --scenario "$ROOT$scenario" >botsim.log 2>&1 &
botsimPid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' botsim.log)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "botsim did not start: $(cat botsim.log)"

echo "== a C controller against libbotlink-dev: README's pkg-config recipe"
ln -s "$SOURCE/tests" tests
PREFIX=$ROOT/usr
(eval "$("$SOURCE/tests/recipes/recipe.py" "$SOURCE/README.md" pkg-config \
  '$PREFIX/lib/pkgconfig'="$PREFIX/lib/$multiarch/pkgconfig")") ||
  fail "README's pkg-config recipe failed against libbotlink-dev"
BOTLINK_RECORD=$PWD/rec.pcapng ./drive_bot "$port" || fail "the C controller did not drive bot 0"

echo "== botlink-dump reads its recording"
"$ROOT/usr/bin/botlink-dump" rec.pcapng >dump.txt || fail "botlink-dump failed"
[ "$(wc -l <dump.txt)" -gt 10 ] || fail "botlink-dump printed $(wc -l <dump.txt) lines"
[ -f "$ROOT/usr/lib/$multiarch/wireshark/plugins/botlink.lua" ] || fail "no dissector in Wireshark's plugin folder"

echo "== README's Python controller on python3-botlink"
"$SOURCE/tests/recipes/recipe.py" "$SOURCE/README.md" python 3000="$port" >follow.py
PYTHONPATH=$ROOT/usr/lib/python3/dist-packages timeout 120 python3 follow.py || fail "README's Python recipe failed"
echo "== the packages' programs ran from their root"
