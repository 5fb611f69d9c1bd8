"""The grader's report for PrairieLearn's external grading: results.json.

Written to PrairieLearn's "External grading" documentation, "Grading
results" (PrairieLearn/PrairieLearn docs/externalGrading.md at commit
06a7ddd): score from 0 to 1, gradable, message, output, and a test per
check of each run with name, points, max_points, message and output. When
the grading itself failed, "gradable": false: the submission is "invalid,
not gradable", no points are given or lost and no attempt is spent."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, Sequence

from .grade_outcome import HELD, Check, Outcome
from .grade_report import printable_lines, write_atomically


def _test(outcome: Outcome, check: Check) -> Dict[str, Any]:
    return {
        "name": printable_lines(f"{outcome.name}: {check.name}"),
        "points": check.points or 0.0,
        "max_points": check.max_points,
        "message": printable_lines(outcome.explanation() or outcome.verdict),
        "output": printable_lines(outcome.summary),
    }


def results(outcomes: Sequence[Outcome]) -> Dict[str, Any]:
    failed = [outcome for outcome in outcomes if not outcome.graded]
    total = sum(outcome.max_points for outcome in outcomes)
    points = sum(outcome.points or 0.0 for outcome in outcomes)
    held = sum(outcome.verdict == HELD for outcome in outcomes)
    document: Dict[str, Any] = {"gradable": not failed}
    if not failed:
        document["score"] = points / total if total else 0.0
    document["message"] = printable_lines(
        f"the grading itself failed on {', '.join(o.name for o in failed)}: not graded" if failed
        else f"{held} of {len(outcomes)} scenarios held")
    document["output"] = printable_lines("\n".join(outcome.details() for outcome in outcomes))
    document["tests"] = [_test(outcome, check) for outcome in outcomes for check in outcome.checks]
    return document


def write_prairielearn(path: Path, outcomes: Sequence[Outcome]) -> None:
    write_atomically(path, json.dumps(results(outcomes), indent=2) + "\n")
