#!/usr/bin/env python3
"""The track follower example in step mode with no pause against botsim in
lock-step: how long the whole track takes in Python, from the first step to
the stop on the red mark (goal: under 1.5 s for about 1730 cycles). Each
run starts botsim afresh; the figures are the median, least and most.

    BOTLINK_LIBRARY=build/link/libbotlink.so BOTSIM=build/sim/botsim python3 bench/python/bench_python_track.py
"""

from __future__ import annotations

import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "python" / "examples"))
import botlink  # noqa: E402  (from the source tree)
from lockstep_botsim import start_botsim  # noqa: E402
import follow_track  # noqa: E402

RUNS = 5
GOAL_SECONDS = 1.5


def one_run() -> tuple:
    botsim, port = start_botsim()
    try:
        with botlink.Link("Bench", "1", "127.0.0.1", port, step_mode=True, pause_us=0) as link:
            started = time.perf_counter()
            cycles = follow_track.follow_in_steps(link)
            return cycles, time.perf_counter() - started
    finally:
        botsim.terminate()
        botsim.wait(timeout=10)


def main() -> int:
    runs = [one_run() for _ in range(RUNS)]
    cycles = {c for c, _ in runs}
    seconds = sorted(s for _, s in runs)
    median = statistics.median(seconds)
    world = max(cycles) * 0.01
    print(f"Python step mode, no pause, example track: {sorted(cycles)} cycles ({world:.1f} s of world time) "
          f"in {median:.3f} s wall (least {seconds[0]:.3f}, most {seconds[-1]:.3f}; {world / median:.0f}x real time); "
          f"goal under {GOAL_SECONDS} s: {'met' if median < GOAL_SECONDS else 'missed'}")
    return 0 if len(cycles) == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
