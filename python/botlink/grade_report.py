"""The grader's reports: a table for people, JUnit XML for CI.

The JUnit XML follows the common form as testmoapp/junitxml documents it
(README of 2023, "Common JUnit XML Format & Examples"): one testsuite, a
testcase per run with properties of its own, failure and error elements."""

from __future__ import annotations

import os
import re
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import List, Sequence, Tuple

from .grade_outcome import GRADING_ERROR, HELD, NOT_HELD, NOT_RUN, Outcome, seed_summaries

# Characters that XML 1.0 cannot carry; a program's output may hold any.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")

# A byte of a file name that is not UTF-8, as Python's surrogateescape keeps it.
_BYTE_KEPT = range(0xDC80, 0xDD00)

COLUMNS = ("scenario", "result", "cycles", "world time", "path length", "wall time", "points")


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


def printable_lines(text: str) -> str:
    """Text of several lines, each as printable() shows it."""
    return "\n".join(printable(line) for line in text.split("\n"))


def write_atomically(path: Path, text: str) -> None:
    """Writes the whole file or, when that fails, leaves what was there."""
    scratch = path.with_name(f".{path.name}.{os.getpid()}.new")
    try:
        scratch.write_text(text, encoding="utf-8")
        os.replace(scratch, path)
    finally:
        scratch.unlink(missing_ok=True)


def row(outcome: Outcome) -> List[str]:
    return [
        outcome.name,
        outcome.verdict,
        "" if outcome.cycles is None else str(outcome.cycles),
        "" if outcome.world_s is None else f"{outcome.world_s:.2f} s",
        outcome.path,
        f"{outcome.wall_s:.1f} s",
        points_text(outcome),
    ]


def number_text(value: float) -> str:
    return f"{value:g}"


def points_text(outcome: Outcome) -> str:
    """"1/1", "0/1", or "-/1" when the run was not graded."""
    points = outcome.points
    return f"{'-' if points is None else number_text(points)}/{number_text(outcome.max_points)}"


def total_text(outcomes: Sequence[Outcome]) -> str:
    """The points of every run graded, of the most they could score: "7.5/10"."""
    points = sum(outcome.points or 0.0 for outcome in outcomes)
    return f"{number_text(points)}/{number_text(sum(outcome.max_points for outcome in outcomes))}"


def table(outcomes: Sequence[Outcome]) -> str:
    rows = [list(COLUMNS)] + [[printable(cell) for cell in row(outcome)] for outcome in outcomes]
    widths = [max(len(row[column]) for row in rows) for column in range(len(COLUMNS))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    for outcome in outcomes:
        lines += [printable(f"{outcome.name}: {why}") for why in outcome.why]
        lines += [printable(f"{outcome.name}, check {line}") for line in outcome.check_lines()]
    lines += [printable(line) for line in seed_lines(outcomes)]
    lines.append(f"in all: {total_text(outcomes)} points")
    lines += [printable(f"{outcome.name}: recorded in {outcome.recording}") for outcome in outcomes if outcome.recording]
    return "\n".join(lines) + "\n"


def seed_lines(outcomes: Sequence[Outcome]) -> List[str]:
    """For each scenario graded under seeds: "default: held in 17/20 seeds, 0.85/1 points (the mean)"."""
    return [f"{summary.scenario}: held in {summary.held}/{summary.runs} seeds, "
            f"{'-' if summary.points is None else number_text(summary.points)}/{number_text(summary.max_points)} "
            f"points (the mean over the seeds)" for summary in seed_summaries(outcomes)]


def _xml(text: str) -> str:
    return _NOT_XML.sub("?", text)


def figures(outcome: Outcome) -> List[Tuple[str, str]]:
    """The run's figures as (name, value) pairs, those botsim gave."""
    found = [("points", None if outcome.points is None else number_text(outcome.points)),
             ("max_points", number_text(outcome.max_points)),
             ("cycles", None if outcome.cycles is None else str(outcome.cycles)),
             ("world_time_s", None if outcome.world_s is None else f"{outcome.world_s:.2f}"),
             ("path_length_mm", None if outcome.path_mm is None else str(outcome.path_mm)),
             ("seed", None if outcome.seed is None else str(outcome.seed)),
             ("recording", outcome.recording or None)]
    found += [(f"check: {check.name}", f"{'-' if check.points is None else number_text(check.points)}/"
               f"{number_text(check.max_points)}") for check in outcome.checks if len(outcome.checks) > 1]
    return [(name, value) for name, value in found if value is not None]


def _outcome_element(case: ElementTree.Element, outcome: Outcome) -> None:
    if outcome.verdict == NOT_HELD:
        failure = ElementTree.SubElement(case, "failure", {"message": _xml(outcome.summary)})
        failure.text = _xml(outcome.details())
    elif outcome.verdict in (NOT_RUN, GRADING_ERROR):
        kind = "grading" if outcome.verdict == GRADING_ERROR else "controller"
        message = _xml(outcome.explanation())
        ElementTree.SubElement(case, "error", {"message": message, "type": kind}).text = _xml(outcome.details())


def _case(suite: ElementTree.Element, outcome: Outcome, classname: str) -> None:
    case = ElementTree.SubElement(suite, "testcase", {
        "classname": _xml(classname), "name": _xml(outcome.name), "time": f"{outcome.wall_s:.3f}"})
    properties = ElementTree.SubElement(case, "properties")
    for name, value in figures(outcome):
        ElementTree.SubElement(properties, "property", {"name": name, "value": value})
    _outcome_element(case, outcome)
    if outcome.verdict != HELD:
        ElementTree.SubElement(case, "system-out").text = _xml("\n".join(outcome.botsim_log))
        ElementTree.SubElement(case, "system-err").text = _xml(outcome.controller_output)


def write_junit(path: Path, outcomes: Sequence[Outcome], wall_s: float, classname: str) -> None:
    """One testcase per run, named after it, classname the controller."""
    suite = ElementTree.Element("testsuite", {
        "name": "botlink-grade",
        "tests": str(len(outcomes)),
        "failures": str(sum(outcome.verdict == NOT_HELD for outcome in outcomes)),
        "errors": str(sum(outcome.verdict in (NOT_RUN, GRADING_ERROR) for outcome in outcomes)),
        "time": f"{wall_s:.3f}",
    })
    for outcome in outcomes:
        _case(suite, outcome, classname)
    ElementTree.indent(suite)
    text = ElementTree.tostring(suite, encoding="unicode", xml_declaration=True)
    write_atomically(path, text + "\n")
