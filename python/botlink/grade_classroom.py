"""The grader's report for GitHub Classroom: the result a grading step
hands to the autograding reporter, and a Markdown table for the job's
summary.

The reporter (classroom-resources/autograding-grading-reporter@v1, README
of 2024) reads, for each runner id in its `runners` input, the environment
variable ID_RESULTS that the workflow fills from the step's `result`
output: base64 of a JSON object with version, status ("pass", "fail" or
"error"), max_score and tests, each test with name, status, score, message,
test_code, filename, line_no and execution_time, as Classroom's own
grading steps (autograding-command-grader@v1) write it. Its points then
show in the "Autograding" check."""

from __future__ import annotations

import base64
import json
import os
import re
from typing import Any, Dict, Optional, Sequence

from .grade_outcome import GRADING_ERROR, HELD, Outcome
from .grade_report import COLUMNS, number_text, printable, printable_lines, row, seed_lines

PAYLOAD_VERSION = 1
_STATUS = {HELD: "pass", GRADING_ERROR: "error"}
# What would read as Markdown in a table's cell, escaped with a backslash.
_MARKDOWN_SPECIAL = re.compile(r"([\\`*_\[\]<>|~])")


def _status(outcomes: Sequence[Outcome]) -> str:
    """"error" when one run's grading failed, else "fail" when one did not hold."""
    statuses = {_STATUS.get(outcome.verdict, "fail") for outcome in outcomes}
    return next((status for status in ("error", "fail") if status in statuses), "pass")


def _test(outcome: Outcome, test_code: str) -> Dict[str, Any]:
    message = outcome.details() if outcome.graded else f"not graded: {outcome.explanation()}"
    return {
        "name": printable(outcome.name),
        "status": _STATUS.get(outcome.verdict, "fail"),
        "score": outcome.points or 0.0,
        "message": printable_lines(message),
        "test_code": test_code,
        "filename": "",
        "line_no": 0,
        "execution_time": f"{outcome.wall_s:.1f}s",
    }


def payload(outcomes: Sequence[Outcome], command: str) -> Dict[str, Any]:
    return {
        "version": PAYLOAD_VERSION,
        "status": _status(outcomes),
        "max_score": sum(outcome.max_points for outcome in outcomes),
        "tests": [_test(outcome, printable(command)) for outcome in outcomes],
    }


def encoded(outcomes: Sequence[Outcome], command: str) -> str:
    text = json.dumps(payload(outcomes, command), separators=(",", ":"))
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def markdown(text: str) -> str:
    return _MARKDOWN_SPECIAL.sub(r"\\\1", printable(text))


def summary_table(outcomes: Sequence[Outcome]) -> str:
    """The table of runs in Markdown, then why each that did not hold did not."""
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    lines += ["| " + " | ".join(markdown(cell) or " " for cell in row(outcome)) + " |" for outcome in outcomes]
    reasons = [f"- **{markdown(outcome.name)}**: {markdown(why)}" for outcome in outcomes for why in outcome.why]
    points = sum(outcome.points or 0.0 for outcome in outcomes)
    total = f"Points: {number_text(points)} of {number_text(sum(o.max_points for o in outcomes))}"
    seeds = [f"- {markdown(line)}" for line in seed_lines(outcomes)]
    return "\n".join(["### botlink-grade", "", *lines, "", total, *([""] + seeds if seeds else []),
                      *([""] + reasons if reasons else [])]) + "\n"


def _append(path: str, text: str) -> None:
    with open(path, "a", encoding="utf-8") as file:
        file.write(text)


def write_classroom(outcomes: Sequence[Outcome], command: str, environment: Optional[Dict[str, str]] = None) -> str:
    """Hands the result to the step's outputs ($GITHUB_OUTPUT) and the table
    to the job's summary ($GITHUB_STEP_SUMMARY), each when it is set; the
    output line, for standard output when there is no $GITHUB_OUTPUT."""
    environment = os.environ if environment is None else environment
    line = f"result={encoded(outcomes, command)}\n"
    if environment.get("GITHUB_STEP_SUMMARY"):
        _append(environment["GITHUB_STEP_SUMMARY"], summary_table(outcomes))
    if environment.get("GITHUB_OUTPUT"):
        _append(environment["GITHUB_OUTPUT"], line)
        return ""
    return line
