#!/usr/bin/env bash
# Checks that every C and C++ file of the checkout is formatted as
# .clang-format says, and names those that are not;
# `scripts/check_format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -oE '^[^ :]+:[0-9]+:[0-9]+' "$report" | sort -u -t: -k1,1
  echo "these files are not formatted as .clang-format says (the first place in each): scripts/check_format.sh --fix"
  exit 1
fi
echo "every C and C++ file is formatted as .clang-format says"
