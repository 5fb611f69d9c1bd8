"""botlink-grade against the real botsim, with the example rule in Python as
the controller."""

from __future__ import annotations

import json
import os
import signal
import socket
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import List

import pytest

from conftest import PYTHON_DIR, REPO_DIR, bot_example_path, botsim_path, wait_until

SCENARIOS = REPO_DIR / "sim" / "scenarios"
FOLLOWER = [sys.executable, str(PYTHON_DIR / "examples" / "follow_track.py"), "--step", "--port", "{port}"]
# Long enough for a held run on a busy machine; the mark-less run takes all of it.
RUN_TIMEOUT_S = 12
GRADER_LIMIT_S = 120


def run_grader(arguments: List[str], cwd: Path) -> subprocess.CompletedProcess:
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR))
    return subprocess.run([sys.executable, "-m", "botlink.grade", *arguments], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=GRADER_LIMIT_S)


def table_rows(output: str) -> dict:
    """The summary table's rows by scenario: the words after the name."""
    lines = output.splitlines()
    assert lines and lines[0].split()[:2] == ["scenario", "result"], output
    return {line.split()[0]: line.split()[1:] for line in lines[1:] if line.strip()}


def test_grades_held_and_not_held_runs_with_a_table_junit_and_recordings(tmp_path):
    report = tmp_path / "grade.xml"
    records = tmp_path / "records"
    records.mkdir()
    scenarios = [str(SCENARIOS / name) for name in ("default.json", "s_bends.json", "no_mark.json")]
    result = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--jobs", "3", "--junit", str(report),
                         "--record", str(records), *scenarios, "--", *FOLLOWER], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr

    suite = ElementTree.parse(report).getroot()
    assert (suite.tag, suite.get("tests"), suite.get("failures"), suite.get("errors")) == \
        ("testsuite", "3", "1", "0"), ElementTree.tostring(suite, encoding="unicode")
    cases = {case.get("name"): case for case in suite.iter("testcase")}
    assert sorted(cases) == ["default", "no_mark", "s_bends"]
    for held in ("default", "s_bends"):
        assert cases[held].find("failure") is None and cases[held].find("error") is None, held
    failure = cases["no_mark"].find("failure")
    assert failure is not None and failure.text.startswith('not held: "bot 0 stopped on mark" after '), failure.text

    rows = table_rows(result.stdout)
    assert rows["default"][0] == "held" and int(rows["default"][1]) > 0, result.stdout
    assert rows["s_bends"][0] == "held", result.stdout
    assert rows["no_mark"][:2] == ["not", "held"], result.stdout
    assert f"after {rows['no_mark'][2]} cycles" in failure.text, (result.stdout, failure.text)
    for name in ("default", "s_bends", "no_mark"):
        assert (records / f"{name}.pcapng").stat().st_size > 0, name


def test_a_controller_that_cannot_run_is_an_error(tmp_path):
    report = tmp_path / "grade.xml"
    result = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--junit", str(report), str(SCENARIOS / "default.json"),
                         "--", str(tmp_path / "no-such-controller"), "{port}"], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    suite = ElementTree.parse(report).getroot()
    assert (suite.get("failures"), suite.get("errors")) == ("0", "1")
    error = suite.find("testcase/error")
    assert error is not None and "no-such-controller" in error.get("message"), ElementTree.tostring(suite)
    assert table_rows(result.stdout)["default"][0] == "error", result.stdout


@pytest.mark.parametrize("options, step_environment", [
    ([], {"BOTLINK_STEP": "1", "BOTLINK_PAUSE_US": "0"}),
    (["--real-time"], {"BOTLINK_STEP": None, "BOTLINK_PAUSE_US": None}),
])
def test_the_controller_gets_its_arguments_without_a_shell_and_step_mode_by_default(
        tmp_path, monkeypatch, options, step_environment):
    """Shell words in the command reach the controller as they are; {port} is replaced."""
    for name in step_environment:
        monkeypatch.delenv(name, raising=False)
    seen = tmp_path / "seen.json"
    script = ("import json, os, sys, pathlib; pathlib.Path(sys.argv[1]).write_text(json.dumps("
              "[sys.argv[2:], {name: os.environ.get(name) for name in ('BOTLINK_STEP', 'BOTLINK_PAUSE_US')}]))")
    run_grader(["--timeout", "3", *options, str(SCENARIOS / "default.json"), "--",
                sys.executable, "-c", script, str(seen), "{port}", "$(touch pwned); *"], tmp_path)
    arguments, environment = json.loads(seen.read_text())
    assert arguments[0].isdigit() and int(arguments[0]) > 0, arguments
    assert arguments[1] == "$(touch pwned); *"
    assert not (tmp_path / "pwned").exists()
    assert environment == step_environment


