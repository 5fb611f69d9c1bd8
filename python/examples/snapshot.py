#!/usr/bin/env python3
"""Saves one camera frame of the bot server's video stream: as PNG through
Pillow when it is installed, else as PPM.

    BOTLINK_LIBRARY=build/link/libbotlink.so python3 python/examples/snapshot.py arena.png
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Optional

try:
    import botlink
except ImportError:  # run from the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import botlink


def first_frame(link: botlink.Link, timeout: float) -> botlink.Frame:
    """Starts the video and returns its first decoded frame (which comes with
    the stream's next key frame)."""
    link.start_video()
    return link.wait_frame(timeout)


def save(frame: botlink.Frame, path: Path) -> Path:
    """Writes frame to path; without Pillow, as PPM beside it. Returns the path written."""
    try:
        frame.image().save(path)
        return path
    except ImportError:
        ppm = path.with_suffix(".ppm")
        ppm.write_bytes(frame.ppm())
        return ppm


class UsageParser(argparse.ArgumentParser):
    """A usage error says what is wrong, then where the help is."""

    def error(self, message: str):
        self.exit(2, f"{self.prog}: {message}\nsee {self.prog} --help\n")


def main(argv: Optional[list] = None) -> int:
    parser = UsageParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default="snapshot.png", type=Path)
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for a frame")
    options = parser.parse_args(argv)
    try:
        with botlink.Link("Python snapshot", "12345", options.host, options.port) as link:
            frame = first_frame(link, options.timeout)
    except (botlink.BotError, TimeoutError) as error:
        print(f"snapshot: {error}", file=sys.stderr)
        return 1
    written = save(frame, options.output)
    print(f"saved frame {frame.number} ({frame.width} x {frame.height}) to {written}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
