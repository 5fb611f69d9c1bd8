"""The grader's report for Gradescope: the autograder's results.json.

Written to Gradescope's autograder documentation of results.json
(gradescope/autograder_samples, the source of
gradescope-autograders.readthedocs.io, at commit 47aed8f, and its
leaderboards page): a test per check of each run with score, max_score,
output and visibility, the run's wall time as execution_time, and a
leaderboard of the runs held and their world time, lower first.

A score must stand on every test or at the top. A check that was not graded
(the grading itself failed) has none, and then neither has the top: no
score is taken from such a file, and its output says why, so that the run
costs the student nothing and is graded again."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, List, Sequence

from .grade_outcome import HELD, Check, Outcome
from .grade_report import number_text, printable_lines, seed_lines, write_atomically

VISIBILITY = "visible"


def _test(outcome: Outcome, check: Check) -> Dict[str, Any]:
    test: Dict[str, Any] = {"name": printable_lines(f"{outcome.name}: {check.name}")}
    if check.points is not None:
        test["score"] = check.points
    test["max_score"] = check.max_points
    test["output"] = printable_lines(outcome.details() if outcome.graded else
                                     f"not graded, and this costs nothing: {outcome.explanation()}")
    test["visibility"] = VISIBILITY
    return test


def _output(outcomes: Sequence[Outcome]) -> str:
    held = sum(outcome.verdict == HELD for outcome in outcomes)
    graded = [outcome for outcome in outcomes if outcome.graded]
    points = sum(outcome.points or 0.0 for outcome in graded)
    text = (f"{held} of {len(outcomes)} scenarios held: "
            f"{number_text(points)} of {number_text(sum(o.max_points for o in outcomes))} points.")
    text += "".join(f" {line}." for line in seed_lines(outcomes))
    failed = [outcome.name for outcome in outcomes if not outcome.graded]
    if failed:
        text += (f" The grading itself failed on {', '.join(failed)}: this run gives no score and costs nothing;"
                 " it is to be graded again.")
    return printable_lines(text)


def _leaderboard(outcomes: Sequence[Outcome]) -> List[Dict[str, Any]]:
    held = [outcome for outcome in outcomes if outcome.verdict == HELD]
    world_s = round(sum(outcome.world_s or 0.0 for outcome in held), 2)
    return [{"name": "Scenarios held", "value": len(held)},
            {"name": "World time (s) of those held", "value": world_s, "order": "asc"}]


def results(outcomes: Sequence[Outcome], wall_s: float) -> Dict[str, Any]:
    return {
        "execution_time": round(wall_s),
        "output": _output(outcomes),
        "tests": [_test(outcome, check) for outcome in outcomes for check in outcome.checks],
        "leaderboard": _leaderboard(outcomes),
    }


def write_gradescope(path: Path, outcomes: Sequence[Outcome], wall_s: float) -> None:
    write_atomically(path, json.dumps(results(outcomes, wall_s), indent=2) + "\n")
