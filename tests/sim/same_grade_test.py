#!/usr/bin/env python3
"""The same run on Linux and on Windows: the step-mode track follower of a
Linux build (tests/example/wait-loop) against that build's botsim and against
botsim.exe under Wine, both in lock-step, on every scenario given. Only the
server differs, so the replies the follower recorded must be the same bytes
cycle by cycle, and both servers must end with the same status and summary.

    same_grade_test.py LINUX_BUILD_DIR BOTSIM_EXE SCENARIO...
"""
from __future__ import annotations

import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from recorded import FROM_SERVER, recorded_packets  # noqa: E402  (the tests' one reader of a recording)

UNTIL = "bot 0 stopped on mark"
WORLD_LIMIT_S = "60"
START_LIMIT_S = 30  # Wine may take a while to start its first program
RUN_LIMIT_S = 120
LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
SUMMARY = re.compile(r"(?:^|\] )((?:held|not held): .*)$")


class Server:
    """A botsim started with the run's options; its console read as it comes."""

    def __init__(self, command: List[str], scenario: Path):
        self.process = subprocess.Popen(
            command + ["--port", "0", "--lockstep", "--scenario", str(scenario), "--until", UNTIL, "--world-limit",
                       WORLD_LIMIT_S], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, errors="replace")
        self.lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self.seen: List[str] = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def port(self) -> int:
        while True:
            try:
                line = self.lines.get(timeout=START_LIMIT_S)
            except queue.Empty:
                raise AssertionError(f"no 'listening' line within {START_LIMIT_S} s:\n" + self.output()) from None
            if line is None:
                raise AssertionError("botsim ended before it listened:\n" + self.output())
            self.seen.append(line)
            found = LISTENING.search(line)
            if found:
                return int(found.group(1))

    def finish(self) -> Tuple[int, str]:
        """The exit status and the summary line, once botsim has ended by itself."""
        try:
            status = self.process.wait(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"botsim still ran {RUN_LIMIT_S} s after the run:\n" + self.output()) from None
        for line in iter(self.lines.get, None):
            self.seen.append(line)
        summaries = [found.group(1) for found in map(SUMMARY.search, self.seen) if found]
        assert summaries, "no summary line:\n" + self.output()
        return status, summaries[-1]

    def output(self) -> str:
        return "\n".join(self.seen)


def replies(path: Path) -> Dict[int, bytes]:
    """The recording's server-to-client packets by cycle, without their headers."""
    return recorded_packets(path, FROM_SERVER)


def run(server_command: List[str], scenario: Path, follower: Path, recording: Path) -> Tuple[int, str, Dict]:
    server = Server(server_command, scenario)
    port = server.port()
    environment = dict(os.environ, BOTLINK_STEP="1", BOTLINK_PAUSE_US="0", BOTLINK_RECORD=str(recording))
    try:
        subprocess.run([str(follower), str(port)], env=environment, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        server.process.kill()
        raise AssertionError(f"the follower still ran after {RUN_LIMIT_S} s:\n" + server.output()) from None
    status, summary = server.finish()
    return status, summary, replies(recording)


def first_difference(linux: Dict[int, bytes], windows: Dict[int, bytes]) -> Optional[str]:
    """Where the two runs' replies part; a recording whose writer fell behind
    lacks a few cycles (it counts them), so the cycles both hold are compared."""
    if not linux or not windows:
        return f"replies recorded: {len(linux)} against Linux's botsim, {len(windows)} against botsim.exe"
    if max(linux) != max(windows):
        return f"the last reply: cycle {max(linux)} from Linux's botsim, {max(windows)} from botsim.exe"
    for cycle in sorted(set(linux) & set(windows)):
        if linux[cycle] != windows[cycle]:
            pairs = enumerate(zip(linux[cycle], windows[cycle]))
            at = next((i for i, (a, b) in pairs if a != b), min(len(linux[cycle]), len(windows[cycle])))
            return (f"cycle {cycle}, byte {at}: Linux's botsim sent {linux[cycle].hex()}, "
                    f"botsim.exe sent {windows[cycle].hex()}")
    return None


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    build, botsim_exe, scenarios = Path(sys.argv[1]), sys.argv[2], [Path(s) for s in sys.argv[3:]]
    follower = build / "tests" / "example" / "wait-loop"
    servers = {"linux": [str(build / "sim" / "botsim")], "windows": ["wine", botsim_exe]}
    failures = []
    with tempfile.TemporaryDirectory(prefix="same-grade-") as folder:
        for scenario in scenarios:
            runs = {name: run(command, scenario, follower, Path(folder) / f"{scenario.stem}-{name}.pcapng")
                    for name, command in servers.items()}
            (linux_status, linux_summary, linux), (windows_status, windows_summary, windows) = runs.values()
            print(f"{scenario.name}: Linux {linux_status} \"{linux_summary}\"; "
                  f"Windows {windows_status} \"{windows_summary}\"; {len(set(linux) & set(windows))} cycles compared")
            if (linux_status, linux_summary) != (windows_status, windows_summary):
                failures.append(f"{scenario.name}: the grades differ")
            difference = first_difference(linux, windows)
            if difference:
                failures.append(f"{scenario.name}: {difference}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
