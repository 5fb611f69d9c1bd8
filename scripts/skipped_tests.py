#!/usr/bin/env python3
"""Lists the tests that a ctest run skipped, each with its reason.

    scripts/skipped_tests.py BUILD_DIR...

Reads each build folder's Testing/Temporary/LastTest.log: GoogleTest's cases
skipped inside the test (the reason follows its "Skipped" line) and the suites
that a build does not hold ("[  SKIPPED ] NAME: REASON").
"""
import re
import sys
from pathlib import Path

CASE_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
SUITE_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+): (.+)$")


def skips(log):
    found = {}
    reason = None
    for line in log.splitlines():
        if line.endswith(": Skipped"):
            reason = []
            continue
        case = CASE_SKIPPED.match(line)
        if case:
            found.setdefault(case.group(1), " ".join(reason or []) or "no reason given")
            reason = None
            continue
        suite = SUITE_SKIPPED.match(line)
        if suite and not suite.group(1)[0].isdigit():
            found.setdefault(suite.group(1), suite.group(2))
        elif reason is not None:
            reason.append(line.strip())
    return found


def main():
    for folder in sys.argv[1:]:
        log = Path(folder) / "Testing" / "Temporary" / "LastTest.log"
        if not log.exists():
            continue
        found = skips(log.read_text(errors="replace"))
        print(f"   {folder}: {len(found)} skipped")
        for name, reason in sorted(found.items()):
            print(f"     {name}: {reason}")


if __name__ == "__main__":
    main()
