"""botsim's control channel from Python, for tests and teachers.

botsim started with ``--control PORT`` takes one JSON object per line on
127.0.0.1:PORT and answers each with one line (sim/README.md)::

    from botlink.sim import BotsimControl

    with BotsimControl(port) as control:
        control.pause()
        control.place_bot(0, 400, 400, angle=0.0)
        control.step(100)
        print(control.state()["bots"][0])

Lengths are millimetres, angles radians counter-clockwise from east, as in
the replies. A refused request raises ControlError with botsim's reason.
Only the standard library is needed.
"""

from __future__ import annotations

import json
import socket
from typing import Any, Dict, Optional


class ControlError(Exception):
    """botsim refused a request; the message is its reason."""


class BotsimControl:
    """One connection to botsim's control channel."""

    def __init__(self, port: int, host: str = "127.0.0.1", timeout: Optional[float] = 10.0) -> None:
        self._socket = socket.create_connection((host, port), timeout=timeout)
        self._lines = self._socket.makefile("r", encoding="utf-8", newline="\n")

    def __enter__(self) -> "BotsimControl":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def close(self) -> None:
        self._lines.close()
        self._socket.close()

    def request(self, cmd: str, **fields: Any) -> Dict[str, Any]:
        """Sends one request and returns botsim's answer; ControlError if refused."""
        self._socket.sendall((json.dumps({"cmd": cmd, **fields}) + "\n").encode("utf-8"))
        line = self._lines.readline()
        if not line:
            raise ConnectionError("botsim closed the control channel")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise ControlError(answer.get("error", "refused"))
        return answer

    def place_bot(self, bot: int, x: float, y: float, angle: float = 0.0) -> None:
        self.request("place_bot", bot=bot, x=x, y=y, angle=angle)

    def place_ball(self, x: float, y: float, vx: float = 0.0, vy: float = 0.0) -> None:
        self.request("place_ball", x=x, y=y, vx=vx, vy=vy)

    def reset(self) -> None:
        """Everything back where the scenario puts it; clients keep their bots."""
        self.request("reset")

    def pause(self) -> None:
        self.request("pause")

    def resume(self) -> None:
        self.request("resume")

    def step(self, count: int = 1) -> None:
        """Advances the world count steps of 10 ms now, paused or not."""
        self.request("step", count=count)

    def state(self) -> Dict[str, Any]:
        """steps, paused, bots (x, y, angle, drive), ball (x, y, vx, vy),
        holders (a client id or None per bot) and clients (id, cycles, referee)."""
        return self.request("state")

    def stall(self, client: int, ms: int) -> None:
        """The client's replies wait ms milliseconds."""
        self.request("stall", client=client, ms=ms)

    def close_client(self, client: int) -> None:
        self.request("close", client=client)

    def fail_next(self, client: int) -> None:
        """The client's next command is answered with status 1."""
        self.request("fail_next", client=client)
