#!/usr/bin/env bash
# The Windows zip as a user takes it: packed from this build, unpacked into a
# folder of its own, its README's recipes run as they stand there, with only
# what the zip holds; the programs they build run under Wine against the
# zip's own botsim.exe. MSVC itself is not here: its import library is read
# and linked by GNU ld, and the host's sources that its recipe lists are
# compiled with MinGW; then MSVC's recipes run as they stand with a stand-in
# for MSVC (msvc_recipes.sh), libc++ for the MSVC ABI from LIBCXX_PREFIX
# (scripts/build_libcxx_msvc.sh). No Windows Python either: the Python
# wheel is read, installed by pip for the Windows platform into a folder,
# and imported there by this machine's Python with the platform set to Windows.
#   windows_zip_test.sh BUILD_DIR SOURCE_DIR FFMPEG_PREFIX LIBCXX_PREFIX
set -euo pipefail
build=$(realpath "${1:?usage: windows_zip_test.sh BUILD_DIR SOURCE_DIR FFMPEG_PREFIX LIBCXX_PREFIX}")
source=$(realpath "${2:?}")
ffmpeg=$(realpath "${3:?}")
libcxx=$(realpath "${4:?no libc++ for the MSVC check: BOT_LIBCXX_MSVC_PREFIX is not set}")
version=$(sed -nE 's/^#define BOTLINK_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)$/\2/p' "$source/include/botlink/botlink.h" |
  paste -sd.)
work=$build/tests/install/windows-zip
rm -rf "$work"
mkdir -p "$work/user"
tools=x86_64-w64-mingw32
fail() {
  echo "FAILED: $*"
  exit 1
}

"$source/scripts/package_windows.sh" "$build" "$ffmpeg" "$work/dist/botlink-windows-x64.zip" >/dev/null
unzip -q "$work/dist/botlink-windows-x64.zip" -d "$work/user"
unzip -q "$work/dist/botlink-windows-x64-debug.zip" -d "$work/user"
cd "$work/user/botlink-windows-x64"
debug=$work/user/botlink-windows-x64-debug
# grep reads to the end of its pipe (no -q): under pipefail the writer of a
# pipe that grep -q left early fails with SIGPIPE.
recipe() { python3 "$source/tests/recipes/recipe.py" README.txt "$@"; }
run_recipe() {
  echo "== recipe $1"
  recipe "$@" | bash -euo pipefail -x || fail "recipe $1"
}

echo "== what the zip holds"
for file in bin/botlink.dll bin/botsim.exe bin/bot-example.exe lib/libbotlink.dll.a lib/botlink.lib lib/botlink.def \
  lib/libbotlink-host.a lib/cmake/botlink/botlinkConfig.cmake lib/pkgconfig/botlink.pc include/botlink/botlink.h \
  include/botlink/host/vex_bot_library.h include/botlink/host/win_names.h src/host/video_window.h \
  src/host/video_window.cpp share/botlink/scenarios/default.json LICENSE.txt FFMPEG-COPYING.LGPLv2.1.txt \
  CPP-HTTPLIB-LICENSE.txt NLOHMANN-JSON-LICENSE.txt relink/ffmpeg/configure-options.txt relink/ffmpeg/patches/series; do
  [ -s "$file" ] || fail "no $file"
done
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" FFMPEG-COPYING.LGPLv2.1.txt || fail "FFmpeg's licence is not the LGPL's text"
grep -q "MIT License" CPP-HTTPLIB-LICENSE.txt || fail "cpp-httplib's licence is not the MIT licence's text"
grep -q "Permission is hereby granted" NLOHMANN-JSON-LICENSE.txt || fail "nlohmann-json's licence is not the MIT licence's text"
# The source that was built: the tarball and every patch of the series.
ls relink/ffmpeg/ffmpeg_*.orig.tar.* >/dev/null || fail "no FFmpeg tarball"
grep -vE '^\s*(#|$)' relink/ffmpeg/patches/series | while read -r patch _; do
  [ -s "relink/ffmpeg/patches/$patch" ] || fail "the series names $patch, which is not there"
done

echo "== the documents, and every file that README.txt and the programs' --help name"
for file in README.txt CHANGELOG.md sim/README.md python/README.md python/examples/follow_track.py; do
  [ -s "$file" ] || fail "no $file"
