#!/usr/bin/env bash
# Builds the Debian packages into BUILD_DIR (a Release tree of their own, which
# the compiler cache makes cheap after any other Release build) and checks them
# with lintian: an error fails, the warnings are listed.
#   build_packages.sh SOURCE_DIR BUILD_DIR
# JOBS (default 4) bounds the build's parallel jobs.
set -euo pipefail
source=$(realpath "${1:?usage: build_packages.sh SOURCE_DIR BUILD_DIR}")
build=$(realpath -m "${2:?usage: build_packages.sh SOURCE_DIR BUILD_DIR}")
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DBOTLINK_BUILD_BENCHMARKS=OFF -DBOTLINK_DEBIAN_PACKAGES=ON >/dev/null
timeout 1200 cmake --build "$build" -j "${JOBS:-4}" >"$build/build.log" || { tail -30 "$build/build.log"; exit 1; }
rm -f "$build"/*.deb
(cd "$build" && timeout 600 cpack -G DEB >"$build/cpack.log") || { tail -30 "$build/cpack.log"; exit 1; }
ls "$build"/*.deb
timeout 600 lintian --fail-on error "$build"/*.deb
