"""One of the server's bots: its state, read from the latest reply, and its commands."""

from __future__ import annotations

from typing import Tuple

from ._native import library, quick_library
from .errors import BotError, ResultCode, raise_for
from .frame import Colour

BOT_COUNT = 8
SENSOR_COUNT = 3
MAX_SPEED = 7


def check_index(value: object, name: str, count: int) -> int:
    """value as an index 0 to count - 1; TypeError or ValueError saying what is wrong."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value < count:
        raise ValueError(f"{name} {value} is out of range: it must be 0 to {count - 1}")
    return value


def _speed(value: object, name: str) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not -MAX_SPEED <= value <= MAX_SPEED:
        raise ValueError(f"{name} {value} is out of range: speeds are -{MAX_SPEED} to {MAX_SPEED}")
    return value


class _AlwaysOpen:
    """The owner of a Bot made on its own: it reads whatever link is open."""

    _closed = False


class Bot:
    """One of the server's bots. The queries read the latest reply and never
    wait; the units are the server's (botsim: millimetres and radians).
    Once its Link is closed, every read and command raises BotError
    NOT_CONNECTED instead of answering from the last reply."""

    __slots__ = ("index", "_link", "_lib", "_x", "_y", "_angle", "_sensor", "_drive", "_kick")

    def __init__(self, index: int, link: object = _AlwaysOpen) -> None:
        self.index = check_index(index, "bot index", BOT_COUNT)
        self._link = link
        self._lib = library()
        quick = quick_library()
        self._x = quick.GetXPos
        self._y = quick.GetYPos
        self._angle = quick.GetAngle
        self._sensor = quick.GetPhotoSensorValue
        self._drive = quick.Drive
        self._kick = quick.Kick

    def __repr__(self) -> str:
        return f"Bot({self.index})"

    def _refuse_when_closed(self, what: str) -> None:
        if self._link._closed:
            raise BotError(ResultCode.NOT_CONNECTED, f"bot {self.index}: {what} {self._link._closed_reason}")

    @property
    def x(self) -> int:
        self._refuse_when_closed("x")
        return self._x(self.index)

    @property
    def y(self) -> int:
        self._refuse_when_closed("y")
        return self._y(self.index)

    @property
    def angle(self) -> float:
        """The heading (botsim: radians counter-clockwise from east)."""
        self._refuse_when_closed("angle")
        return self._angle(self.index)

    def sensor(self, sensor: int) -> Colour:
        """The colour light sensor 0, 1 or 2 sees (botsim: 0 left, 1 right, 2 middle)."""
        self._refuse_when_closed("sensor")
        value = self._sensor(self.index, check_index(sensor, "sensor index", SENSOR_COUNT))
        return Colour(value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF)

    @property
    def sensors(self) -> Tuple[Colour, Colour, Colour]:
        """The colours of the three light sensors, each (red, green, blue)."""
        self._refuse_when_closed("sensors")
        read = self._sensor
        values = (read(self.index, 0), read(self.index, 1), read(self.index, 2))
        return tuple(Colour(v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF) for v in values)

    def drive(self, speed_a: int, speed_b: int) -> None:
        """Sets the speeds of wheels A and B, each -7 to 7, for the next
        commands. One reverse bit serves both wheels and follows speed_a's
        sign; speed_b's sign is not sent, so (2, -1) drives both forward,
        and exact opposites send speed_a alone with wheel B stopped
        (botsim: A is the left wheel, 200 mm/s a step)."""
        self._refuse_when_closed("drive")
        raise_for(
            self._drive(self.index, _speed(speed_a, "speed_a"), _speed(speed_b, "speed_b")),
            f"Drive({self.index}, {speed_a}, {speed_b})",
        )

    def kick(self, on: bool = True) -> None:
        """Fires the kicker (on=True) or releases it; it stays until the next kick()."""
        self._refuse_when_closed("kick")
        raise_for(self._kick(self.index, 1 if on else 0), f"Kick({self.index}, {int(bool(on))})")

    def request(self) -> None:
        """Asks the server for control of this bot and waits for its answer;
        raises BotError when refused (e.g. REFUSED_HELD_BY_OTHER)."""
        self._refuse_when_closed("request")
        raise_for(self._lib.RequestBot(self.index), f"RequestBot({self.index})", detailed=True)

    def release(self) -> None:
        """Gives control of this bot back and waits for the server's answer."""
        self._refuse_when_closed("release")
        raise_for(self._lib.ReleaseBot(self.index), f"ReleaseBot({self.index})", detailed=True)
