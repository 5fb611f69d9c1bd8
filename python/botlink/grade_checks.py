"""The checks a scenario is scored on, from SCENARIO.grade.json beside its
file, and their points, worked out from the run's recording: how much of its
path the bot drove on the track, when the condition held, whether it touched
a wall or another bot, where the ball ended up. The same code scores a run
as it is graded and again from its recording alone (--rescore)."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .grade_outcome import Check, condition_bot
from .grade_recording import BOT_COUNT, Colour, Cycle

# botsim's world without --scenario (sim/scenarios/default.json): what a
# scenario file leaves out.
DEFAULT_ARENA = (3000, 2000)
DEFAULT_COLOURS = {"floor": (30, 0, 60), "track": (0, 200, 0), "mark": (255, 0, 0)}
DEFAULT_BOT_RADIUS = 100
# Seconds of world time per cycle when the controller runs in step mode
# against botsim --lockstep: one step of the world each.
STEP_S = 0.01
# A grade file is a teacher's few lines.
MAX_GRADE_FILE_BYTES = 65536
# Positions in the replies are whole millimetres: a bot that touches a wall
# or another bot may show this much short of it.
CONTACT_SLACK_MM = 1
KINDS = ("until", "on track", "time", "no contact", "ball in box")
_FIELDS = {"until": {"points"}, "on track": {"points", "threshold"}, "time": {"points", "full_s", "part_s", "part"},
           "no contact": {"points"}, "ball in box": {"points", "box"}}
DEFAULT_PART = 0.5


class GradeFileError(Exception):
    """A grade file that cannot be used, in words that name the field."""


@dataclass
class Spec:
    """One check as the grade file declares it."""
    kind: str
    points: float
    threshold: Optional[float] = None
    full_s: float = 0.0
    part_s: float = 0.0
    part: float = DEFAULT_PART
    box: Tuple[float, float, float, float] = (0.0, 0.0, 0.0, 0.0)


@dataclass
class World:
    """What the checks need of a scenario file."""
    arena: Tuple[int, int] = DEFAULT_ARENA
    colours: Dict[str, Colour] = field(default_factory=lambda: dict(DEFAULT_COLOURS))
    bot_radius: float = DEFAULT_BOT_RADIUS


GRADE_SUFFIX = ".grade.json"


def grade_file(scenario: Path) -> Path:
    """u_turn.json's grade file: u_turn.grade.json beside it."""
    return scenario.with_name(scenario.stem + GRADE_SUFFIX)


def _number(value: Any, where: str, least: float = 0.0, most: float = math.inf) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not least <= value <= most:
        raise GradeFileError(f"{where}: must be a number from {least:g} to {most:g}, not {json.dumps(value)}")
    return float(value)


