#!/usr/bin/env bash
# Installs the built project into a temporary prefix and builds two controllers
# against it with README.md's own recipes of "Use it in your own program",
# taken from its text: a C program through pkg-config and a C++ one through
# the CMake package. A third builds the library as a subproject. Each connects
# to the installed botsim, takes bot 0 and drives it. The installed botsim
# serves its live page from itself, with no file beside it.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
# shellcheck source=scripts/botsim_log.sh
source "$SOURCE/scripts/botsim_log.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
# Inside the build folder, at the same place each time, so that a compiler
# cache finds the consumers' objects again.
WORK=$BUILD/install-test
rm -rf "$WORK"
mkdir -p "$WORK"
botsimPid=
cleanup() {
  [ -n "$botsimPid" ] && kill "$botsimPid" 2>/dev/null && wait "$botsimPid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
PREFIX=$WORK/prefix

echo "== cmake --install into $PREFIX"
timeout 120 cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
for file in include/botlink/botlink.h include/botlink/host/vex_bot_library.h lib/libbotlink.so.$version \
            lib/libbotlink.so.1 lib/libbotlink.so lib/libbotlink-host.so.1 lib/pkgconfig/botlink.pc \
            lib/cmake/botlink/botlinkConfig.cmake bin/botsim bin/bot-example; do
  [ -e "$PREFIX/$file" ] || fail "$file was not installed"
done
soname=$(objdump -p "$PREFIX/lib/libbotlink.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libbotlink.so.1 ] || fail "soname is '$soname', not libbotlink.so.1"

echo "== the installed botsim on a free port"
"$PREFIX/bin/botsim" --port 0 --http 0 >"$WORK/botsim.log" 2>&1 &
botsimPid=$!
port=$(botsim_port "$WORK/botsim.log") || fail "botsim did not start: $(cat "$WORK/botsim.log")"
page=$(log_value "$WORK/botsim.log" 's/.*live page on \(http:[^ ]*\)$/\1/p') ||
  fail "botsim printed no live page: $(cat "$WORK/botsim.log")"
for file in "" page.js page.css; do
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10).read()' "$page$file" ||
    fail "the installed botsim's live page has no '$file' at $page"
done

# The recipes name their sources from the top of the source tree; each runs
# in a shell of its own, bounded.
recipe() { "$SOURCE/tests/recipes/recipe.py" "$SOURCE/README.md" "$@"; }
cd "$WORK"
ln -s "$SOURCE/tests" tests
export PREFIX

echo "== a C controller through pkg-config: README's recipe"
timeout 120 bash -euo pipefail -c "$(recipe pkg-config)" || fail "README's pkg-config recipe failed"
timeout 60 ./drive_bot "$port" || fail "the C controller did not drive bot 0"

echo "== a C++ controller through the CMake package: README's recipe"
timeout 300 bash -euo pipefail -c "$(recipe cmake-package)" >/dev/null || fail "README's CMake package recipe failed"
BOTLINK_WINDOW=headless timeout 60 ./consumer/drive_bot_host "$port" || fail "the C++ controller did not drive bot 0"
echo "== the library as a subproject"
timeout 120 cmake -S "$HERE/subproject_consumer" -B subproject -DBOTLINK_SOURCE_DIR="$SOURCE" >/dev/null
for dependency in GTest_DIR benchmark_DIR FLTK_LIBRARY FFMPEG_PROGRAM; do
  ! grep -q "^$dependency:" subproject/CMakeCache.txt || fail "the subproject looked for $dependency"
done
timeout 300 cmake --build subproject -j 2 >/dev/null
timeout 60 ./subproject/drive_bot "$port" || fail "the subproject's controller did not drive bot 0"
echo "== all three controllers drove bot 0"