@pytest.mark.parametrize("arguments, complaint", [
    ([str(SCENARIOS / "default.json")], "no controller command"),
    ([str(SCENARIOS / "default.json"), "--"], "no controller command"),
    (["--jobs", "0", str(SCENARIOS / "default.json"), "--", "true"], "--jobs must be at least 1"),
    (["--timeout", "0", str(SCENARIOS / "default.json"), "--", "true"], "--timeout must be more than 0"),
    (["--world-limit", "-1", str(SCENARIOS / "default.json"), "--", "true"], "--world-limit must be more than 0"),
    (["missing.json", "--", "true"], "scenario missing.json: no such file"),
    (["--", "true"], "the following arguments are required: SCENARIO"),
    (["--no-such-option", str(SCENARIOS / "default.json"), "--", "true"], "unrecognized arguments"),
])
def test_usage_errors_say_what_and_where_the_help_is(tmp_path, arguments, complaint):
    result = run_grader(arguments, tmp_path)
    assert result.returncode == 2, result.stdout + result.stderr
    first, second = result.stderr.splitlines()[:2]
    assert first.startswith("botlink-grade: ") and complaint in first, result.stderr
    assert second == "see botlink-grade --help"
    assert result.stdout == ""


def test_an_interrupt_stops_every_program_it_started(tmp_path):
    """The controller ignores SIGTERM and would sleep for a minute; botsim would wait for it."""
    seen = tmp_path / "seen.json"
    script = ("import json, os, signal, sys, time, pathlib; signal.signal(signal.SIGTERM, signal.SIG_IGN); "
              "pathlib.Path(sys.argv[1]).write_text(json.dumps([os.getpid(), int(sys.argv[2])])); time.sleep(60)")
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR))
    # As at a terminal, whatever this run inherited: a shell that starts a
    # run in the background without job control leaves it ignoring SIGINT.
    grader = subprocess.Popen([sys.executable, "-m", "botlink.grade", "--timeout", "60", str(SCENARIOS / "default.json"),
                               "--", sys.executable, "-c", script, str(seen), "{port}"],
                              cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        wait_until(lambda: seen.exists() and seen.read_text(), 20, "the controller to start")
        controller_pid, port = json.loads(seen.read_text())
        grader.send_signal(signal.SIGINT)
        _, errors = grader.communicate(timeout=20)
    finally:
        if grader.poll() is None:
            grader.kill()
            grader.wait(5)
    assert grader.returncode == 1 and "interrupted" in errors, errors
    assert not process_alive(controller_pid), "the controller is still running"
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def process_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def test_a_controller_that_ends_early_ends_its_run_as_not_held(tmp_path):
    report = tmp_path / "grade.xml"
    result = run_grader(["--timeout", "30", "--junit", str(report), str(SCENARIOS / "default.json"),
                         "--", sys.executable, "-c", "import sys; sys.exit(3)"], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert table_rows(result.stdout)["default"][:2] == ["not", "held"], result.stdout
    assert "default: the controller ended with status 3 before the condition held" in result.stdout
    case = ElementTree.parse(report).getroot().find("testcase")
    failure, botsim_log = case.find("failure"), case.find("system-out").text
    assert failure is not None and "status 3" in failure.text, ElementTree.tostring(case)
    assert "time is up" not in botsim_log, "botsim waited for its timeout: " + botsim_log


def test_the_example_program_is_graded_as_it_is_and_a_run_that_cannot_hold_ends_at_the_world_limit(
        tmp_path, monkeypatch):
    """bot-example --run presses its own buttons; it backs up where the track has a gap,
    so that run goes on until 30 s of world time, far sooner than the wall-clock timeout."""
    monkeypatch.setenv("BOTLINK_WINDOW", "headless")
    scenarios = [str(SCENARIOS / name) for name in ("default.json", "gap.json")]
    result = run_grader(["--timeout", "60", "--world-limit", "30", "--jobs", "2", *scenarios,
                         "--", bot_example_path(), "--port", "{port}", "--run"], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    rows = table_rows(result.stdout)
    assert rows["default"][0] == "held", result.stdout
    assert rows["gap"][:2] == ["not", "held"] and rows["gap"][3:5] == ["30.00", "s"], result.stdout
    assert "controller ended" not in result.stdout, result.stdout
