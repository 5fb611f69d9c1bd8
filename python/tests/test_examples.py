"""The examples against botsim: the track follower stops on the red mark,
and under --lockstep a loop in step mode repeats its track exactly, as the
cycle hook does, also on a machine kept busy; the snapshot saves a frame."""

from __future__ import annotations

import contextlib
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


def run_follower(follow, **link_settings) -> Run:
    botsim = Botsim("--lockstep")
    try:
        late = []
        track = []
        cycles_seen = []
        with botlink.Link("Python track", "1", "127.0.0.1", botsim.port, **link_settings) as link:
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


@contextlib.contextmanager
def busy_machine():
    """Every core kept busy by a process that never waits."""
    hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]
    try:
        yield
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


def same_track(run: Run, reference: Run) -> None:
    assert not run.late
    assert run.stop == reference.stop
    assert run.cycles == reference.cycles
    assert run.track == reference.track


def test_a_loop_in_step_mode_follows_the_track_as_the_hook_does_on_a_busy_machine(hook_run):
    with busy_machine():
        for _ in range(2):
            same_track(run_follower(follow_track.follow_in_steps, step_mode=True, pause_us=0), hook_run)


@pytest.mark.parametrize("mode", ["--hook", "--step"])
def test_the_follow_track_program_stops_on_the_red_mark(start_botsim, hook_run, mode):
    botsim = start_botsim("--lockstep")
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "follow_track.py"), "--port", str(botsim.port), mode],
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


@pytest.mark.parametrize("program", ["follow_track.py", "snapshot.py"])
def test_the_examples_say_what_is_wrong_with_a_command_line_then_where_help_is(program):
    wrong = subprocess.run([sys.executable, str(EXAMPLES / program), "--port", "x"],
                           capture_output=True, text=True, timeout=60)
    assert wrong.returncode == 2
    lines = wrong.stderr.splitlines()
    assert len(lines) == 2 and lines[0].startswith(f"{program}: argument --port"), wrong.stderr
    assert lines[1] == f"see {program} --help"
    helped = subprocess.run([sys.executable, str(EXAMPLES / program), "--help"],
                            capture_output=True, text=True, timeout=60)
    assert helped.returncode == 0 and "--port" in helped.stdout
