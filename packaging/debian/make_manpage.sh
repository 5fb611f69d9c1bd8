#!/usr/bin/env bash
# A manual page from a program's own usage text, so that the two never differ.
#   make_manpage.sh NAME "SUMMARY" VERSION OUT.1.gz PROGRAM [ARGS...]
# Runs PROGRAM ARGS and takes what it prints (on either stream, whatever its
# exit status) as the page's synopsis and options.
set -euo pipefail
name=${1:?usage: make_manpage.sh NAME SUMMARY VERSION OUT PROGRAM [ARGS...]}
summary=${2:?}
version=${3:?}
out=${4:?}
shift 4
usage=$("$@" 2>&1 || true)
[ -n "$usage" ] || { echo "make_manpage.sh: $* printed nothing" >&2; exit 1; }
{
  printf '.TH %s 1 "" "botlink %s" "User Commands"\n' "${name^^}" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '.SH SYNOPSIS AND OPTIONS\n.nf\n'
  # Backslashes escaped; a line starting with a dot or quote would read as a request.
  printf '%s\n' "$usage" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n.SH SEE ALSO\nREADME.md in /usr/share/doc/botsim, /usr/share/doc/libbotlink-dev and /usr/share/doc/python3-botlink.\n'
} | gzip -9n >"$out"