done
grep -x "## $version" CHANGELOG.md >/dev/null || fail "CHANGELOG.md has no section for $version"
# A path in one of the zip's folders, or a file at its top, named anywhere
# in the text; the recipes' own names ([recipe NAME], my_bot/) are made by them.
names_missing='
import glob, re, sys
folders = ("bin", "lib", "include", "src", "share", "relink", "example", "python", "sim")
for source in sys.argv[1:]:
    text = re.sub(r"^\[recipe .*\]$", "", open(source, errors="replace").read(), flags=re.M)
    for word in re.findall(r"[\w.\\/*-]+", text):
        path = word.replace("\\", "/").rstrip(".")
        top = path.split("/")[0]
        named = ("/" in path and top in folders) or re.fullmatch(r"[A-Z][\w.-]*\.(txt|md)", path)
        if named and not glob.glob(path):
            print(f"{source} names {word}, which the zip lacks")'
timeout 60 wine bin/botsim.exe --help >"$work/botsim-help.txt" 2>&1 || fail "botsim.exe --help: $(cat "$work/botsim-help.txt")"
timeout 60 wine bin/bot-example.exe --help >"$work/example-help.txt" 2>&1 || fail "bot-example.exe --help failed"
missing=$(python3 -c "$names_missing" README.txt "$work/botsim-help.txt" "$work/example-help.txt")
[ -z "$missing" ] || fail "$missing"
grep "Windows Defender Firewall" README.txt >/dev/null || fail "README.txt does not say what the firewall asks"
grep -x "botsim.exe, bot-example.exe and botlink-grade are console programs: start" README.txt >/dev/null ||
  fail "README.txt does not say that the programs are console programs"

echo "== every program's --version, under Wine"
for case in "bin/botsim.exe:botsim $version" "bin/bot-example.exe:bot-example $version (botlink $version)"; do
  said=$(timeout 60 wine "${case%%:*}" --version 2>&1 | tr -d '\r') || fail "${case%%:*} --version: $said"
  [ "$said" = "${case#*:}" ] || fail "${case%%:*} --version says '$said', not '${case#*:}'"
done

echo "== a scenario that cannot be read is named with the folder it was looked for in"
said=$(timeout 60 wine bin/botsim.exe --port 0 --scenario no-such-scenario.json 2>&1 | tr -d '\r') &&
  fail "botsim.exe started without its scenario"
here=$(winepath -w "$PWD")
[[ $said == *"botsim: scenario no-such-scenario.json: cannot be read (looked for in $here)"* ]] ||
  fail "botsim.exe's message does not name the folder $here: $said"

