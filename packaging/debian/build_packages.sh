#!/usr/bin/env bash
# Builds the Debian packages into BUILD_DIR and checks them with lintian: an
# error fails, the warnings are listed.
#   build_packages.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(realpath "${1:?usage: build_packages.sh SOURCE_DIR BUILD_DIR}")
build=$(realpath -m "${2:?}")
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DBOTLINK_BUILD_BENCHMARKS=OFF -DBOTLINK_DEBIAN_PACKAGES=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
# Tags that say nothing about a package of this kind, each with its reason.
suppressed=(


)
lintian --fail-on error --suppress-tags "$(IFS=,; echo "${suppressed[*]}")" "$build"/*.deb
