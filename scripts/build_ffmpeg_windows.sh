#!/usr/bin/env bash
# A minimal static FFmpeg for the Windows build (FFV1 and libswscale only),
# built with mingw-w64 from Debian's own source package: the version the Linux
# build links against. The system's apt configuration stays untouched: the
# source list and its indexes live in a private folder.
#   scripts/build_ffmpeg_windows.sh OUT_DIR
# Installs into OUT_DIR/ffmpeg-VERSION-KEY (include/, lib/, lib/pkgconfig/),
# KEY standing for the configure line and the compiler, and prints that folder;
# a later run with the same version, options and compiler finds it there and
# builds nothing. OUT_DIR may be shared by several clones: one run builds at
# a time.
set -euo pipefail
out=$(realpath -m "${1:?usage: build_ffmpeg_windows.sh OUT_DIR}")
mkdir -p "$out"

# The configure line, also shipped with the Windows package so that users can
# rebuild FFmpeg and relink.
FFMPEG_CONFIGURE=(--target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32-
  --disable-everything --enable-decoder=ffv1 --enable-encoder=ffv1 --enable-swscale
  --disable-avformat --disable-avfilter --disable-avdevice --disable-swresample
  --disable-postproc --disable-programs --disable-doc --disable-network
  --disable-autodetect --enable-w32threads --enable-static --disable-shared --disable-x86asm)

apt_dir=$out/apt
source "$(dirname "$0")/private_apt.sh"

version=$(dpkg-query -W -f='${source:Version}' libavcodec-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  private_apt_update
  version=$(apt-cache "${apt_options[@]}" showsrc ffmpeg | awk '/^Version:/ {print $2; exit}')
fi
upstream=${version#*:}
upstream=${upstream%-*}
key=$( { printf '%s\n' "${FFMPEG_CONFIGURE[@]}"; x86_64-w64-mingw32-gcc --version | head -1; } | sha256sum | cut -c1-12)
prefix=$out/ffmpeg-$upstream-$key
exec 9>"$out/.lock"
flock 9

# Debian's source package of that version, in src_root: the upstream
# tarball ($orig) and Debian's folder with its patches. "fresh" downloads it
# anew (the build unpacks into that folder); otherwise what an earlier run
# left of the same version is taken.
src_root=$out/ffmpeg-source
fetch_source() {
  if [ "$1" = fresh ] || ! ls "$src_root"/ffmpeg_"${version#*:}".debian.tar.* >/dev/null 2>&1; then
    private_apt_update
    rm -rf "$src_root"
    mkdir -p "$src_root"
    (cd "$src_root" && apt-get "${apt_options[@]}" source --download-only "ffmpeg=$version" >&2)
  fi
  orig=$(ls "$src_root"/ffmpeg_"$upstream".orig.tar.* | grep -v '\.asc$')
  rm -rf "$src_root/debian"
  tar -xf "$(ls "$src_root"/ffmpeg_"${version#*:}".debian.tar.*)" -C "$src_root"
}

if [ ! -f "$prefix/.complete" ]; then
  fetch_source fresh
  # The upstream tarball with Debian's patches applied, as Debian builds it.
  tar -xf "$orig" -C "$src_root"
  tree=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -1)
  if [ -f "$src_root/debian/patches/series" ]; then
    grep -vE '^\s*(#|$)' "$src_root/debian/patches/series" | while read -r patch _; do
      patch -d "$tree" -p1 -s <"$src_root/debian/patches/$patch" >&2
    done
  fi

  build_dir=$out/ffmpeg-build
  rm -rf "$build_dir" "$prefix"
  mkdir -p "$build_dir"
  (
    cd "$build_dir"
    "$tree/configure" --prefix="$prefix" "${FFMPEG_CONFIGURE[@]}" >&2
    make -j "$(nproc)" >&2
    make install >&2
  )
  mkdir -p "$prefix/share/relink"
  printf '%s\n' "${FFMPEG_CONFIGURE[@]}" >"$prefix/share/relink/configure-options.txt"
  cp "$orig" "$prefix/share/relink/"
  touch "$prefix/.complete"
fi

# What a user needs to rebuild the same FFmpeg: the configure line and the
# upstream tarball (share/relink), and Debian's patches with their series, the
# order in which the build applied them (share/debian-patches). A prefix built
# before the patches were kept gets them here without a new build.
patches=$prefix/share/debian-patches
if [ ! -f "$patches/.complete" ]; then
  [ -n "${orig:-}" ] || fetch_source kept
  rm -rf "$patches"
  mkdir -p "$patches"
  if [ -f "$src_root/debian/patches/series" ]; then
    cp "$src_root/debian/patches/series" "$patches/"
    grep -vE '^\s*(#|$)' "$src_root/debian/patches/series" | while read -r patch _; do
      mkdir -p "$(dirname "$patches/$patch")"
      cp "$src_root/debian/patches/$patch" "$patches/$patch"
    done
  fi
  touch "$patches/.complete"
fi
echo "$prefix"
