#!/usr/bin/env python3
"""Prints a recipe of a README as it stands there, for a test to run it.

A recipe is the fenced block right after a line ``<!-- recipe: NAME -->``
(a comment that Markdown shows to nobody). In a plain-text README (.txt) it
is the block indented by four spaces after a line ``[recipe NAME]``, without
that indent. Each KEY=VALUE after the name replaces the text KEY in the
block: a port the test chose for 3000, say. A Markdown block that is not to
be run says so, and why, in the same place: ``<!-- not a recipe: REASON -->``.

    recipe.py README.md|README.txt NAME [KEY=VALUE...]
"""
import re
import sys
from dataclasses import dataclass
from typing import List, Optional

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
MARKER = re.compile(r"<!-- (recipe|not a recipe): (.+?) -->")


@dataclass
class Block:
    line: int  # where the opening fence stands, counted from 1
    language: str  # the fence's info string, "" for none
    text: str
    marker: Optional[str]  # "recipe" or "not a recipe", None for neither
    label: str  # the recipe's name or the reason it is not one


def recipe(text: str, name: str) -> str:
    match = re.search(r"^<!-- recipe: " + re.escape(name) + r" -->\n```[^\n]*\n(.*?)^```", text, re.M | re.S)
    if match is None:
        raise SystemExit(f"recipe.py: no recipe '{name}'")
    return match.group(1)


def blocks(text: str) -> List[Block]:
    """Every fenced block, with the marker on the line right before it."""
    found = []
    for match in FENCE.finditer(text):
        before = text[:match.start()].rstrip("\n").rsplit("\n", 1)[-1]
        marker = MARKER.fullmatch(before.strip())
        found.append(Block(line=text.count("\n", 0, match.start()) + 1, language=match.group(1).strip(),
                           text=match.group(2), marker=marker.group(1) if marker else None,
                           label=marker.group(2) if marker else ""))
    return found


def indented_blocks(text: str) -> List[int]:
    """The lines (from 1) that open a code block by indentation alone, outside
    fences and lists: such a block has no marker, so it must be fenced."""
    lines = FENCE.sub(lambda m: "```\n" * m.group(0).count("\n"), text).split("\n")
    found = []
    for number, line in enumerate(lines):
        if not line.startswith("    ") or number == 0 or lines[number - 1].strip():
            continue
        previous = next((l for l in reversed(lines[:number]) if l.strip()), "")
        in_list = previous.startswith(" ") or re.match(r"([-*+]|\d+\.) ", previous)
        if not in_list:
            found.append(number + 1)
    return found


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
