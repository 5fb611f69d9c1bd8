"""botlink-grade against the real botsim, with the example rule in Python as
the controller."""

from __future__ import annotations

import base64
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Optional

import pytest

from botlink.grade_output import KEPT_HEAD_BYTES, KEPT_TAIL_BYTES
from botlink.grade_report import printable
from conftest import (FROM_SERVER, PYTHON_DIR, REPO_DIR, RawClient, bot_example_path, botsim_path, recorded_packets,
                      recordings_by_run, wait_until)

SCENARIOS = REPO_DIR / "sim" / "scenarios"
FOLLOWER = [sys.executable, str(PYTHON_DIR / "examples" / "follow_track.py"), "--step", "--port", "{port}"]
# Long enough for a held run on a busy machine; the mark-less run takes all of it.
RUN_TIMEOUT_S = 12
GRADER_LIMIT_S = 120


def run_grader(arguments: List[str], cwd: Path, extra_environment: Optional[Dict[str, str]] = None
               ) -> subprocess.CompletedProcess:
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR), **(extra_environment or {}))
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
    recorded = recordings_by_run(result.stdout)
    assert sorted(recorded) == ["default", "no_mark", "s_bends"], result.stdout
    assert sorted(recorded.values()) == ["run-1.pcapng", "run-2.pcapng", "run-3.pcapng"], result.stdout
    for name in ("default", "s_bends", "no_mark"):
        assert (records / recorded[name]).stat().st_size > 0, name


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
    (["esc\x1b[2J.json", "--", "true"], "scenario esc\\x1B[2J.json: no such file"),
    (["--record", "new\nline", str(SCENARIOS / "default.json"), "--", "true"], "--record new\\x0Aline: no such folder"),
    (["--bell\x07", str(SCENARIOS / "default.json"), "--", "true"], "unrecognized arguments: --bell\\x07"),
    (["--points", "-1", str(SCENARIOS / "default.json"), "--", "true"], "--points -1: N must be a number of at least 0"),
    (["--points", "many", str(SCENARIOS / "default.json"), "--", "true"], "--points many: N must be a number of"),
    (["--points", "nan", str(SCENARIOS / "default.json"), "--", "true"], "--points nan: N must be a number of"),
    (["--points", "gap=2", str(SCENARIOS / "default.json"), "--", "true"], "--points gap=2: no scenario named gap"),
    (["--gradescope", "missing/results.json", str(SCENARIOS / "default.json"), "--", "true"],
     "--gradescope missing/results.json: no such folder missing"),
    (["--junit", "missing/grade.xml", str(SCENARIOS / "default.json"), "--", "true"],
     "--junit missing/grade.xml: no such folder missing"),
    (["--prairielearn", "missing/results.json", str(SCENARIOS / "default.json"), "--", "true"],
     "--prairielearn missing/results.json: no such folder missing"),
    (["--rescore", "r.pcapng"], "the following arguments are required: --scenario"),
    (["--rescore", "r.pcapng", "--scenario", "missing.json"], "scenario missing.json: no such file"),
    (["--rescore", "r.pcapng", "--scenario", str(SCENARIOS / "default.json"), "--until", "bot 9 stopped on mark"],
     '--until bot 9 stopped on mark: expected "bot N stopped on mark" or'),
    (["--rescore", "r.pcapng", "--scenario", str(SCENARIOS / "default.json"), "--until", "bot 0 in box 1 2 3"],
     "--until bot 0 in box 1 2 3: expected"),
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


def numbered_lines(size: int) -> bytes:
    """size bytes of lines that each say where they start, so that a part of
    it shows which part it is."""
    return b"".join(b"%09d\n" % start for start in range(0, size, 10))[:size]


def kept(data: bytes, cut: str) -> str:
    """What the report keeps of a stream: its head, what was cut, its tail."""
    if not cut:
        return data.decode()
    return (data[:KEPT_HEAD_BYTES].decode() + f"\n... {cut} cut ...\n" + data[-KEPT_TAIL_BYTES:].decode())


