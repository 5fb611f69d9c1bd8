"""A graded run scored again from its recording alone: the verdict, the
figures and every check's points as the recording tells them, with the same
code that scored the run as it was graded."""

from __future__ import annotations

from pathlib import Path

from .grade_checks import CheckRule, load_rules, score
from .grade_outcome import HELD, NOT_HELD, Outcome, condition_bot
from .grade_trace import STEP_S, Finish, finish_from_trace, read_trace


def rescore(recording: Path, scenario: Path, condition: str, points: float) -> Outcome:
    """The run of the recording on the scenario, graded on its grade file's
    checks, or on the condition alone worth points; a recording that cannot
    be read is an error of the grading."""
    rules = load_rules(scenario) or [CheckRule("until", points)]
    outcome = Outcome(scenario.stem, scenario=scenario.stem, recording=recording.name)
    trace, missing = read_trace(recording, scenario, condition)
    if trace is None:
        outcome.why = [missing]
        outcome.checks = score(rules, None, Finish(False, None), condition, 1.0, missing)
        for check in outcome.checks:
            check.points = None
        return outcome
    finish = finish_from_trace(trace)
    outcome.verdict = HELD if finish.held else NOT_HELD
    outcome.cycles = trace.held_cycle if finish.held else trace.cycles
    outcome.world_s = outcome.cycles * STEP_S
    bot = condition_bot(condition) or 0
    outcome.path = f"bot {bot} {trace.path_mm:.0f} mm"
    outcome.path_mm = round(trace.path_mm)
    outcome.summary = (f"{outcome.verdict}: \"{condition}\" after {outcome.cycles} cycles of the recording; "
                       f"path length: {outcome.path} (from the recorded positions)")
    if not finish.held:
        outcome.why = [f"the recording ends after {trace.cycles} cycles and the condition never held in it"]
    outcome.checks = score(rules, trace, finish, condition, 1.0)
    return outcome
