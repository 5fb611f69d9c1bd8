#!/usr/bin/env python3
"""The Python layer's cost against botsim: a query through botlink (goal:
under 1 us), the same query through library(), whose calls release the GIL,
link.info, and how soon wait_cycle returns after a reply has arrived.

    BOTLINK_LIBRARY=build/link/libbotlink.so BOTSIM=build/sim/botsim python3 bench/python/bench_python_query.py
"""

from __future__ import annotations

import os
import re
import statistics
import subprocess
import sys
import time
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
import botlink  # noqa: E402  (from the source tree)

CALLS = 200_000
ROUNDS = 7
CYCLES = 1000


def start_botsim() -> tuple:
    botsim = subprocess.Popen([os.environ["BOTSIM"], "--port", "0"], stdout=subprocess.PIPE, text=True)
    for line in botsim.stdout:
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            return botsim, int(match.group(1))
    raise RuntimeError("botsim did not start")


def nanoseconds_per_call(statement, calls: int = CALLS) -> float:
    """The median over ROUNDS rounds."""
    return statistics.median(timeit.repeat(statement, number=calls, repeat=ROUNDS)) / calls * 1e9


def main() -> int:
    if "BOTSIM" not in os.environ:
        print("bench_python_query: set BOTSIM to the botsim executable (and BOTLINK_LIBRARY)", file=sys.stderr)
        return 2
    botsim, port = start_botsim()
    try:
        with botlink.Link("Bench", "1", "127.0.0.1", port) as link:
            bot = link.bot(0)
            get_x = botlink.library().GetXPos
            figures = [
                ("bot.x (one query)", nanoseconds_per_call(lambda: bot.x), "goal: under 1000 ns"),
                ("library().GetXPos(0), GIL released", nanoseconds_per_call(lambda: get_x(0)), ""),
                ("bot.sensors (three queries)", nanoseconds_per_call(lambda: bot.sensors), ""),
                ("link.ball (two queries)", nanoseconds_per_call(lambda: link.ball), ""),
                ("link.info", nanoseconds_per_call(lambda: link.info, CALLS // 10), ""),
            ]
            late = []
            link.wait_cycle()
            while len(late) < CYCLES:
                cycle = link.wait_cycle()
                woken = time.monotonic_ns()
                info = link.info
                if info.replies == cycle:  # woken for exactly the reply it waited for
                    late.append((woken - info.last_reply_ns) / 1000)
    finally:
        botsim.terminate()
        botsim.wait()
    print("Python layer against botsim, medians of %d rounds (queries while replies are published)" % ROUNDS)
    for name, nanoseconds, goal in figures:
        print(f"  {name:36} {nanoseconds:8.0f} ns   {goal}")
    late.sort()
    print(f"  wait_cycle returns after the reply arrived {statistics.median(late):6.1f} us median, "
          f"{late[len(late) * 9 // 10]:.1f} us at 90 % ({len(late)} cycles)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
