"""What a graded run came to, as every report reads it: its verdict, why,
botsim's figures, and the checks it scored points on."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional, Sequence

HELD = "held"
NOT_HELD = "not held"
# The controller could not be started: it scores nothing, as a run that did
# not hold.
NOT_RUN = "error"
# The grading itself failed (botsim, a scenario file, the machine): the run
# says nothing of the controller and must cost it nothing.
GRADING_ERROR = "grading error"


@dataclass
class Check:
    """One thing a run is scored on; points is None when it was not graded;
    figure what the points were worked out from, in words."""
    name: str
    max_points: float
    points: Optional[float]
    figure: str = ""

    def line(self) -> str:
        """"bot 0 on the track: 0.83/1 (83.0% of 3215 mm on the track)"."""
        points = "-" if self.points is None else f"{self.points:g}"
        figure = f" ({self.figure})" if self.figure else ""
        return f"{self.name}: {points}/{self.max_points:g}{figure}"


@dataclass
class Outcome:
    """One run; summary is botsim's summary line without its time stamp, path
    its path lengths, why the reasons in words when it did not hold, each a
    clause of its own."""
    name: str
    scenario: str = ""  # the scenario's name, that of the run without its seed
    seed: Optional[int] = None
    recording: str = ""  # the file name the controller recorded to, if it was asked to
    verdict: str = GRADING_ERROR
    summary: str = ""
    cycles: Optional[int] = None
    world_s: Optional[float] = None
    path: str = ""
    path_mm: Optional[int] = None  # of the condition's bot
    wall_s: float = 0.0
    why: List[str] = field(default_factory=list)
    checks: List[Check] = field(default_factory=list)
    botsim_log: List[str] = field(default_factory=list)
    controller_output: str = ""

    @property
    def graded(self) -> bool:
        return self.verdict != GRADING_ERROR

    @property
    def points(self) -> Optional[float]:
        if not self.graded:
            return None
        return sum(check.points or 0.0 for check in self.checks)

    @property
    def max_points(self) -> float:
        return sum(check.max_points for check in self.checks)

    def explanation(self) -> str:
        """The reasons as one line."""
        return "; ".join(self.why)

    def check_lines(self) -> List[str]:
        """A line per check when the run has several, none when only the condition."""
        return [check.line() for check in self.checks] if len(self.checks) > 1 else []

    def details(self) -> str:
        """botsim's summary line, the reasons and the checks, a line each."""
        return "\n".join(filter(None, [self.summary, *self.why, *self.check_lines()]))


def score_checks(outcome: Outcome, condition: str, max_points: float) -> None:
    """The run's one check, the condition: all its points when it held,
    none when it did not, and not graded when the grading failed."""
    points = None if not outcome.graded else max_points if outcome.verdict == HELD else 0.0
    outcome.checks = [Check(condition, max_points, points)]


@dataclass
class SeedSummary:
    """One scenario over its seeds: in how many runs the condition held, and
    its points, the mean over the seeds (None when a run was not graded)."""
    scenario: str
    held: int
    runs: int
    points: Optional[float]
    max_points: float


def seed_summaries(outcomes: Sequence[Outcome]) -> List[SeedSummary]:
    """Each scenario graded under seeds, in the order of its first run."""
    by_scenario: dict = {}
    for outcome in outcomes:
        if outcome.seed is not None:
            by_scenario.setdefault(outcome.scenario, []).append(outcome)
    summaries = []
    for scenario, runs in by_scenario.items():
        graded = all(run.graded for run in runs)
        summaries.append(SeedSummary(scenario, sum(run.verdict == HELD for run in runs), len(runs),
                                     sum(run.points or 0.0 for run in runs) if graded else None,
                                     sum(run.max_points for run in runs)))
    return summaries


def exit_status(outcomes: Sequence[Outcome]) -> int:
    """0 when every run held, 3 when the grading of one failed, else 1."""
    if any(not outcome.graded for outcome in outcomes):
        return 3
    return 0 if all(outcome.verdict == HELD for outcome in outcomes) else 1


def condition_bot(condition: str) -> Optional[int]:
    """The bot a condition is about: "bot 2 in box ..." is about bot 2."""
    words = condition.split()
    return int(words[1]) if len(words) > 1 and words[0] == "bot" and words[1].isdigit() else None


def path_mm(path: str, bot: Optional[int]) -> Optional[int]:
    """The path length of one bot from botsim's "bot 0 3215 mm, bot 1 20 mm"."""
    for part in path.split(", "):
        words = part.split()
        if len(words) == 4 and words[:2] == ["bot", str(bot)] and words[3] == "mm" and words[2].isdigit():
            return int(words[2])
    return None
