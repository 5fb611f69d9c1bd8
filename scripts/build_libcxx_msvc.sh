#!/usr/bin/env bash
# libc++ for the MSVC ABI (x86_64-pc-windows-msvc), static, from Debian's own
# LLVM source package (with Debian's patches), the version of Debian's clang:
# the C++ library of the MSVC check, built with the kit of scripts/msvc_kit.sh
# (clang-cl, Wine's UCRT headers and import libraries). The system's apt
# configuration stays untouched, as for FFmpeg (scripts/build_ffmpeg_windows.sh).
#   scripts/build_libcxx_msvc.sh OUT_DIR
# Installs into OUT_DIR/libcxx-VERSION-KEY (include/c++/v1, lib/libc++.lib),
# KEY standing for the options, the compiler, Wine's headers and the kit, and
# prints that folder; a later run with the same finds it there and builds
# nothing.
# OUT_DIR may be shared by several clones: one run builds at a time.
set -euo pipefail
out=$(realpath -m "${1:?usage: build_libcxx_msvc.sh OUT_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# Only the library, static, with its own exception and type_info classes
# (no vcruntime headers here), without tests.
LIBCXX_OPTIONS=(-DLLVM_ENABLE_RUNTIMES=libcxx -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC=ON
  -DLIBCXX_NO_VCRUNTIME=ON -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF
  -DLIBCXX_INCLUDE_DOCS=OFF -DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF -DLIBCXX_ENABLE_FILESYSTEM=OFF
  -DCMAKE_POLICY_DEFAULT_CMP0091=NEW -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded -DCMAKE_BUILD_TYPE=Release)

apt_dir=$out/apt
source "$here/private_apt.sh"

# The source package and version of the clang that cl stands for.
clang=$(readlink -f "$(command -v clang)")
binary=$(dpkg-query -S "$clang" | cut -d: -f1)
package=$(dpkg-query -W -f='${source:Package}' "$binary")
version=$(dpkg-query -W -f='${source:Version}' "$binary")
upstream=${version#*:}
upstream=${upstream%-*}
key=$( {
  printf '%s\n' "${LIBCXX_OPTIONS[@]}"
  "$clang" --version | head -1
  dpkg-query -W -f='${Version}\n' libwine-dev
  find "$here/build_libcxx_msvc.sh" "$here/msvc_kit.sh" "$here/msvc" -type f | sort | xargs cat
} | sha256sum | cut -c1-12)
prefix=$out/libcxx-$upstream-$key
exec 9>"$out/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Debian's source package of that version, downloaded once: the upstream
# tarball and Debian's folder with its patches.
src_root=$out/llvm-source
orig=$(ls "$src_root/${package}_$upstream".orig.tar.* 2>/dev/null | grep -v '\.asc$' || true)
debian=$(ls "$src_root/${package}_${version#*:}".debian.tar.* 2>/dev/null || true)
if [ -z "$orig" ] || [ -z "$debian" ]; then
  private_apt_update
  rm -rf "$src_root"
  mkdir -p "$src_root"
  (cd "$src_root" && apt-get "${apt_options[@]}" source --download-only "$package=$version" >&2)
  orig=$(ls "$src_root/${package}_$upstream".orig.tar.* | grep -v '\.asc$')
  debian=$(ls "$src_root/${package}_${version#*:}".debian.tar.*)
fi

# The tree as Debian builds it: the upstream tarball with Debian's patches,
# in the order of patches/series.
work=$out/libcxx-build
rm -rf "$work" "$prefix"
mkdir -p "$work/src"
tar -xf "$orig" -C "$work/src" --strip-components=1
tar -xf "$debian" -C "$work/src"
grep -vE '^\s*(#|$)' "$work/src/debian/patches/series" | while read -r patch _; do
  patch -d "$work/src" -p1 -s <"$work/src/debian/patches/$patch" >&2
done
"$here/msvc_kit.sh" "$work/kit" >/dev/null
(
  # shellcheck source=/dev/null
  . "$work/kit/env.sh"
  llvm=$(dirname "$clang")
  cmake -G Ninja -S "$work/src/runtimes" -B "$work/build" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=cl -DCMAKE_CXX_COMPILER=cl -DCMAKE_LINKER="$llvm/lld-link" -DCMAKE_AR="$llvm/llvm-lib" \
    -DCMAKE_RC_COMPILER="$llvm/llvm-rc" -DCMAKE_MT="$llvm/llvm-mt" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${LIBCXX_OPTIONS[@]}" >&2
  cmake --build "$work/build" -j "${JOBS:-8}" >&2
  cmake --install "$work/build" >&2
)
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