@pytest.mark.parametrize("stdout_cut, stderr_cut, shown", [
    (0, 0, ("", "")),
    (0, 5000, ("", "5000 bytes")),
    (3_000_000, 250, ("3.0 MB", "250 bytes")),
    (12_345_678, 0, ("12.3 MB", "")),
])
def test_the_controller_s_streams_come_through_pipes_and_the_report_keeps_their_head_and_tail(
        tmp_path, stdout_cut, stderr_cut, shown):
    """The controller writes so much more than is kept to each stream, says
    what its streams are, and ends before the condition holds."""
    sizes = [KEPT_HEAD_BYTES + KEPT_TAIL_BYTES + cut for cut in (stdout_cut, stderr_cut)]
    streams = tmp_path / "streams.json"
    script = ("import json, os, stat, sys, pathlib\n"
              "pathlib.Path(sys.argv[1]).write_text(json.dumps([stat.S_ISFIFO(os.fstat(fd).st_mode) for fd in (1, 2)]))\n"
              "for fd, size in ((1, int(sys.argv[2])), (2, int(sys.argv[3]))):\n"
              "    data = b''.join(b'%09d\\n' % start for start in range(0, size, 10))[:size]\n"
              "    with os.fdopen(fd, 'wb', closefd=False) as stream: stream.write(data)\n")
    report = tmp_path / "grade.xml"
    result = run_grader(["--timeout", "10", "--junit", str(report), str(SCENARIOS / "default.json"), "--",
                         sys.executable, "-c", script, str(streams), *map(str, sizes)], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert json.loads(streams.read_text()) == [True, True], "stdout and stderr are not pipes"
    output = ElementTree.parse(report).getroot().find("testcase/system-err").text
    expected = [f"the controller's {name}:\n{kept(numbered_lines(size), cut)}"
                for name, size, cut in zip(("stdout", "stderr"), sizes, shown)]
    assert output == "\n".join(expected), output[:2000]


def test_a_controller_that_floods_its_streams_holds_its_run_and_its_report_stays_small(tmp_path):
    """Both streams written as fast as a program can, for the whole run, from
    children of the controller that outlive it; the run that cannot hold shows
    the output."""
    report = tmp_path / "grade.xml"
    flood = ["sh", "-c", 'yes & yes >&2 & exec "$@"', "sh", *FOLLOWER]
    scenarios = [str(SCENARIOS / name) for name in ("default.json", "no_mark.json")]
    result = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--world-limit", "30", "--jobs", "2",
                         "--junit", str(report), *scenarios, "--", *flood], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    rows = table_rows(result.stdout)
    assert rows["default"][0] == "held" and rows["no_mark"][:2] == ["not", "held"], result.stdout
    output = ElementTree.parse(report).getroot().find("testcase[@name='no_mark']/system-err").text
    for name in ("stdout", "stderr"):
        heading = f"the controller's {name}:\n"
        assert heading + "y\n" * (KEPT_HEAD_BYTES // 2) in output, output[:2000]
    assert output.count(" cut ...\n") == 2, output[:2000]
    section = len("the controller's stdout:\n") + KEPT_HEAD_BYTES + len("\n... 999.9 TB cut ...\n") + KEPT_TAIL_BYTES
    longest = 2 * section + len("\n")
    assert len(output) <= longest, len(output)


# Controllers that leave a process behind: "$0" (a number no other process
# has in its command line) is in the one left, whose pid goes to "$1".
ESCAPES = {
    "a forked child": [sys.executable, "-c", "import os, sys, time, pathlib; child = os.fork(); "
                       "child and pathlib.Path(sys.argv[2]).write_text(str(child)); time.sleep(300)"],
    "a grandchild in a session of its own": ["sh", "-c", '(setsid sleep "$0" & echo $! > "$1"); exec sleep "$0"'],
    "the sleep of a shell that waits for it": ["sh", "-c", 'sleep "$0" & echo $! > "$1"; wait'],
    "a grandchild in a session of its own, without the run's environment":
        ["sh", "-c", '(env -i setsid sleep "$0" & echo $! > "$1"); exec sleep "$0"'],
}


def command_line(pid: int) -> List[str]:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return []


def processes_with(word: str) -> List[int]:
    """The processes with word in their command line."""
    return [int(pid) for pid in os.listdir("/proc")
            if pid.isdigit() and any(word in argument for argument in command_line(int(pid)))]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc")
@pytest.mark.parametrize("escape", sorted(ESCAPES))
def test_no_process_of_a_run_outlives_the_grading(tmp_path, escape):
    """The controller and what it left are found by the marker, botsim by its
    scenario's unique path."""
    marker = str(10 ** 8 + secrets.randbelow(10 ** 8))
    scenario = tmp_path / f"escape-{marker}.json"
    shutil.copy(SCENARIOS / "default.json", scenario)
    pid_file = tmp_path / "left.pid"
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR))
    grader = subprocess.Popen([sys.executable, "-m", "botlink.grade", "--timeout", "2", str(scenario),
                               "--", *ESCAPES[escape], marker, str(pid_file)],
                              cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: pid_file.exists() and pid_file.read_text().strip().isdigit(), 20,
                   "the controller to start the process it leaves")
        left = int(pid_file.read_text())
        wait_until(lambda: marker in command_line(left), 20, "the process left to run")
        output, errors = grader.communicate(timeout=GRADER_LIMIT_S)
        survivors = processes_with(marker)
    finally:
        if grader.poll() is None:
            grader.kill()
            grader.wait(5)
        for pid in processes_with(marker):
            os.kill(pid, signal.SIGKILL)
    assert table_rows(output)[scenario.stem][:2] == ["not", "held"], output + errors
    assert survivors == [], f"still running after the grading: {survivors}, the one left: {left}"


