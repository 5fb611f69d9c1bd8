#!/usr/bin/env python3
"""A controller for the grader's tests that takes bot 0 and drives it
straight on, whatever its sensors see, until the run ends: it leaves the
track at the first bend and runs into the arena's wall.

    straight_on.py PORT"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import botlink  # noqa: E402

STEP_LIMIT_S = 30


def main(port: int) -> int:
    with botlink.Link("straight on", "1", "127.0.0.1", port, step_mode=True, pause_us=0) as link:
        bot = link.bot(0)
        bot.request()
        bot.drive(1, 1)
        while True:
            try:
                link.step(STEP_LIMIT_S)
            except botlink.BotError:
                return 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
