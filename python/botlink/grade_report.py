"""The grader's reports: a table for people, JUnit XML for CI."""

from __future__ import annotations

import re
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import List, Sequence

from .grade_run import Outcome

# Characters that XML 1.0 cannot carry; a program's output may hold any.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")

# A byte of a file name that is not UTF-8, as Python's surrogateescape keeps it.
_BYTE_KEPT = range(0xDC80, 0xDD00)

COLUMNS = ("scenario", "result", "cycles", "world time", "path length", "wall time")


def _shown(code: int) -> bool:
    """Whether a character prints as itself: not a C0 or C1 control, DEL
    or a surrogate."""
    return 0x20 <= code < 0x7F or (code >= 0xA0 and not 0xD800 <= code <= 0xDFFF)


def printable(text: str) -> str:
    """Text as botsim's log prints it: up to the first NUL; valid UTF-8 stays
    as it is, any other byte (a control byte, a byte of another code page)
    shows as \\xHH, and a backslash as \\\\."""
    shown = []
    for character in text.split("\0", 1)[0]:
        code = ord(character)
        if character == "\\":
            shown.append("\\\\")
        elif code in _BYTE_KEPT:
            shown.append(f"\\x{code - 0xDC00:02X}")
        elif _shown(code):
            shown.append(character)
        else:
            shown.extend(f"\\x{byte:02X}" for byte in character.encode("utf-8", "surrogatepass"))
    return "".join(shown)


def _row(outcome: Outcome) -> List[str]:
    return [
        outcome.name,
        outcome.verdict,
        "" if outcome.cycles is None else str(outcome.cycles),
        "" if outcome.world_s is None else f"{outcome.world_s:.2f} s",
        outcome.path,
        f"{outcome.wall_s:.1f} s",
    ]


def table(outcomes: Sequence[Outcome]) -> str:
    rows = [list(COLUMNS)] + [[printable(cell) for cell in _row(outcome)] for outcome in outcomes]
    widths = [max(len(row[column]) for row in rows) for column in range(len(COLUMNS))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    for outcome in outcomes:
        for why in (outcome.error, outcome.note):
            if why:
                lines.append(printable(f"{outcome.name}: {why}"))
    return "\n".join(lines) + "\n"


def _xml(text: str) -> str:
    return _NOT_XML.sub("?", text)


def write_junit(path: Path, outcomes: Sequence[Outcome], wall_s: float) -> None:
    suite = ElementTree.Element("testsuite", {
        "name": "botlink-grade",
        "tests": str(len(outcomes)),
        "failures": str(sum(outcome.verdict == "not held" for outcome in outcomes)),
        "errors": str(sum(outcome.verdict == "error" for outcome in outcomes)),
        "time": f"{wall_s:.3f}",
    })
    for outcome in outcomes:
        case = ElementTree.SubElement(suite, "testcase", {
            "classname": "botlink-grade", "name": _xml(outcome.name), "time": f"{outcome.wall_s:.3f}"})
        if outcome.verdict == "not held":
            failure = ElementTree.SubElement(case, "failure", {"message": _xml(outcome.summary)})
            failure.text = _xml("\n".join(filter(None, (outcome.summary, outcome.note))))
        elif outcome.verdict == "error":
            ElementTree.SubElement(case, "error", {"message": _xml(outcome.error)}).text = _xml(outcome.error)
        if outcome.verdict != "held":
            ElementTree.SubElement(case, "system-out").text = _xml("\n".join(outcome.botsim_log))
            ElementTree.SubElement(case, "system-err").text = _xml(outcome.controller_output)
    ElementTree.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)
