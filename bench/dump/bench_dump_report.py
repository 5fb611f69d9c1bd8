#!/usr/bin/env python3
"""The size of botlink-dump's HTML report of a 10-minute run with video (goal:
under 20 MB), and how long botlink-dump takes to write it. The run is made
fast: botsim in lock-step (10 ms of world time a cycle) and a controller in
step mode that drives bot 0 in changing arcs for 60000 cycles with the video
on, recorded with BotRecordStart.

    BOTLINK_LIBRARY=build/link/libbotlink.so BOTSIM=build/sim/botsim BOTLINK_DUMP=build/tools/botlink-dump \\
        python3 bench/dump/bench_dump_report.py
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "bench"))
import botlink  # noqa: E402  (from the source tree)
from lockstep_botsim import start_botsim  # noqa: E402
import botlink._native  # noqa: E402

CYCLES = 60_000  # 10 minutes of world time
GOAL_BYTES = 20 * 1000 * 1000


def record(path: Path) -> int:
    """The 10-minute run, recorded; returns the packets the recorder dropped."""
    botsim, port = start_botsim()
    native = botlink._native.library()
    try:
        if native.BotRecordStart(str(path).encode()) != 0:
            raise RuntimeError(f"cannot record to {path}")
        with botlink.Link("Bench", "1", "127.0.0.1", port, step_mode=True, pause_us=0) as link:
            bot = link.bot(0)
            bot.request()
            link.start_video()
            for cycle in range(CYCLES):
                # Arcs that turn one way, then the other, now and then backwards.
                phase = cycle // 700 % 4
                bot.drive(*((3, 1), (1, 3), (-2, -3), (2, 2))[phase])
                link.step(timeout=5)
            native.BotRecordStop()
            return link.info.record_dropped
    finally:
        native.BotRecordStop()
        botsim.terminate()
        botsim.wait(timeout=10)


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        recording = Path(folder) / "run.pcapng"
        page = Path(folder) / "run.html"
        started = time.perf_counter()
        dropped = record(recording)
        recorded = time.perf_counter() - started
        started = time.perf_counter()
        result = subprocess.run([os.environ["BOTLINK_DUMP"], "--report", str(page), str(recording)],
                                capture_output=True, text=True)
        seconds = time.perf_counter() - started
        if result.returncode != 0:
            print(result.stderr, file=sys.stderr)
            return 1
        size = page.stat().st_size
        summary = result.stderr.strip().splitlines()[-1].removeprefix("botlink-dump: ")
        print(f"report of a 10-minute run with video ({CYCLES} cycles, recorded in {recorded:.0f} s, "
              f"{recording.stat().st_size / 1e6:.0f} MB, {dropped} packets dropped): {size / 1e6:.1f} MB, "
              f"written in {seconds:.1f} s ({summary}); goal under {GOAL_BYTES / 1e6:.0f} MB: "
              f"{'met' if size < GOAL_BYTES else 'missed'}")
        return 0 if size < GOAL_BYTES else 1


if __name__ == "__main__":
    sys.exit(main())
