"""botsim in lock-step on a free port, for the benchmarks written in Python
(BOTSIM names the executable)."""

from __future__ import annotations

import os
import re
import subprocess
import time

START_LIMIT = 10.0  # seconds


def start_botsim() -> tuple:
    """The botsim process and its port."""
    botsim = subprocess.Popen([os.environ["BOTSIM"], "--port", "0", "--lockstep"], stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + START_LIMIT
    for line in botsim.stdout:
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            return botsim, int(match.group(1))
        if time.monotonic() > deadline:
            break
    botsim.kill()
    raise RuntimeError("botsim did not start")
