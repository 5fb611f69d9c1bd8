# shellcheck shell=bash
# Sourced by windows_zip_test.sh: the README's MSVC recipes as they stand
# there, run in a stand-in for a "x64 Native Tools" prompt
# (scripts/msvc_kit.sh: clang-cl for cl, lld-link, Wine's UCRT, our start-up
# code, libc++ for the MSVC ABI), on the zip's folder or on a broken copy of
# it. Uses the test's fail, recipe, check_my_bot, botsim_port and work.

# msvc_recipe NAME: the recipe's lines for bash: / for \, cp for copy, and \
# for the ^ that continues a line.
msvc_recipe() { recipe "$1" | sed -e 's|\\|/|g' -e 's|\^$|\\|' -e 's|^copy |cp |'; }

# check_botlink_imports PROGRAM: it imports from botlink.dll only functions
# that botlink.def exports, each by its name.
check_botlink_imports() {
  local imports name
  imports=$(llvm-readobj --coff-imports "$1" |
    awk '$1 == "Name:" {dll = $2} dll == "botlink.dll" && $1 == "Symbol:" {print ($3 == "" ? "#ordinal" : $2)}')
  [ -n "$imports" ] || fail "$1 imports nothing from botlink.dll"
  for name in $imports; do
    grep -qx "  $name" lib/botlink.def || fail "$1 imports $name from botlink.dll, which botlink.def does not export by name"
  done
}

# The BotLinkInfo probe's source: the structure's size and each field's
# offset, the fields read from the zip's botlink.h.
link_info_probe='
import re, sys
header = open(sys.argv[1]).read()
body = re.search(r"typedef struct BotLinkInfo \{(.*?)\} BotLinkInfo;", header, re.S).group(1)
body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
fields = [re.sub(r"\[.*\]", "", member).split()[-1] for member in body.split(";") if member.strip()]
assert len(fields) > 1, fields
print("#include <stddef.h>\n#include <stdio.h>\n#include <botlink/botlink.h>\nint main(void) {")
print("    printf(\"sizeof %u\\n\", (unsigned)sizeof(BotLinkInfo));")
for field in fields:
    print(f"    printf(\"{field} %u\\n\", (unsigned)offsetof(BotLinkInfo, {field}));")
print("    return 0;\n}")'

# msvc_build: both recipes' programs, built in the current folder
# (my_bot/my_bot.exe, my_bot.exe), and their imports checked.
msvc_build() {
  local recipe_name
  for recipe_name in msvc-c msvc-host; do
    echo "== recipe $recipe_name, clang-cl as cl"
    msvc_recipe "$recipe_name" | bash -euo pipefail -x || fail "recipe $recipe_name"
  done
  check_botlink_imports my_bot/my_bot.exe
  check_botlink_imports my_bot.exe
}

# check_link_info_layout: BotLinkInfo as cl sees it and as MinGW, which built
# botlink.dll, sees it.
check_link_info_layout() {
  echo "== BotLinkInfo's layout, cl against MinGW"
  mkdir -p probe
  python3 -c "$link_info_probe" include/botlink/botlink.h >probe/probe.c || fail "no BotLinkInfo in botlink.h"
  cl /nologo /Iinclude probe/probe.c /Fe:probe/msvc.exe >/dev/null || fail "the probe does not build with cl"
  x86_64-w64-mingw32-gcc -Iinclude probe/probe.c -o probe/mingw.exe || fail "the probe does not build with MinGW"
  local msvc mingw
  msvc=$(wine probe/msvc.exe | tr -d '\r') && mingw=$(wine probe/mingw.exe | tr -d '\r') || fail "a probe did not run"
  [ -n "$msvc" ] && [ "$msvc" = "$mingw" ] || fail "BotLinkInfo differs: cl ($msvc) against MinGW ($mingw)"
  echo "$msvc" | paste -sd' '
}

# check_msvc_team_name: a program with a C runtime of its own, which calls
# setlocale as botlink.h asks, logs in as M\u00fcller; botsim shows the
# Windows-1252 byte that the process's code page has for it.
check_msvc_team_name() {
  echo "== a team name from a program with the UCRT of MSVC"
  sed -e 's/L"Team"/L"M\\u00fcller"/' -e 's/^#include <cstdlib>/#include <clocale>\n&/' \
    -e 's/^\( *\)\(const int port\)/\1std::setlocale(LC_ALL, "");\n\1\2/' my_bot/my_bot.cpp >my_bot/mueller.cpp
  grep -q 'L"M\\u00fcller"' my_bot/mueller.cpp && grep -q 'setlocale(LC_ALL, "")' my_bot/mueller.cpp ||
    fail "my_bot.cpp has no L\"Team\" or no main to call setlocale in"
  cl /nologo /EHsc /Iinclude my_bot/mueller.cpp lib/botlink.lib /Fe:my_bot/mueller.exe >/dev/null ||
    fail "mueller.cpp does not build"
  check_my_bot my_bot/mueller.exe
  grep -F 'team "M\xFCller"' "$work/botsim.log" >/dev/null ||
    fail "the team name did not arrive as M\\xFCller: $(grep -F 'logged in: team "M' "$work/botsim.log")"
}

# msvc_check: the recipes built in the current folder, and their programs
# run against the botsim on $botsim_port: my_bot.exe drives bot 0, the
# host's example follows the track to the mark.
msvc_check() {
  msvc_build
  check_my_bot my_bot/my_bot.exe
  cp bin/botlink.dll .
  timeout 120 wine my_bot.exe --run --port "$botsim_port" || fail "the example that msvc-host built did not stop on the mark"
  rm my_bot.exe botlink.dll
}

# msvc_check_fails_on WHAT EXPECTED BREAK...: msvc_build in a copy of the
# zip's folder that the command BREAK broke fails, saying EXPECTED.
msvc_check_fails_on() {
  local what=$1 expected=$2 copy=$work/broken
  shift 2
  echo "== the MSVC check on a zip with $what"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r README.txt bin include lib src example "$copy/"
  mkdir -p "$copy/my_bot"
  cp my_bot/my_bot.cpp "$copy/my_bot/"
  local out
  if out=$(cd "$copy" && "$@" && msvc_build 2>&1); then
    fail "the MSVC check passed a zip with $what"
  fi
  [[ $out == *"$expected"* ]] || fail "the MSVC check failed on a zip with $what, but not with '$expected': $out"
  rm -rf "$copy"
}

# The breaks, each run in the copy's folder.
drop_get_x_pos_from_botlink_lib() {
  grep -vx '  GetXPos' lib/botlink.def >lib/broken.def
  llvm-dlltool -m i386:x86-64 -d lib/broken.def -D botlink.dll -l lib/botlink.lib
}
drop_windows1252_source() { rm src/host/windows1252.cpp; }
include_windows_h_before_std_max() {
  grep -q 'std::max' src/host/video_window.cpp || return 1
  sed -i '1i #include <windows.h>' src/host/video_window.cpp
}