def _spec(item: Any, where: str) -> Spec:
    if not isinstance(item, dict) or item.get("check") not in KINDS:
        raise GradeFileError(f"{where}.check: must be one of {', '.join(repr(k) for k in KINDS)}")
    kind = item["check"]
    unknown = sorted(set(item) - _FIELDS[kind] - {"check"})
    if unknown:
        raise GradeFileError(f"{where}.{unknown[0]}: not a field of a {kind!r} check")
    spec = Spec(kind, _number(item.get("points"), f"{where}.points"))
    if "threshold" in item:
        spec.threshold = _number(item["threshold"], f"{where}.threshold", 0.0, 1.0)
    if kind == "time":
        spec.full_s = _number(item.get("full_s"), f"{where}.full_s")
        spec.part_s = _number(item.get("part_s", spec.full_s), f"{where}.part_s", spec.full_s)
        spec.part = _number(item.get("part", DEFAULT_PART), f"{where}.part", 0.0, 1.0)
    if kind == "ball in box":
        box = item.get("box")
        if not isinstance(box, list) or len(box) != 4:
            raise GradeFileError(f"{where}.box: must be [X0, Y0, X1, Y1], two opposite corners in mm")
        x0, y0, x1, y1 = (_number(v, f"{where}.box", -math.inf) for v in box)
        spec.box = (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
    return spec


def load_specs(scenario: Path) -> Optional[List[Spec]]:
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
        return [_spec(item, f"checks[{at}]") for at, item in enumerate(document["checks"])]
    except (OSError, UnicodeDecodeError, ValueError, GradeFileError) as error:
        raise GradeFileError(f"grade file {path}: {error}") from error


def _colour(value: Any, fallback: Colour) -> Colour:
    if isinstance(value, list) and len(value) == 3 and all(isinstance(v, int) and 0 <= v <= 255 for v in value):
        return tuple(value)
    return fallback


def _size(value: Any, fallback: float) -> float:
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0 else fallback


def load_world(scenario: Path) -> World:
    """The arena, colours and bot size of a scenario file, botsim's defaults
    for what it leaves out, and for a field botsim would refuse (a rescored
    scenario may never have been through botsim)."""
    try:
        document = json.loads(scenario.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, ValueError):
        document = {}
    document = document if isinstance(document, dict) else {}
    part = lambda name: document.get(name) if isinstance(document.get(name), dict) else {}  # noqa: E731
    world = World()
    arena = part("arena")
    world.arena = (_size(arena.get("width"), DEFAULT_ARENA[0]), _size(arena.get("height"), DEFAULT_ARENA[1]))
    for name in ("floor", "track", "mark"):
        world.colours[name] = _colour(part(name).get("colour"), DEFAULT_COLOURS[name])
    world.bot_radius = _size(part("physics").get("bot_radius"), DEFAULT_BOT_RADIUS)
    return world


def asks_to_move(drive: int) -> bool:
    """Whether a drive byte turns a wheel: speed A or speed B is not 0."""
    return bool(drive & 0x3F)


def condition_known(condition: str) -> bool:
    """Whether a condition has one of botsim's forms: "bot N stopped on mark", "bot N in box X0 Y0 X1 Y1"."""
    bot = condition_bot(condition)
    return bot is not None and bot < BOT_COUNT and (condition.split()[2:] == ["stopped", "on", "mark"] or
                                                     _box(condition) is not None)


def _box(condition: str) -> Optional[Tuple[float, float, float, float]]:
    words = condition.split()
    if len(words) != 8 or words[2:4] != ["in", "box"]:
        return None
    try:
        x0, y0, x1, y1 = map(float, words[4:])
    except ValueError:
        return None
    return min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)


def _inside(point: Tuple[float, float], box: Tuple[float, float, float, float]) -> bool:
    return box[0] <= point[0] <= box[2] and box[1] <= point[1] <= box[3]


@dataclass
class Trace:
    """What the recording says of the condition's bot over the run."""
    cycles: int = 0
    path_mm: float = 0.0
    on_track_mm: float = 0.0
    held_cycle: Optional[int] = None  # the first cycle at whose reply the condition held
    contact: str = ""  # what it touched first, and when
    ball: Optional[Tuple[int, int]] = None  # at the last reply


class _Follower:
    """Folds the cycles of a recording into a Trace, one at a time."""

    def __init__(self, world: World, condition: str) -> None:
        self.world = world
        self.condition = condition
        self.bot = condition_bot(condition) or 0
        self.box = _box(condition)
        self.driven = False
        self.last: Optional[Tuple[int, int]] = None
        self.trace = Trace()

    def _seen(self, colour: Colour) -> str:
        """The floor, track or mark: the one of the scenario's colours nearest to what a sensor saw."""
        return min(self.world.colours, key=lambda name: sum((a - b) ** 2 for a, b in zip(colour, self.world.colours[name])))

    def _holds(self, cycle: Cycle) -> bool:
        if self.box is not None:
            return _inside(cycle.positions[self.bot], self.box)
        stopped = not asks_to_move(cycle.drive[self.bot])
        return stopped and any(colour == self.world.colours["mark"] for colour in cycle.sensors[self.bot])

    def _contact(self, cycle: Cycle) -> str:
        x, y = cycle.positions[self.bot]
        reach = self.world.bot_radius + CONTACT_SLACK_MM
        width, height = self.world.arena
        if min(x, y, width - x, height - y) <= reach:
            return f"a wall in cycle {cycle.number}"
        for other, (ox, oy) in enumerate(cycle.positions):
            if other != self.bot and math.hypot(ox - x, oy - y) <= 2 * self.world.bot_radius + CONTACT_SLACK_MM:
                return f"bot {other} in cycle {cycle.number}"
        return ""

    def add(self, cycle: Cycle) -> None:
        trace = self.trace
        trace.cycles, trace.ball = cycle.number, cycle.ball
        self.driven = self.driven or asks_to_move(cycle.drive[self.bot])
        position = cycle.positions[self.bot]
        if self.driven and self.last is not None:
            step = math.hypot(position[0] - self.last[0], position[1] - self.last[1])
            trace.path_mm += step
            if any(self._seen(colour) != "floor" for colour in cycle.sensors[self.bot]):
                trace.on_track_mm += step
        self.last = position
        if self.driven and trace.held_cycle is None and self._holds(cycle):
            trace.held_cycle = cycle.number
        if self.driven and not trace.contact:
            trace.contact = self._contact(cycle)