# Scenario file names and how the table shows them: as botsim's log shows
# text, valid UTF-8 as it is and any other byte as \xHH, a backslash as \\.
HOSTILE_NAMES = {
    "esc\x1b[2Jclear": "esc\\x1B[2Jclear",
    "bell\x07": "bell\\x07",
    "new\nline": "new\\x0Aline",
    "back\rreturn": "back\\x0Dreturn",
    "tab\tname": "tab\\x09name",
    "del\x7f": "del\\x7F",
    "c1\u009bcontrol": "c1\\xC2\\x9Bcontrol",
    "back\\slash": "back\\\\slash",
    os.fsdecode(b"latin1-\xfc"): "latin1-\\xFC",
    "über-ok": "über-ok",
}


def test_the_table_shows_control_characters_in_a_name_escaped(tmp_path):
    """Each name is in its row and in the line on why the run did not hold."""
    for name in HOSTILE_NAMES:
        shutil.copy(SCENARIOS / "default.json", os.path.join(os.fsencode(tmp_path), os.fsencode(name) + b".json"))
    environment = dict(os.environ, BOTSIM=botsim_path(), PYTHONPATH=str(PYTHON_DIR))
    scenarios = [os.fsencode(tmp_path) + b"/" + os.fsencode(name) + b".json" for name in HOSTILE_NAMES]
    result = subprocess.run([sys.executable, "-m", "botlink.grade", "--timeout", "10", "--jobs", str(len(scenarios)),
                             *scenarios, "--", sys.executable, "-c", ""],
                            cwd=tmp_path, env=environment, capture_output=True, timeout=GRADER_LIMIT_S)
    output = result.stdout.decode("utf-8")
    assert result.returncode == 1, output + result.stderr.decode(errors="replace")
    assert not [line for line in output.splitlines() if not line.isprintable()], output
    rows = table_rows(output)
    for shown in HOSTILE_NAMES.values():
        assert rows[shown][:2] == ["not", "held"], output
        assert f"{shown}: the controller ended with status 0 before the condition held" in output.splitlines(), output


@pytest.mark.parametrize("team", [
    b"esc\x1b[2J", b"bell\x07", b"del\x7f", b"c1\xc2\x9b", b"latin1-\xfc", b"back\\slash",
    b"cut \xe2\x82", b"surrogate \xed\xa0\x80", b"overlong \xc0\x80", b"too high \xf4\x90\x80\x80",
    "\u00fcber \u20ac \U0001f600".encode(), b"ab\x00cd",
])
def test_the_table_s_escaping_is_botsim_s(start_botsim, team):
    """A team name logged by botsim reads as the grader shows the same bytes."""
    botsim = start_botsim()
    client = RawClient(botsim.port, team=team)
    try:
        logged = botsim.wait_for_line(r'logged in: team "(.*)", student "2"')
    finally:
        client.close()
    assert logged is not None, botsim.output()
    assert printable(os.fsdecode(team)) == logged.group(1)


