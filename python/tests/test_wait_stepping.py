"""Controllers written as a loop that only waits for each cycle, graded as
they are with botlink-grade's defaults (step mode, cycles back to back,
botsim in lock-step): each is stepped by its wait, holds every shipped
scenario with a mark at the track's end, and sends the same commands run
after run on a busy machine."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Callable, Dict, List

import pytest

from conftest import TO_SERVER, PYTHON_DIR, REPO_DIR, botsim_path, build_dir, recorded_packets, recordings_by_run
from test_examples import busy_machine

sys.path.insert(0, str(REPO_DIR / "tests" / "recipes"))
import recipe  # noqa: E402  (tests/recipes/recipe.py)

SCENARIOS = REPO_DIR / "sim" / "scenarios"
HELD = ("default", "s_bends", "u_turn")
RUN_TIMEOUT_S = 30
GRADER_LIMIT_S = 240


def readme_controller(folder: Path) -> List[str]:
    """README.md's first Python controller as it stands, which names port
    3000: run in a network of its own, joined to the run's port."""
    loopback = str(build_dir() / "tools" / "private-loopback")
    probe = subprocess.run([loopback, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip(f"the README's controller names port 3000 and needs a network of its own: {probe.stderr.strip()}")
    script = folder / "readme_controller.py"
    script.write_text(recipe.recipe((REPO_DIR / "README.md").read_text(), "python"))
    return [loopback, sys.executable, "-m", "botlink.grade", "--jobs", "1", "{scenarios}", "--",
            sys.executable, str(PYTHON_DIR / "tests" / "port_relay.py"), "{port}", sys.executable, str(script)]


def example_controller(folder: Path) -> List[str]:
    return [sys.executable, "-m", "botlink.grade", "{scenarios}", "--",
            sys.executable, str(PYTHON_DIR / "examples" / "follow_track.py"), "--port", "{port}"]


def c_controller(folder: Path) -> List[str]:
    return [sys.executable, "-m", "botlink.grade", "{scenarios}", "--",
            str(build_dir() / "tests" / "example" / "wait-loop"), "{port}"]


# Each: the grader's command line for the controller, {scenarios} standing
# for the grader's own options and the scenarios.
CONTROLLERS: Dict[str, Callable[[Path], List[str]]] = {
    "README's Python controller": readme_controller,
    "follow_track.py without --step": example_controller,
    "a C loop on WaitForCycle": c_controller,
}


def grade(command: List[str], folder: Path, *options: str) -> subprocess.CompletedProcess:
    scenarios = ["--timeout", str(RUN_TIMEOUT_S), *options, *(str(SCENARIOS / f"{name}.json") for name in HELD)]
    at = command.index("{scenarios}")
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR))
    return subprocess.run(command[:at] + scenarios + command[at + 1:], cwd=folder, env=environment,
                          capture_output=True, text=True, timeout=GRADER_LIMIT_S)


def held_rows(result: subprocess.CompletedProcess) -> Dict[str, str]:
    """Each scenario's result word from the grader's table."""
    lines = result.stdout.splitlines()
    assert lines and lines[0].split()[:2] == ["scenario", "result"], result.stdout + result.stderr
    return {line.split()[0]: line.split()[1] for line in lines[1:] if line.strip() and "  " in line}


def assert_same_commands(first: Dict[int, bytes], second: Dict[int, bytes], scenario: str) -> None:
    """The same last cycle and the same command in every cycle both hold: a
    recording's writer that falls behind on a busy machine drops packets
    (counted in the file), so either may lack a few."""
    assert max(first) == max(second), scenario
    both = first.keys() & second.keys()
    assert len(both) > max(first) // 2, f"{scenario}: {len(first)} and {len(second)} of {max(first)} cycles recorded"
    differ = sorted(cycle for cycle in both if first[cycle] != second[cycle])
    assert not differ, f"{scenario}: the commands differ from cycle {differ[:1]} on, in {len(differ)} cycles"


@pytest.mark.parametrize("name", CONTROLLERS)
def test_a_loop_that_only_waits_holds_every_scenario_with_a_mark_under_the_graders_defaults(name, tmp_path):
    result = grade(CONTROLLERS[name](tmp_path), tmp_path)
    assert held_rows(result) == {scenario: "held" for scenario in HELD}, result.stdout + result.stderr
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("name", CONTROLLERS)
def test_a_loop_that_only_waits_sends_the_same_commands_twice_on_a_busy_machine(name, tmp_path):
    command = CONTROLLERS[name](tmp_path)
    streams = []
    with busy_machine():
        for run in ("first", "second"):
            records = tmp_path / run
            records.mkdir()
            result = grade(command, tmp_path, "--record", str(records))
            assert result.returncode == 0, result.stdout + result.stderr
            files = recordings_by_run(result.stdout)
            streams.append({scenario: recorded_packets(records / files[scenario], TO_SERVER) for scenario in HELD})
    for scenario in HELD:
        assert_same_commands(streams[0][scenario], streams[1][scenario], scenario)
