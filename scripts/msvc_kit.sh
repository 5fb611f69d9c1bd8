#!/usr/bin/env bash
# A stand-in for a "x64 Native Tools" prompt, from Debian's packages: clang-cl
# as cl, linking with lld-link in link's place; Wine's headers and import
# libraries of the UCRT and of Windows under the Windows SDK's names, with a
# few headers of ours for what Wine's lack (msvc/include); our own start-up
# code as libcmt.lib; and, when given, libc++ built for the MSVC ABI.
#   scripts/msvc_kit.sh KIT_DIR [LIBCXX_PREFIX]
# Makes KIT_DIR/env.sh, which sets PATH, INCLUDE and LIB as that prompt does,
# and prints its path.
set -euo pipefail
kit=$(realpath -m "${1:?usage: msvc_kit.sh KIT_DIR [LIBCXX_PREFIX]}")
libcxx=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
wine_include=/usr/include/wine/wine
wine_lib=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
# Debian's clang, with the LLVM tools of its version beside it.
llvm=$(dirname "$(readlink -f "$(command -v clang)")")
rm -rf "$kit"
mkdir -p "$kit/bin" "$kit/lib"

tool() {
  printf '#!/bin/sh\nexec %s "$@"\n' "$2" >"$kit/bin/$1"
  chmod +x "$kit/bin/$1"
}
# cl links with lld-link, as cl does with link.
tool cl "$llvm/clang-cl --target=x86_64-pc-windows-msvc -fuse-ld=lld"
tool lib "$llvm/llvm-lib"

include="$here/msvc/include;$wine_include/msvcrt;$wine_include/windows"
lib=$kit/lib
if [ -n "$libcxx" ]; then
  include="$libcxx/include/c++/v1;$include"
  lib="$lib;$libcxx/lib"
fi
echo "export PATH=\"$kit/bin:\$PATH\" INCLUDE=\"$include\" LIB=\"$lib\"" >"$kit/env.sh"
# shellcheck source=/dev/null
. "$kit/env.sh"
cd "$kit/lib"

# The import libraries, by the names that the recipes, cl and our start-up
# code ask for.
for name in kernel32 user32 gdi32; do
  ln -s "$wine_lib/lib$name.a" "$name.lib"
done
ln -s "$wine_lib/libucrtbase.a" ucrt.lib
ln -s "$wine_lib/libvcruntime140.a" vcruntime.lib
# Wine's import library of its C++ runtime lacks the C++ names that libc++
# takes from there (exception_ptr's): msvcprt.lib from the DLL's exports.
{
  echo "LIBRARY msvcp140.dll"
  echo "EXPORTS"
  "$llvm/llvm-objdump" -p "$wine_lib/msvcp140.dll" |
    awk '$1 == "Ordinal" && $2 == "RVA" {table = 1; next} table && NF == 0 {exit} table && NF >= 3 {print $3}'
} >msvcp140.def
"$llvm/llvm-dlltool" -m i386:x86-64 -d msvcp140.def -l msvcprt.lib

# The start-up code, and with libc++ what C++ code needs of the runtime. cl
# takes a path that starts with / for an option, unless after --.
cl /nologo /c /O2 -- "$here"/msvc/crt_*.c >&2
[ -z "$libcxx" ] || cl /nologo /c /O2 /EHsc /std:c++17 -- "$here/msvc/crt_cxx.cpp" >&2
lib /nologo /out:libcmt.lib crt_*.obj
rm crt_*.obj
# cl names oldnames.lib (POSIX names for the CRT's functions) in every
# object; the programs here need none of them.
printf '!<arch>\n' >oldnames.lib
echo "$kit/env.sh"
