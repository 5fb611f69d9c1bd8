"""What a run's recording says of the condition's bot, as the checks read it:
the path it drove and how much of it on the track, when the condition held,
what it touched first, where the ball ended up; and the little of the
scenario file that takes (arena, colours, the bots' size)."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, Iterable, Optional, Tuple

from .grade_outcome import condition_bot
from .grade_recording import BOT_COUNT, Colour, Cycle, RecordingError, cycles

# botsim's world without --scenario (sim/scenarios/default.json): what a
# scenario file leaves out.
DEFAULT_ARENA = (3000, 2000)
DEFAULT_COLOURS = {"floor": (30, 0, 60), "track": (0, 200, 0), "mark": (255, 0, 0)}
DEFAULT_BOT_RADIUS = 100
# Seconds of world time per cycle when the controller runs in step mode
# against botsim --lockstep: one step of the world each.
STEP_S = 0.01
# Positions in the replies are whole millimetres: a bot that touches a wall
# or another bot may show this much short of it.
CONTACT_SLACK_MM = 1


@dataclass
class World:
    """What the checks need of a scenario file."""
    arena: Tuple[int, int] = DEFAULT_ARENA
    colours: Dict[str, Colour] = field(default_factory=lambda: dict(DEFAULT_COLOURS))
    bot_radius: float = DEFAULT_BOT_RADIUS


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


def inside(point: Tuple[float, float], box: Tuple[float, float, float, float]) -> bool:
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
            return inside(cycle.positions[self.bot], self.box)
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


def follow(recorded: Iterable[Cycle], world: World, condition: str) -> Trace:
    follower = _Follower(world, condition)
    for cycle in recorded:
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


def read_trace(recording: Path, scenario: Path, condition: str) -> Tuple[Optional[Trace], str]:
    """What the recording says of the run, or why it says nothing."""
    try:
        return follow(cycles(recording), load_world(scenario), condition), ""
    except RecordingError as error:
        return None, f"no recording to score it on: {error}"
