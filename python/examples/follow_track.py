#!/usr/bin/env python3
"""Bot 0 follows botsim's green track with its light sensors and stops on the
red mark at its end: the example controller's rule, in Python.

    botsim --lockstep &
    BOTLINK_LIBRARY=build/link/libbotlink.so python3 python/examples/follow_track.py

By default the rule runs in a loop that waits for each reply (wait_cycle);
with --hook it runs in the cycle hook on the library's thread; with --step
in a loop in step mode, each command waiting for the rule, cycles back to
back. Under botsim --lockstep the hook and step mode stop after the same
number of cycles, run after run, however busy the machine is.
"""

from __future__ import annotations

import argparse
import sys
import threading
from pathlib import Path
from typing import Callable, List, Optional

try:
    import botlink
except ImportError:  # run from the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import botlink

STOP_RED = 255


def step(bot: botlink.Bot) -> bool:
    """One cycle of the rule: each wheel goes forward while the sensor on its
    own side sees the track's green and backs up while it does not (sensor 0
    sits on the left of the nose and steers wheel B, sensor 1 on the right
    steers wheel A); on the red mark the bot stops and step returns False."""
    left, right = bot.sensor(0), bot.sensor(1)
    if (left.red == STOP_RED or right.red == STOP_RED) and right.blue == 0:
        bot.drive(0, 0)
        return False
    bot.drive(1 if right.green else -1, 1 if left.green else -1)
    return True


def follow(link: botlink.Link, bot_index: int = 0, on_step: Optional[Callable[[int], None]] = None,
           timeout: float = 5.0) -> int:
    """Takes the bot and follows the track in a loop that waits for every
    reply; returns the number of cycles from the first command to the stop.
    on_step(cycle) is called after each cycle's command."""
    return _follow_in_loop(link, bot_index, on_step, lambda: link.wait_cycle(timeout))


def follow_in_steps(link: botlink.Link, bot_index: int = 0, on_step: Optional[Callable[[int], None]] = None,
                    timeout: float = 5.0) -> int:
    """As follow, in step mode: each command waits for the rule's step, so
    the run is the same however busy the machine is (the Link must be in step
    mode from its start: Link(..., step_mode=True))."""
    return _follow_in_loop(link, bot_index, on_step, lambda: link.step(timeout))


def _follow_in_loop(link: botlink.Link, bot_index: int, on_step: Optional[Callable[[int], None]],
                    next_cycle: Callable[[], int]) -> int:
    bot = link.bot(bot_index)
    bot.request()
    first = None
    while True:
        cycle = next_cycle()
        first = cycle if first is None else first
        keep = step(bot)
        if on_step is not None:
            on_step(cycle)
        if not keep:
            next_cycle()  # the stop goes out with the next command
            return cycle - first


def follow_in_hook(link: botlink.Link, bot_index: int = 0, on_step: Optional[Callable[[int], None]] = None,
                   timeout: float = 120.0) -> int:
    """As follow, with the rule in the cycle hook."""
    bot = link.bot(bot_index)
    bot.request()
    stopped = threading.Event()
    cycles: List[int] = []

    def hook() -> bool:
        cycle = link.info.replies
        cycles.append(cycle)
        keep = step(bot)
        if on_step is not None:
            on_step(cycle)
        if not keep:
            stopped.set()
        return keep

    link.on_cycle(hook)
    if not stopped.wait(timeout):
        link.on_cycle(None)
        raise TimeoutError(f"bot {bot_index} did not reach the red mark within {timeout} s")
    if link.hook_error is not None:
        raise link.hook_error
    link.wait_cycle()
    link.wait_cycle()  # the stop has gone out with the next command
    return cycles[-1] - cycles[0]


class UsageParser(argparse.ArgumentParser):
    """A usage error says what is wrong, then where the help is."""

    def error(self, message: str):
        self.exit(2, f"{self.prog}: {message}\nsee {self.prog} --help\n")


def main(argv: Optional[list] = None) -> int:
    parser = UsageParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--team", default="Python track")
    parser.add_argument("--student", default="12345")
    parser.add_argument("--hook", action="store_true", help="run the rule in the cycle hook")
    parser.add_argument("--step", action="store_true",
                        help="step mode: each command waits for the rule, with no pause between cycles")
    options = parser.parse_args(argv)
    try:
        settings = {"step_mode": True, "pause_us": 0} if options.step else {}
        with botlink.Link(options.team, options.student, options.host, options.port, **settings) as link:
            cycles = (follow_in_hook if options.hook else follow_in_steps if options.step else follow)(link)
            bot = link.bot(0)
            print(f"bot 0 stopped on the red mark after {cycles} cycles at ({bot.x}, {bot.y})")
    except botlink.BotError as error:
        print(f"follow_track: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
