"""The examples against botsim: the track follower stops on the red mark,
and under --lockstep a loop on wait_cycle repeats its track exactly, as the
cycle hook does; the snapshot saves a frame."""

from __future__ import annotations

import importlib
import os
import subprocess
import sys
from dataclasses import dataclass
from typing import List, Tuple

import pytest

import botlink
from conftest import PYTHON_DIR, Botsim

EXAMPLES = PYTHON_DIR / "examples"
STOP_LINE = r"bot 0 stopped on the red mark at \((\d+), (\d+)\) after (\d+) cycles"


# The examples are scripts, not a package: import them from their folder.
sys.path.insert(0, str(EXAMPLES))
follow_track = importlib.import_module("follow_track")
snapshot = importlib.import_module("snapshot")


@dataclass
class Run:
    cycles: int
    stop: Tuple[str, ...]  # botsim's stop line: x, y, cycles
    track: List[Tuple[int, int, float]]  # bot 0's pose at every cycle from its first move on
    late: List[int]  # cycles the rule missed, or whose command had left before it drove


def run_follower(follow) -> Run:
    botsim = Botsim("--lockstep")
    try:
        late = []
        track = []
        cycles_seen = []
        with botlink.Link("Python track", "1", "127.0.0.1", botsim.port) as link:
            bot = link.bot(0)

            def on_step(cycle: int) -> None:
                commands_sent = (link.info.bytes_sent - 66) // 12
                skipped = bool(cycles_seen) and cycle != cycles_seen[-1] + 1
                if commands_sent > cycle or skipped:
                    late.append(cycle)
                cycles_seen.append(cycle)
                track.append((bot.x, bot.y, bot.angle))

            cycles = follow(link, on_step=on_step)
        stop = botsim.wait_for_line(STOP_LINE)
        assert stop, botsim.output()
    finally:
        botsim.stop()
    while len(track) > 1 and track[1] == track[0]:  # still before the first move
        del track[0]
    return Run(cycles, stop.groups(), track, late)


@pytest.fixture(scope="module")
def hook_run() -> Run:
    """The reference: the rule in the cycle hook acts within its own cycle, always."""
    run = run_follower(follow_track.follow_in_hook)
    assert not run.late
    assert run.cycles == int(run.stop[2]) > 500
    assert len(run.track) == run.cycles + 1
    return run


def in_time_run(follow, attempts: int = 4) -> Run:
    """A run in which the rule acted within every cycle. A loop outside the
    hook has the 5 ms pause between cycles to act in; a machine too busy to
    give it that for one cycle changes the track, so such a run is repeated,
    and the test cannot be judged when every run was late."""
    late = []
    for _ in range(attempts):
        run = run_follower(follow)
        if not run.late:
            return run
        late.append(run.late[:5])
    pytest.skip(f"the machine was too busy: the rule missed its 5 ms in each of {attempts} runs (cycles {late})")


def same_track(run: Run, reference: Run) -> None:
    assert run.stop == reference.stop
    assert run.cycles == reference.cycles
    assert run.track == reference.track


def test_wait_cycle_follows_the_track_to_the_red_mark_the_same_way_twice(hook_run):
    for _ in range(2):
        same_track(in_time_run(follow_track.follow), hook_run)


def test_the_follow_track_program_stops_on_the_red_mark(start_botsim, hook_run):
    botsim = start_botsim("--lockstep")
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "follow_track.py"), "--port", str(botsim.port), "--hook"],
        capture_output=True, text=True, timeout=120, env=dict(os.environ, PYTHONPATH=""),
    )
    assert result.returncode == 0, result.stderr
    x, y, cycles = hook_run.stop
    assert result.stdout == f"bot 0 stopped on the red mark after {cycles} cycles at ({x}, {y})\n"
    stop = botsim.wait_for_line(STOP_LINE)
    assert stop and stop.groups() == hook_run.stop


def test_the_follow_track_program_reports_a_server_that_is_not_there(start_botsim):
    port = start_botsim().port
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "follow_track.py"), "--host", "no-such-host.invalid", "--port", str(port)],
        capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 1
    assert result.stderr.startswith("follow_track: Connect to no-such-host.invalid")


def test_the_snapshot_program_saves_a_png(botsim, tmp_path):
    pytest.importorskip("PIL")
    output = tmp_path / "arena.png"
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "snapshot.py"), str(output), "--port", str(botsim.port)],
        capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(f"(360 x 240) to {output}\n")
    assert output.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_without_pillow_the_snapshot_is_a_ppm(link, tmp_path, monkeypatch):
    frame = snapshot.first_frame(link, timeout=10)
    monkeypatch.setitem(sys.modules, "PIL", None)
    written = snapshot.save(frame, tmp_path / "arena.png")
    assert written == tmp_path / "arena.ppm"
    assert written.read_bytes() == frame.ppm()
