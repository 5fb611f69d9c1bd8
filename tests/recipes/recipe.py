#!/usr/bin/env python3
"""Prints a recipe of a README as it stands there, for a test to run it.

A recipe is the fenced block right after a line ``<!-- recipe: NAME -->``
(a comment that Markdown shows to nobody). In a plain-text README (.txt) it
is the block indented by four spaces after a line ``[recipe NAME]``, without
that indent. Each KEY=VALUE after the name replaces the text KEY in the
block: a port the test chose for 3000, say.

    recipe.py README.md|README.txt NAME [KEY=VALUE...]
"""
import re
import sys


def recipe(text: str, name: str) -> str:
    match = re.search(r"^<!-- recipe: " + re.escape(name) + r" -->\n```[^\n]*\n(.*?)^```", text, re.M | re.S)
    if match is None:
        raise SystemExit(f"recipe.py: no recipe '{name}'")
    return match.group(1)


def text_recipe(text: str, name: str) -> str:
    match = re.search(r"^\[recipe " + re.escape(name) + r"\]\n\s*?\n((?:(?: {4}[^\n]*)?\n)*)", text, re.M)
    if match is None or not match.group(1).strip():
        raise SystemExit(f"recipe.py: no recipe '{name}'")
    return "".join(line[4:] + "\n" for line in match.group(1).rstrip().split("\n"))


def main() -> None:
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as readme:
        text = readme.read()
    block = text_recipe(text, sys.argv[2]) if sys.argv[1].endswith(".txt") else recipe(text, sys.argv[2])
    for replacement in sys.argv[3:]:
        key, _, value = replacement.partition("=")
        if key not in block:
            raise SystemExit(f"recipe.py: '{key}' is not in recipe '{sys.argv[2]}'")
        block = block.replace(key, value)
    sys.stdout.write(block)


if __name__ == "__main__":
    main()
