"""The checks a scenario is scored on, from SCENARIO.grade.json beside its
file, and their points from what the run's recording says (grade_trace.py)
and whether the condition held. The same code scores a run as it is graded
and again from its recording alone (--rescore)."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from pathlib import Path
from typing import Any, List, Optional, Sequence, Tuple

from .grade_outcome import Check, condition_bot
from .grade_trace import Finish, Trace, inside

# A grade file is a teacher's few lines.
MAX_GRADE_FILE_BYTES = 65536
KINDS = ("until", "on track", "time", "no contact", "ball in box")
_FIELDS = {"until": {"points"}, "on track": {"points", "threshold"}, "time": {"points", "full_s", "part_s", "part"},
           "no contact": {"points"}, "ball in box": {"points", "box"}}
DEFAULT_PART = 0.5


class GradeFileError(Exception):
    """A grade file that cannot be used, in words that name the field."""


@dataclass
class CheckRule:
    """One check as the grade file declares it."""
    kind: str
    points: float
    threshold: Optional[float] = None
    full_s: float = 0.0
    part_s: float = 0.0
    part: float = DEFAULT_PART
    box: Tuple[float, float, float, float] = (0.0, 0.0, 0.0, 0.0)


GRADE_SUFFIX = ".grade.json"


def grade_file(scenario: Path) -> Path:
    """u_turn.json's grade file: u_turn.grade.json beside it."""
    return scenario.with_name(scenario.stem + GRADE_SUFFIX)


def _number(value: Any, where: str, least: float = 0.0, most: float = math.inf) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not least <= value <= most:
        raise GradeFileError(f"{where}: must be a number from {least:g} to {most:g}, not {json.dumps(value)}")
    return float(value)


def _rule(item: Any, where: str) -> CheckRule:
    if not isinstance(item, dict) or item.get("check") not in KINDS:
        raise GradeFileError(f"{where}.check: must be one of {', '.join(repr(k) for k in KINDS)}")
    kind = item["check"]
    unknown = sorted(set(item) - _FIELDS[kind] - {"check"})
    if unknown:
        raise GradeFileError(f"{where}.{unknown[0]}: not a field of a {kind!r} check")
    rule = CheckRule(kind, _number(item.get("points"), f"{where}.points"))
    if "threshold" in item:
        rule.threshold = _number(item["threshold"], f"{where}.threshold", 0.0, 1.0)
    if kind == "time":
        rule.full_s = _number(item.get("full_s"), f"{where}.full_s")
        rule.part_s = _number(item.get("part_s", rule.full_s), f"{where}.part_s", rule.full_s)
        rule.part = _number(item.get("part", DEFAULT_PART), f"{where}.part", 0.0, 1.0)
    if kind == "ball in box":
        box = item.get("box")
        if not isinstance(box, list) or len(box) != 4:
            raise GradeFileError(f"{where}.box: must be [X0, Y0, X1, Y1], two opposite corners in mm")
        x0, y0, x1, y1 = (_number(v, f"{where}.box", -math.inf) for v in box)
        rule.box = (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
    return rule


def load_rules(scenario: Path) -> Optional[List[CheckRule]]:
    """The checks of the scenario's grade file; None when it has none."""
    path = grade_file(scenario)
    if not path.is_file():
        return None
    try:
        if path.stat().st_size > MAX_GRADE_FILE_BYTES:
            raise GradeFileError(f"more than {MAX_GRADE_FILE_BYTES} bytes")
        document = json.loads(path.read_text(encoding="utf-8"))
        if not isinstance(document, dict) or set(document) != {"checks"} or not isinstance(document["checks"], list):
            raise GradeFileError('must be {"checks": [...]} and nothing else')
        if not document["checks"]:
            raise GradeFileError("checks: must list at least one check")
        return [_rule(item, f"checks[{at}]") for at, item in enumerate(document["checks"])]
    except (OSError, UnicodeDecodeError, ValueError, GradeFileError) as error:
        raise GradeFileError(f"grade file {path}: {error}") from error


def _fraction(trace: Trace) -> float:
    return trace.on_track_mm / trace.path_mm if trace.path_mm > 0 else 0.0


def _name(rule: CheckRule, condition: str, bot: int) -> str:
    if rule.kind == "until":
        return condition
    if rule.kind == "on track":
        least = "" if rule.threshold is None else f" at least {rule.threshold:.0%} of its path"
        return f"bot {bot} on the track{least}"
    if rule.kind == "time":
        part = f", {rule.part:g} of the points within {rule.part_s:g} s" if rule.part_s > rule.full_s else ""
        return f"held within {rule.full_s:g} s of world time{part}"
    if rule.kind == "no contact":
        return f"bot {bot} touched no wall and no bot"
    return "the ball in box {:g} {:g} {:g} {:g} at the end".format(*rule.box)


def _share(rule: CheckRule, trace: Trace, finish: Finish) -> Tuple[float, str]:
    """The share of the check's points the run earned, 0 to 1, and the figure behind it."""
    if rule.kind == "until":
        return (1.0 if finish.held else 0.0), ""
    if rule.kind == "on track":
        fraction = _fraction(trace)
        figure = f"{fraction:.1%} of {trace.path_mm:.0f} mm on the track"
        if rule.threshold is None:
            return fraction, figure
        return (1.0 if fraction >= rule.threshold else 0.0), figure
    if rule.kind == "time":
        if finish.world_ms is None:
            return 0.0, "the condition did not hold"
        figure = f"held after {finish.world_ms / 1000:.2f} s"
        if finish.world_ms <= round(rule.full_s * 1000):
            return 1.0, figure
        return (rule.part if finish.world_ms <= round(rule.part_s * 1000) else 0.0), figure
    if rule.kind == "no contact":
        return (0.0, f"touched {trace.contact}") if trace.contact else (1.0, "")
    if trace.ball is None:
        return 0.0, "no reply recorded"
    return (1.0 if inside(trace.ball, rule.box) else 0.0), "the ball ended at ({}, {})".format(*trace.ball)


def score(rules: Sequence[CheckRule], trace: Optional[Trace], finish: Finish, condition: str, scale: float,
          missing: str = "") -> List[Check]:
    """Each check with its points (its own times scale; a share of them
    rounded to hundredths);
    without a trace (no recording) only the condition can score, and the
    others say why they did not."""
    bot = condition_bot(condition) or 0
    checks = []
    for rule in rules:
        if trace is None and rule.kind != "until":
            share, figure = 0.0, missing
        else:
            share, figure = _share(rule, trace or Trace(), finish)
        most = rule.points * scale
        checks.append(Check(_name(rule, condition, bot), most, most if share == 1 else round(most * share, 2), figure))
    return checks
