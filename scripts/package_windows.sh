#!/usr/bin/env bash
# The package for Windows users, from cmake --install of the Windows build:
# botlink.dll with its import libraries (MinGW's libbotlink.dll.a, MSVC's
# botlink.lib, the .def file), the header, the host library with its headers
# (and its sources, for compilers other than MinGW), the CMake package and
# pkg-config file, bot-example.exe with its sources, botsim.exe with its
# scenarios, the Python package with botlink.dll inside (as a folder and as
# a wheel), the READMEs and the changelog, and the licences (FFmpeg's and
# cpp-httplib's too). The binaries are stripped; their debug
# information goes into NAME-debug.zip beside ZIP, one .debug file for each,
# which its binary names in a debug link. FFmpeg is linked statically into
# botlink.dll and botsim.exe, so the LGPL's relinking material comes along:
# our objects and libraries, FFmpeg's libraries, the exact source that was
# built (Debian's tarball and patches) and its configure line.
#   scripts/package_windows.sh BUILD_DIR FFMPEG_PREFIX ZIP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:?usage: package_windows.sh BUILD_DIR FFMPEG_PREFIX ZIP}")
ffmpeg=$(realpath "${2:?}")
zip=$(realpath -m "${3:?}")
name=$(basename "$zip" .zip)
stage=$(dirname "$zip")/$name
debug=$stage-debug
rm -rf "$stage" "$debug" "$zip" "$debug.zip"
mkdir -p "$stage" "$debug/bin"
tools=x86_64-w64-mingw32

cmake --install "$build" --prefix "$stage" >/dev/null
cp "$build/link/botlink.def" "$stage/lib/"
# MSVC's import library, in the format lib.exe writes, from the same exports.
llvm-dlltool -m i386:x86-64 -d "$build/link/botlink.def" -D botlink.dll -l "$stage/lib/botlink.lib"

for binary in "$stage"/bin/*.exe "$stage"/bin/*.dll; do
  file=$(basename "$binary")
  "$tools-objcopy" --only-keep-debug "$binary" "$debug/bin/$file.debug"
  "$tools-strip" --strip-debug --strip-unneeded "$binary"
  (cd "$debug/bin" && "$tools-objcopy" --add-gnu-debuglink="$file.debug" "$binary")
done

mkdir -p "$stage/src/host" "$stage/example"
cp "$root"/host/{vex_bot_library.cpp,host_members.cpp,sensor_panel.cpp,sensor_panel.h,video_window.cpp,video_window.h} \
  "$root"/host/{window.h,window_win32.cpp,windows1252.cpp,windows1252.h} "$stage/src/host/"
cp "$root"/example/{main.cpp,my_bot_library.cpp,my_bot_library.h} "$stage/example/"
cp "$root/scripts/windows-README.txt" "$stage/README.txt"
cp "$root/LICENSE" "$stage/LICENSE.txt"
# The documents that botsim --help and the READMEs name, at the paths they name them by.
cp "$root/CHANGELOG.md" "$stage/"
mkdir -p "$stage/sim/docs"
cp "$root/sim/README.md" "$stage/sim/"
cp "$root"/sim/docs/*.png "$stage/sim/docs/"

# The Python package with botlink.dll beside its modules, where it looks
# first: as a folder to use in place, and as a wheel for pip, built with the
# system's setuptools and wheel and tagged for 64-bit Windows.
python=$stage/python
mkdir -p "$python"
cp -r "$root/python/botlink" "$root/python/examples" "$root/python/botsim_control.py" "$root/python/README.md" "$python/"
find "$python" -name __pycache__ -prune -exec rm -rf {} +
cp "$stage/bin/botlink.dll" "$python/botlink/"
wheel_source=$(mktemp -d)
trap 'rm -rf "$wheel_source"' EXIT
cp -r "$root"/python/{pyproject.toml,setup.py,README.md} "$python/botlink" "$wheel_source/"
(cd "$wheel_source" && /usr/bin/python3 setup.py -q bdist_wheel --plat-name win_amd64 -d "$python" >/dev/null 2>&1) ||
  { echo "package_windows.sh: the wheel could not be built" >&2; exit 1; }

# Relinking: our objects and libraries with the version resources, FFmpeg's
# libraries, its configure line, its source as Debian ships it with the
# patches Debian applies (in the order of patches/series), and FFmpeg's
# licence at the top of the package.
relink=$stage/relink
mkdir -p "$relink/botlink" "$relink/botsim" "$relink/ffmpeg/patches"
# archive_objects ARCHIVE TARGET_DIR: a target's objects, from every folder of its sources.
archive_objects() {
  local objects
  mapfile -t objects < <(find "$2" -name '*.obj' | sort)
  "$tools-ar" rcs "$1" "${objects[@]}"
}
archive_objects "$relink/botlink/libbotlink_objects.a" "$build/link/CMakeFiles/botlink_core.dir"
"$tools-windres" "$build/link/botlink_version.rc" -O coff -o "$relink/botlink/version.res"
cp "$build/net/libbotnet.a" "$build/video/libbotvideo.a" "$build/protocol/libbotprotocol.a" "$relink/botlink/"
archive_objects "$relink/botsim/libbotsim_objects.a" "$build/sim/CMakeFiles/botsim.dir"
"$tools-windres" "$build/sim/botsim_version.rc" -O coff -o "$relink/botsim/version.res"
cp "$build/sim/libbotsim_core.a" "$build/video/libbotvideo_encoder.a" "$build/net/libbotnet.a" \
  "$build/protocol/libbotprotocol.a" "$relink/botsim/"
cp "$ffmpeg"/lib/lib{avcodec,avutil,swscale}.a "$relink/ffmpeg/"
# Relinking needs no debug information.
"$tools-strip" --strip-debug "$relink"/*/*.a
cp "$ffmpeg"/share/relink/{configure-options.txt,*.orig.tar.*} "$relink/ffmpeg/"
cp -r "$ffmpeg"/share/debian-patches/. "$relink/ffmpeg/patches/"
rm -f "$relink/ffmpeg/patches/.complete"
tar -xOf "$ffmpeg"/share/relink/*.orig.tar.* --wildcards '*/COPYING.LGPLv2.1' >"$stage/FFMPEG-COPYING.LGPLv2.1.txt"
# botsim.exe holds cpp-httplib (its live page), whose licence goes with it.
httplib=$(sed -n 's/^BOT_HTTPLIB_WINDOWS:PATH=//p' "$build/CMakeCache.txt")
cp "$httplib/LICENSE" "$stage/CPP-HTTPLIB-LICENSE.txt"
# botsim.exe reads its scenarios with nlohmann-json: Debian's copyright file
# of the package it was built from holds that library's licence.
cp /usr/share/doc/nlohmann-json3-dev/copyright "$stage/NLOHMANN-JSON-LICENSE.txt"

(cd "$(dirname "$stage")" && zip -qr "$zip" "$name" && zip -qr "$debug.zip" "$(basename "$debug")")
echo "$zip"