# Of two runs, the first to start leaves a process in a session of its own
# and ends; the second waits (at most WAIT_S) for that process to end, and
# writes whether it did.
ONE_LEAVES_ONE_WAITS = """
import os, pathlib, subprocess, sys, time
folder, marker = pathlib.Path(sys.argv[1]), sys.argv[2]
WAIT_S = 30
def running(pid):
    try:
        return marker.encode() in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return False
try:
    os.close(os.open(folder / "first", os.O_CREAT | os.O_EXCL))
except FileExistsError:
    deadline = time.monotonic() + WAIT_S
    while not (folder / "left.pid").exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    left = int((folder / "left.pid").read_text())
    while running(left) and time.monotonic() < deadline:
        time.sleep(0.01)
    (folder / "seen").write_text("running" if running(left) else "ended")
else:
    left = subprocess.Popen(["sleep", marker], start_new_session=True)
    (folder / "left.pid.new").write_text(str(left.pid))
    (folder / "left.pid.new").rename(folder / "left.pid")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc")
def test_what_a_run_leaves_ends_with_that_run_while_others_go_on(tmp_path):
    marker = str(10 ** 8 + secrets.randbelow(10 ** 8))
    try:
        result = run_grader(["--timeout", "60", "--jobs", "2", str(SCENARIOS / "default.json"),
                             str(SCENARIOS / "default.json"), "--", sys.executable, "-c", ONE_LEAVES_ONE_WAITS,
                             str(tmp_path), marker], tmp_path)
    finally:
        for pid in processes_with(marker):
            os.kill(pid, signal.SIGKILL)
    assert result.returncode == 1, result.stdout + result.stderr
    assert (tmp_path / "seen").read_text() == "ended", "the first run's process ran on after its run"


def same_replies(first: Dict[int, bytes], second: Dict[int, bytes]) -> bool:
    """Whether two runs replied the same in every cycle both recorded (at least a hundred)."""
    common = first.keys() & second.keys()
    assert len(common) >= 100, f"only {len(common)} cycles recorded in both runs"
    return all(first[cycle] == second[cycle] for cycle in common)


def without_vary(scenario: Path, folder: Path) -> Path:
    """The scenario with its vary block left out, under the same name."""
    document = json.loads(scenario.read_text())
    del document["vary"]
    fixed = folder / scenario.name
    folder.mkdir()
    fixed.write_text(json.dumps(document))
    return fixed


def test_a_seed_repeats_its_run_byte_for_byte_and_another_seed_or_none_does_not(tmp_path):
    varied = SCENARIOS / "u_turn.json"
    records = tmp_path / "records"
    records.mkdir()
    # The scenario twice: its runs under the same seed in two botsims of their own.
    seeded = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--seeds", "3,4", "--record", str(records),
                         str(varied), str(varied), "--", *FOLLOWER], tmp_path)
    assert seeded.returncode == 0, seeded.stdout + seeded.stderr
    files = recordings_by_run(seeded.stdout)
    assert sorted(files) == ["u_turn-2@3", "u_turn-2@4", "u_turn@3", "u_turn@4"], seeded.stdout
    replies = {name: recorded_packets(records / file, FROM_SERVER) for name, file in files.items()}
    assert same_replies(replies["u_turn@3"], replies["u_turn-2@3"])
    assert same_replies(replies["u_turn@4"], replies["u_turn-2@4"])
    assert not same_replies(replies["u_turn@3"], replies["u_turn@4"])
    rows = table_rows(seeded.stdout)
    assert rows["u_turn@3"][1] == rows["u_turn-2@3"][1] and rows["u_turn@4"][1] == rows["u_turn-2@4"][1], \
        seeded.stdout  # the same number of cycles

    plain_records = tmp_path / "plain"
    plain_records.mkdir()
    plain = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--record", str(plain_records), str(varied),
                        str(without_vary(varied, tmp_path / "fixed")), "--", *FOLLOWER], tmp_path)
    assert plain.returncode == 0, plain.stdout + plain.stderr
    unseeded = {name: recorded_packets(plain_records / file, FROM_SERVER) for name, file in recordings_by_run(plain.stdout).items()}
    assert sorted(unseeded) == ["u_turn", "u_turn-2"], plain.stdout
    assert same_replies(unseeded["u_turn"], unseeded["u_turn-2"]), "without a seed the vary block changed the world"
    assert not same_replies(unseeded["u_turn"], replies["u_turn@3"])


def test_seeds_give_each_scenario_a_pass_rate_and_mean_points_in_every_report(tmp_path):
    junit, gradescope, prairielearn = tmp_path / "grade.xml", tmp_path / "gradescope.json", tmp_path / "pl.json"
    github_output = tmp_path / "github_output"
    result = run_grader(["--timeout", str(RUN_TIMEOUT_S), "--world-limit", "30", "--seeds", "1-3",
                         "--points", "u_turn=3", "--junit", str(junit), "--gradescope", str(gradescope),
                         "--prairielearn", str(prairielearn), "--classroom",
                         str(SCENARIOS / "u_turn.json"), str(SCENARIOS / "no_mark.json"), "--", *FOLLOWER],
                        tmp_path, {"GITHUB_OUTPUT": str(github_output),
                                   "GITHUB_STEP_SUMMARY": str(tmp_path / "summary.md")})
    assert result.returncode == 1, result.stdout + result.stderr
    runs = [f"{scenario}@{seed}" for scenario in ("u_turn", "no_mark") for seed in (1, 2, 3)]
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines[1:len(runs) + 1]] == runs, result.stdout
    assert "u_turn: held in 3/3 seeds, 3/3 points (the mean over the seeds)" in lines
    assert "no_mark: held in 0/3 seeds, 0/1 points (the mean over the seeds)" in lines

    cases = {case.get("name"): {p.get("name"): p.get("value") for p in case.iter("property")}
             for case in ElementTree.parse(junit).getroot().iter("testcase")}
    assert sorted(cases) == sorted(runs)
    assert [cases[name]["seed"] for name in runs] == ["1", "2", "3"] * 2
    gradescope_document = json.loads(gradescope.read_text())
    assert "u_turn: held in 3/3 seeds, 3/3 points (the mean over the seeds)." in gradescope_document["output"]
    summary = (tmp_path / "summary.md").read_text()
    assert "- no\\_mark: held in 0/3 seeds, 0/1 points (the mean over the seeds)" in summary.splitlines(), summary
    scores = {test["name"]: test["score"] for test in gradescope_document["tests"]}
    assert sorted(scores) == sorted(f"{name}: bot 0 stopped on mark" for name in runs)
    assert sum(scores.values()) == pytest.approx(3)
    assert json.loads(prairielearn.read_text())["score"] == pytest.approx(3 / 4)
    classroom_lines = [line for line in github_output.read_text().splitlines() if line.startswith("result=")]
    classroom = json.loads(base64.b64decode(classroom_lines[0][len("result="):]))
    assert sorted(test["name"] for test in classroom["tests"]) == sorted(runs)
    assert classroom["max_score"] == pytest.approx(4)


def test_the_controller_is_told_nothing_of_the_scenario_file(tmp_path):
    hidden = tmp_path / "teachers-only"
    hidden.mkdir()
    scenario = hidden / "secret_course.json"
    scenario.write_text((SCENARIOS / "u_turn.json").read_text())
    records = tmp_path / "records"
    records.mkdir()
    seen = tmp_path / "seen.json"
    script = ("import json, os, sys, pathlib; pathlib.Path(sys.argv[1]).write_text(json.dumps("
              "[sys.argv, dict(os.environ)]))")
    result = run_grader(["--timeout", "3", "--seeds", "2", "--record", str(records), str(scenario), "--",
                         sys.executable, "-c", script, str(seen), "{port}"], tmp_path)
    arguments, environment = json.loads(seen.read_text())
    told = arguments + list(environment) + list(environment.values())
    for word in ("teachers-only", "secret_course"):
        assert not [text for text in told if word in text], (word, arguments, environment)
    assert Path(environment["BOTLINK_RECORD"]) == records / "run-1.pcapng"
    assert "secret_course@2: recorded in run-1.pcapng" in result.stdout.splitlines(), result.stdout


@pytest.mark.parametrize("seeds, complaint", [
    ("x", "--seeds x: expected seeds such as 1-20, 1,4,7 or 7"),
    ("1,,2", "--seeds 1,,2: expected seeds such as"),
    ("-1", "--seeds -1: expected seeds such as"),
    ("1-", "--seeds 1-: expected seeds such as"),
    ("5-3", "--seeds 5-3: 5-3 is not a range of seeds from 0 to 18446744073709551615"),
    ("18446744073709551616", "--seeds 18446744073709551616: 18446744073709551616 is not a range of seeds"),
    ("1-100000", "--seeds 1-100000: more than 1000 seeds"),
    ("1-600,1000-1500", "--seeds 1-600,1000-1500: more than 1000 seeds"),
])
def test_seeds_that_are_no_seeds_are_usage_errors(tmp_path, seeds, complaint):
    result = run_grader(["--seeds", seeds, str(SCENARIOS / "u_turn.json"), "--", "true"], tmp_path)
    assert result.returncode == 2, result.stdout + result.stderr
    first, second = result.stderr.splitlines()[:2]
    assert first.startswith("botlink-grade: ") and complaint in first, result.stderr
    assert second == "see botlink-grade --help"
