"""Why a run did not hold, in words, from what botsim's log says of its
clients and of how the run ended, and from how the controller ended; and
whether the run says anything of the controller at all (a wall-clock limit
that passed while the controller was still at work says only that the
machine was slow)."""

from __future__ import annotations

import re
import signal
from dataclasses import dataclass
from typing import Dict, List, Optional

from .grade_outcome import GRADING_ERROR, NOT_HELD, Outcome

_CLIENT = re.compile(r"\] client (\d+) (.*)$")
_OUT = re.compile(r"out \((.*)\) after (\d+) cycles")
_NO_DRIVER = re.compile(r"; no client drove bot (\d+)$")
# The ways a client leaves at the shut-down when it had not sent its next
# command: it was not at work any more.
_SILENT_AT_THE_END = ("no command before the shut-down", "server stopped")
# The longest line of standard error a reason quotes.
QUOTED_CHARACTERS = 200


@dataclass
class _Client:
    logged_in: bool = False
    left_out: bool = False  # of the lock-step, and not back
    out: str = ""  # why it left, as botsim says
    cycles: int = 0


@dataclass
class Ending:
    """How the controller ended: its exit status when it ended before botsim
    (negative: the signal that ended it), and its last line of stderr."""
    status: Optional[int]
    last_error_line: str


def _clients(log: List[str]) -> Dict[int, _Client]:
    clients: Dict[int, _Client] = {}
    for line in log:
        match = _CLIENT.search(line)
        if not match:
            continue
        client = clients.setdefault(int(match.group(1)), _Client())
        event = match.group(2)
        if event.startswith("logged in"):
            client.logged_in = True
        elif event.startswith("left out of the lock-step"):
            client.left_out = True
        elif event == "is back in the lock-step":
            client.left_out = False
        out = _OUT.match(event)
        if out:
            client.out, client.cycles = out.group(1), int(out.group(2))
    return clients


def _ended_by(log: List[str]) -> str:
    """"time is up" (the wall clock), "world time is up", or "" (held, or
    stopped by the grader)."""
    for line in log:
        if line.endswith("] world time is up"):
            return "world time is up"
        if line.endswith("] time is up"):
            return "time is up"
    return ""


def _ending_words(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "an unknown signal"
        return f"the controller was killed by signal {-status} ({name}) before the condition held"
    return f"the controller ended with status {status} before the condition held"


def _contact(clients: Dict[int, _Client], summary: str) -> List[str]:
    """What the controller's connections came to, when that is why."""
    if not clients:
        return ["it connected to no botsim of this run: does its command give it {port}?"]
    if not any(client.logged_in for client in clients.values()):
        return ["it connected to this run's botsim but sent no login"]
    no_driver = _NO_DRIVER.search(summary)
    if no_driver:
        return [f"it logged in but never drove bot {no_driver.group(1)}"]
    return []


def _stalled(clients: Dict[int, _Client]) -> Optional[_Client]:
    """The client that had gone silent at the end, when none was still at work."""
    logged_in = [client for client in clients.values() if client.logged_in]
    if not logged_in or any(client.out not in _SILENT_AT_THE_END and not client.left_out for client in logged_in):
        return None
    return max(logged_in, key=lambda client: client.cycles)


def _quoted(ending: Ending) -> List[str]:
    line = ending.last_error_line
    if not line:
        return []
    if len(line) > QUOTED_CHARACTERS:
        line = line[:QUOTED_CHARACTERS] + "..."
    return [f"its last line of standard error: {line}"]


def _after_the_clock(outcome: Outcome, clients: Dict[int, _Client], timeout_s: float, ending: Ending) -> None:
    """The wall-clock limit passed: the controller had gone silent, or it was
    still at work and the machine was too slow to say anything of it."""
    stalled = _stalled(clients)
    if stalled is not None:
        left_out = "; botsim left it out of the lock-step" if stalled.left_out else ""
        outcome.why = [f"it sent no command after cycle {stalled.cycles}{left_out}", *_quoted(ending)]
        return
    outcome.verdict = GRADING_ERROR
    outcome.why = [f"the wall-clock limit of {timeout_s:g} s passed while the controller was still at work, "
                   f"after {outcome.world_s or 0:.2f} s of world time: the machine was too slow for the run; "
                   "grade it again, with a longer --timeout or fewer --jobs"]


def explain(outcome: Outcome, ending: Ending, timeout_s: float, world_limit_s: float) -> None:
    """Sets why the run did not hold, and makes it an error of the grading
    when the wall-clock limit passed while the controller was still at work."""
    if outcome.verdict != NOT_HELD:
        return
    clients = _clients(outcome.botsim_log)
    contact = _contact(clients, outcome.summary)
    if ending.status is not None:
        outcome.why = [_ending_words(ending.status), *contact, *_quoted(ending)]
    elif _ended_by(outcome.botsim_log) == "world time is up":
        outcome.why = contact or [f"the world-time limit of {world_limit_s:g} s passed before the condition held"]
    elif contact:
        outcome.why = [*contact, f"the wall-clock limit of {timeout_s:g} s passed", *_quoted(ending)]
    else:
        _after_the_clock(outcome, clients, timeout_s, ending)
