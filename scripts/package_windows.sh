#!/usr/bin/env bash
# The package for Windows users: botlink.dll with its import libraries and
# header, the host library with its headers (and its sources, for compilers
# other than MinGW), bot-example.exe with its sources, botsim.exe (when the
# programs were built) with its scenarios and cpp-httplib's licence, a README, and what the
# LGPL asks of a library linked statically with FFmpeg: everything needed to
# relink botlink.dll with a changed FFmpeg.
#   scripts/package_windows.sh BUILD_DIR FFMPEG_PREFIX ZIP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:?usage: package_windows.sh BUILD_DIR FFMPEG_PREFIX ZIP}")
ffmpeg=$(realpath "${2:?}")
zip=$(realpath -m "${3:?}")
name=$(basename "$zip" .zip)
stage=$(dirname "$zip")/$name
rm -rf "$stage" "$zip"
mkdir -p "$stage"/{bin,lib,include/botlink/host,src/host,example,relink/ffmpeg}

cp "$build/link/botlink.dll" "$build/example/bot-example.exe" "$stage/bin/"
if [[ -f $build/sim/botsim.exe ]]; then
  cp "$build/sim/botsim.exe" "$stage/bin/"
  cp -r "$root/sim/scenarios" "$stage/scenarios"
  # botsim.exe holds cpp-httplib, whose licence goes with it.
  httplib=$(sed -n 's/^BOT_HTTPLIB_WINDOWS:PATH=//p' "$build/CMakeCache.txt")
  mkdir -p "$stage/licenses"
  cp "$httplib/LICENSE" "$stage/licenses/cpp-httplib.txt"
fi
cp "$build/link/libbotlink.dll.a" "$build/link/botlink.def" "$build/host/libbotlink-host.a" "$stage/lib/"
cp "$root/include/botlink/botlink.h" "$stage/include/botlink/"
cp "$root"/host/{vex_bot_library.h,win_names.h} "$stage/include/botlink/host/"
cp "$root"/host/{vex_bot_library.cpp,host_members.cpp,sensor_panel.cpp,sensor_panel.h,window.h} \
  "$root"/host/{window_win32.cpp,windows1252.cpp,windows1252.h} "$stage/src/host/"
cp "$root"/example/{main.cpp,my_bot_library.cpp,my_bot_library.h} "$stage/example/"
cp "$root/scripts/windows-README.txt" "$stage/README.txt"

# Relinking: our objects as archives, FFmpeg's libraries, its configure line
# and its source as Debian ships it.
ar=x86_64-w64-mingw32-ar
"$ar" rcs "$stage/relink/libbotlink_objects.a" "$build"/link/CMakeFiles/botlink_core.dir/*.obj
cp "$build/net/libbotnet.a" "$build/video/libbotvideo.a" "$build/protocol/libbotprotocol.a" "$stage/relink/"
cp "$ffmpeg"/lib/lib{avcodec,avutil,swscale}.a "$stage/relink/ffmpeg/"
cp "$ffmpeg"/share/relink/* "$stage/relink/ffmpeg/"

(cd "$(dirname "$stage")" && zip -qr "$zip" "$name")
echo "$zip"