def follow(cycles: Sequence[Cycle], world: World, condition: str) -> Trace:
    follower = _Follower(world, condition)
    for cycle in cycles:
        follower.add(cycle)
    return follower.trace


@dataclass
class Finish:
    """Whether the condition held, and at what world time (ms)."""
    held: bool
    world_ms: Optional[int]


def finish_from_trace(trace: Trace) -> Finish:
    """As the recording alone tells it, a cycle being a step of the world."""
    if trace.held_cycle is None:
        return Finish(False, None)
    return Finish(True, round(trace.held_cycle * STEP_S * 1000))


def _fraction(trace: Trace) -> float:
    return trace.on_track_mm / trace.path_mm if trace.path_mm > 0 else 0.0


def _name(spec: Spec, condition: str, bot: int) -> str:
    if spec.kind == "until":
        return condition
    if spec.kind == "on track":
        least = "" if spec.threshold is None else f" at least {spec.threshold:.0%} of its path"
        return f"bot {bot} on the track{least}"
    if spec.kind == "time":
        part = f", {spec.part:g} of the points within {spec.part_s:g} s" if spec.part_s > spec.full_s else ""
        return f"held within {spec.full_s:g} s of world time{part}"
    if spec.kind == "no contact":
        return f"bot {bot} touched no wall and no bot"
    return "the ball in box {:g} {:g} {:g} {:g} at the end".format(*spec.box)


def _share(spec: Spec, trace: Trace, finish: Finish) -> Tuple[float, str]:
    """The share of the check's points the run earned, 0 to 1, and the figure behind it."""
    if spec.kind == "until":
        return (1.0 if finish.held else 0.0), ""
    if spec.kind == "on track":
        fraction = _fraction(trace)
        figure = f"{fraction:.1%} of {trace.path_mm:.0f} mm on the track"
        if spec.threshold is None:
            return fraction, figure
        return (1.0 if fraction >= spec.threshold else 0.0), figure
    if spec.kind == "time":
        if finish.world_ms is None:
            return 0.0, "the condition did not hold"
        figure = f"held after {finish.world_ms / 1000:.2f} s"
        if finish.world_ms <= round(spec.full_s * 1000):
            return 1.0, figure
        return (spec.part if finish.world_ms <= round(spec.part_s * 1000) else 0.0), figure
    if spec.kind == "no contact":
        return (0.0, f"touched {trace.contact}") if trace.contact else (1.0, "")
    if trace.ball is None:
        return 0.0, "no reply recorded"
    return (1.0 if _inside(trace.ball, spec.box) else 0.0), "the ball ended at ({}, {})".format(*trace.ball)


def score(specs: Sequence[Spec], trace: Optional[Trace], finish: Finish, condition: str, scale: float,
          missing: str = "") -> List[Check]:
    """Each check with its points (its own times scale; a share of them
    rounded to hundredths);
    without a trace (no recording) only the condition can score, and the
    others say why they did not."""
    bot = condition_bot(condition) or 0
    checks = []
    for spec in specs:
        if trace is None and spec.kind != "until":
            share, figure = 0.0, missing
        else:
            share, figure = _share(spec, trace or Trace(), finish)
        most = spec.points * scale
        checks.append(Check(_name(spec, condition, bot), most, most if share == 1 else round(most * share, 2), figure))
    return checks
