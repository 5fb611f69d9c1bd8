"""Where the package finds botsim: the grader runs it, and on Windows it
comes in the zip rather than installed on the PATH."""

from __future__ import annotations

import os
import shutil
import sys
from pathlib import Path
from typing import Optional

#: The environment variable that names the botsim program.
BOTSIM_VARIABLE = "BOTSIM"


def botsim_name() -> str:
    return "botsim.exe" if sys.platform == "win32" else "botsim"


def find_botsim() -> Optional[str]:
    """$BOTSIM, else botsim beside the running program (botlink-grade in a
    folder copied together with botsim.exe), else botsim on the PATH."""
    named = os.environ.get(BOTSIM_VARIABLE)
    if named:
        return named
    beside = Path(sys.argv[0]).resolve().parent / botsim_name()
    if beside.is_file() and os.access(beside, os.X_OK):
        return str(beside)
    return shutil.which("botsim")