echo "== the Python package: botlink.dll inside, as a folder and as a wheel for Windows"
wheel=python/botlink-$version-py3-none-win_amd64.whl
[ -s "$wheel" ] || fail "no $wheel: $(ls python)"
cmp bin/botlink.dll python/botlink/botlink.dll || fail "python/botlink/botlink.dll is not bin/botlink.dll"
[[ $(recipe python-install) == "py -m pip install ${wheel//\//\\}" ]] || fail "README.txt installs another wheel than $wheel"
grep -F "py -m pip install ${wheel//\//\\}" python/README.md >/dev/null || fail "python/README.md names another wheel than $wheel"
unzip -q "$wheel" -d "$work/wheel"
wheel_info=$work/wheel/botlink-$version.dist-info
grep -x "Tag: py3-none-win_amd64" "$wheel_info/WHEEL" >/dev/null || fail "the wheel's tags: $(cat "$wheel_info/WHEEL")"
grep -x "Version: $version" "$wheel_info/METADATA" >/dev/null || fail "the wheel's version is not $version"
grep -x "botlink-grade = botlink.grade:main" "$wheel_info/entry_points.txt" >/dev/null || fail "the wheel installs no botlink-grade"
cmp bin/botlink.dll "$work/wheel/botlink/botlink.dll" || fail "the wheel's botlink.dll is not bin/botlink.dll"
for module in "$source"/python/botlink/*.py; do
  cmp "$module" "$work/wheel/botlink/$(basename "$module")" || fail "the wheel lacks or changed $(basename "$module")"
done
# pip takes the wheel for Windows, from the file alone; the package it
# installed, imported with the platform set to Windows, tries its own
# botlink.dll first, with no environment variable.
/usr/bin/python3 -m pip install -q --no-index --no-deps --only-binary=:all: --platform win_amd64 \
  --target "$work/site" "$wheel" || fail "pip does not install $wheel for Windows"
first=$(env -u BOTLINK_LIBRARY PYTHONPATH="$work/site" /usr/bin/python3 -c '
import sys
sys.platform = "win32"
import botlink, botlink._native as native
print(botlink.__version__, native._candidates()[0][1])')
[ "$first" = "$version $work/site/botlink/botlink.dll" ] || fail "the installed package tries first: $first"
cmp bin/botlink.dll "$work/site/botlink/botlink.dll" || fail "pip installed another botlink.dll"

echo "== stripped binaries, each with its debug file, and a version resource"
# The file a debug link names, from objdump -s: the name, 0-terminated, then
# its checksum, as hex words after each line's address.
debuglink_name='
import sys
hex_words = "".join(line.split(None, 1)[1][:35] for line in sys.stdin if line.startswith(" "))
print(bytes.fromhex(hex_words.replace(" ", "")).split(b"\0")[0].decode())'
# Texts of the version resource: each KEY, 0-terminated in UTF-16, then its value.
version_texts='
import sys
data = open(sys.argv[1], "rb").read()
for key, value in (("FileVersion", sys.argv[2]), ("OriginalFilename", sys.argv[3])):
    entry = (key + "\0").encode("utf-16-le")
    at = data.find(entry)
    assert at >= 0, key
    after = data[at + len(entry):at + len(entry) + 4 + 2 * len(value)].decode("utf-16-le", "replace")
    assert value in after, (key, after)'
for binary in bin/*.exe bin/*.dll; do
  file=$(basename "$binary")
  "$tools-objdump" -h "$binary" | grep '\.debug_info' >/dev/null && fail "$binary is not stripped"
  "$tools-objdump" -h "$debug/bin/$file.debug" | grep '\.debug_info' >/dev/null ||
    fail "$file.debug holds no debug information"
  link=$("$tools-objdump" -s -j .gnu_debuglink "$binary" | python3 -c "$debuglink_name")
  [ "$link" = "$file.debug" ] || fail "$binary links to '$link', not to $file.debug"
  llvm-readobj --coff-resources "$binary" | grep 'Type: VERSIONINFO' >/dev/null || fail "$binary has no VERSIONINFO"
  python3 -c "$version_texts" "$binary" "$version" "$file" || fail "$binary's version resource is not $version"
done

echo "== botlink.lib: an import library in the format of MSVC's lib, one import for each export"
# lib's layout: the import descriptor and its two terminators as COFF
# objects, then one short import member for each function.
formats=$(llvm-readobj lib/botlink.lib | sed -n 's/^Format: //p' | sort | uniq -c | awk '{print $2 "=" $1}' | paste -sd' ')
exports=$(grep -c '^  [A-Za-z]*$' lib/botlink.def)
[ "$formats" = "COFF-import-file=$exports COFF-x86-64=3" ] || fail "botlink.lib's members are $formats"
llvm-nm lib/botlink.lib | grep ' I __IMPORT_DESCRIPTOR_botlink$' >/dev/null || fail "botlink.lib has no import descriptor"
for name in $(sed -n 's/^  \([A-Za-z]*\)$/\1/p' lib/botlink.def); do
  llvm-nm lib/botlink.lib | grep -x ".* __imp_$name" >/dev/null || fail "botlink.lib does not import $name"
done

# The zip's botsim.exe under Wine, on a port it chooses.
botsim='' botsim_port=''
start_botsim() {
  wine "$1" --port 0 >"$work/botsim.log" 2>&1 &
  botsim=$!
  for _ in $(seq 300); do
    botsim_port=$(sed -nE 's/.*listening on [0-9.]+:([0-9]+).*/\1/p' "$work/botsim.log" | head -1)
    [ -n "$botsim_port" ] && return 0
    kill -0 "$botsim" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/botsim.log"
  fail "$1 did not say within 30 s which port it listens on"
}
stop_botsim() {
  kill "$botsim" 2>/dev/null || true
  wait "$botsim" 2>/dev/null || true
}
trap stop_botsim EXIT

