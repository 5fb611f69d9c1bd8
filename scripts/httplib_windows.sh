#!/usr/bin/env bash
# cpp-httplib for the Windows build of botsim's live page. Debian's
# libcpp-httplib-dev is a library built for Linux, its header holding only
# declarations; its source package holds the whole library as one header,
# which mingw-w64 compiles. This takes that header from the source package
# of the version the Linux build uses, with Debian's patches applied.
#   scripts/httplib_windows.sh OUT_DIR
# Puts it into OUT_DIR/cpp-httplib-VERSION (include/httplib.h, LICENSE) and
# prints that folder; a later run for the same version finds it there.
set -euo pipefail
out=$(realpath -m "${1:?usage: httplib_windows.sh OUT_DIR}")
mkdir -p "$out"
apt_dir=$out/apt
source "$(dirname "$0")/private_apt.sh"

version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  private_apt_update
  version=$(apt-cache "${apt_options[@]}" showsrc cpp-httplib | awk '/^Version:/ {print $2; exit}')
fi
upstream=${version#*:}
upstream=${upstream%-*}
prefix=$out/cpp-httplib-${version#*:}
exec 9>"$out/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

private_apt_update
src_root=$out/cpp-httplib-source
rm -rf "$src_root" "$prefix"
mkdir -p "$src_root"
(cd "$src_root" && apt-get "${apt_options[@]}" source --download-only "cpp-httplib=$version" >&2)
tar -xf "$(ls "$src_root"/cpp-httplib_"$upstream".orig.tar.* | grep -v '\.asc$')" -C "$src_root"
tar -xf "$(ls "$src_root"/cpp-httplib_"${version#*:}".debian.tar.*)" -C "$src_root"
tree=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d ! -name debian | head -1)
if [ -f "$src_root/debian/patches/series" ]; then
  grep -vE '^\s*(#|$)' "$src_root/debian/patches/series" | while read -r patch _; do
    patch -d "$tree" -p1 -s <"$src_root/debian/patches/$patch" >&2
  done
fi
mkdir -p "$prefix/include"
cp "$tree/httplib.h" "$prefix/include/"
cp "$tree/LICENSE" "$prefix/"
touch "$prefix/.complete"
echo "$prefix"
