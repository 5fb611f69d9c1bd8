#!/usr/bin/env python3
"""A controller that goes wrong in one chosen way, for the grader's tests:
it takes bot 0 in step mode, drives it straight on for CYCLES cycles, then
does what FAULT says.

    fault_controller.py PORT FAULT [CYCLES] [ARGUMENT]

exit: ends with status ARGUMENT after writing "giving up" to stderr;
killed: kills itself with SIGKILL; stall: sends nothing more and sleeps;
spin: turns on the spot until the run ends; slow: goes on driving, each
cycle ARGUMENT seconds apart; idle: never takes the bot, only sends its
commands until the run ends; no-login: connects and sends nothing."""

from __future__ import annotations

import argparse
import os
import signal
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import botlink  # noqa: E402

# Longer than any run of a test: a stalled controller is ended by the grader.
STALL_S = 300
STEP_LIMIT_S = 30


def until_the_run_ends(link: botlink.Link, pause_s: float = 0.0) -> int:
    while True:
        try:
            link.step(STEP_LIMIT_S)
        except botlink.BotError:
            return 0
        time.sleep(pause_s)


def main(port: int, fault: str, cycles: int, argument: str) -> int:
    if fault == "no-login":
        with socket.create_connection(("127.0.0.1", port)):
            time.sleep(STALL_S)
        return 0
    with botlink.Link("faults", "1", "127.0.0.1", port, step_mode=True, pause_us=0) as link:
        bot = link.bot(0)
        if fault == "idle":
            return until_the_run_ends(link)
        bot.request()
        bot.drive(1, 1)
        for _ in range(cycles):
            link.step(STEP_LIMIT_S)
        if fault == "exit":
            print("giving up", file=sys.stderr)
            return int(argument)
        if fault == "killed":
            os.kill(os.getpid(), signal.SIGKILL)
        if fault == "stall":
            time.sleep(STALL_S)
        if fault == "spin":
            bot.drive(1, -1)
            return until_the_run_ends(link)
        if fault == "slow":
            return until_the_run_ends(link, float(argument))
    raise SystemExit(f"fault_controller: no fault {fault!r}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("port", type=int)
    parser.add_argument("fault")
    parser.add_argument("cycles", type=int, nargs="?", default=0)
    parser.add_argument("argument", nargs="?", default="0")
    options = parser.parse_args()
    sys.exit(main(options.port, options.fault, options.cycles, options.argument))