# PROGRAM: built without MinGW's runtime DLLs, which the zip lacks, it drives
# bot 0 under Wine.
check_my_bot() {
  local imports
  imports=$("$tools-objdump" -p "$1" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
  [[ $imports =~ libstdc|libgcc|libwinpthread ]] && fail "$1 needs a DLL the zip lacks: $imports"
  local out
  out=$(timeout 120 wine "$1" "$botsim_port" 2>&1) || fail "$1: $out"
  echo "$out"
  [[ $out == *"botlink $version"* ]] || fail "$1 did not print the library's version"
  [[ $out =~ "bot 0 drove from ("([-0-9]+)", "([-0-9]+)") to ("([-0-9]+)", "([-0-9]+)")" ]] || fail "$1: $out"
  [[ ${BASH_REMATCH[1]},${BASH_REMATCH[2]} != "${BASH_REMATCH[3]},${BASH_REMATCH[4]}" ]] || fail "bot 0 did not move"
}

start_botsim bin/botsim.exe
mkdir -p my_bot
recipe my_bot.cpp >my_bot/my_bot.cpp
recipe CMakeLists.txt >my_bot/CMakeLists.txt

run_recipe mingw-c
check_my_bot my_bot/my_bot.exe
rm my_bot/my_bot.exe my_bot/botlink.dll

run_recipe mingw-pkg-config
check_my_bot my_bot/my_bot.exe

run_recipe mingw-cmake
check_my_bot my_bot/build/my_bot.exe

echo "== the headers by their installed paths, with -Iinclude alone"
printf '#include <botlink/host/vex_bot_library.h>\n#include <botlink/botlink.h>\n' |
  "$tools-g++-posix" -std=c++20 -fsyntax-only -Iinclude -x c++ - || fail "the installed paths do not include"

# The example's sources are built with other standard libraries than MinGW's
# (msvc-host): each includes the standard headers it uses, not what another
# header happens to bring along here.
echo "== the example's sources include the standard headers they use"
for file in example/*.cpp; do
  iwyu=$(include-what-you-use -std=c++20 -I. -Iinclude -Iinclude/botlink -Isrc -x c++ "$file" 2>&1 || true)
  [[ $iwyu == *"$file should add these lines:"* || $iwyu == *"$file has correct #includes"* ]] ||
    fail "include-what-you-use did not read $file: $iwyu"
  missing=$(sed -n "\|^$file should add these lines:|,/^\$/p" <<<"$iwyu" | grep '^#include <' || true)
  [ -z "$missing" ] || fail "$file uses the standard library without including $(echo "$missing" | paste -sd' ')"
done

run_recipe mingw-host
"$tools-objdump" -p my_bot.exe | grep -E 'DLL Name: (libstdc|libgcc|libwinpthread)' >/dev/null && fail "my_bot.exe needs MinGW's DLLs"
cp bin/botlink.dll .
timeout 60 wine my_bot.exe --help | grep "usage: bot-example" >/dev/null || fail "the host's example does not run"
rm my_bot.exe botlink.dll

# MSVC's recipes, with MinGW in cl's place: botlink.lib linked by GNU ld, and
# the host's sources as the recipe lists them (its include folders and
# wildcards), so that a file missing from src/host fails here.
echo "== recipe msvc-c, linked by MinGW"
[[ $(recipe msvc-c) == *'lib\botlink.lib'* ]] || fail "msvc-c links no botlink.lib"
"$tools-g++-posix" -std=c++17 -Iinclude my_bot/my_bot.cpp lib/botlink.lib -static -o my_bot/my_bot.exe ||
  fail "my_bot.cpp does not link with botlink.lib"
check_my_bot my_bot/my_bot.exe
echo "== recipe msvc-host, compiled by MinGW"
words=$(recipe msvc-host | tr '^\\' ' /')
# shellcheck disable=SC2086 # the recipe's words, its wildcards expanded
includes=$(printf '%s\n' $words | sed -n 's|^/I|-I|p')
# shellcheck disable=SC2086
sources=$(printf '%s\n' $words | grep '\.cpp$')
[ -n "$includes" ] && [ -n "$sources" ] || fail "msvc-host lists no include folders or sources"
# shellcheck disable=SC2086
"$tools-g++-posix" -std=c++20 $includes $sources lib/botlink.lib -luser32 -lgdi32 -static -o msvc_host.exe ||
  fail "the host's sources as msvc-host lists them do not build"
cp bin/botlink.dll .
timeout 60 wine msvc_host.exe --help | grep "usage: bot-example" >/dev/null || fail "the host built from sources does not run"
rm msvc_host.exe botlink.dll

# MSVC's recipes with the stand-in for MSVC, on the zip and on broken copies.
source "$source/tests/install/msvc_recipes.sh"
msvc_env=$("$source/scripts/msvc_kit.sh" "$work/msvc-kit" "$libcxx")
(
  # shellcheck source=/dev/null
  . "$msvc_env"
  msvc_check
  check_link_info_layout
  check_msvc_team_name
  msvc_check_fails_on "GetXPos missing from botlink.lib" "undefined symbol: __declspec(dllimport) GetXPos" \
    drop_get_x_pos_from_botlink_lib
  msvc_check_fails_on "a source missing from src/host" "undefined symbol" drop_windows1252_source
  msvc_check_fails_on "windows.h included before std::max" "expected unqualified-id" include_windows_h_before_std_max
)
stop_botsim

# Relinking with the FFmpeg libraries that were shipped, as a changed FFmpeg
# would be: the relinked botsim.exe serves the program with the relinked
# botlink.dll.
mkdir -p "$work/ffmpeg"
ln -s "$PWD/relink/ffmpeg" "$work/ffmpeg/lib"
run_recipe relink-botlink "DIR=$work/ffmpeg"
run_recipe relink-botsim "DIR=$work/ffmpeg"
llvm-readobj --coff-resources botlink.dll | grep 'Type: VERSIONINFO' >/dev/null || fail "the relinked botlink.dll has no version"
start_botsim botsim.exe
cp botlink.dll my_bot/
check_my_bot my_bot/my_bot.exe
stop_botsim
echo "the zip's recipes work"
