"""One graded run: botsim with a scenario on a port of its own choosing, the
controller against it, botsim's verdict. Every process is bounded in time
and ended with its run, however it ends."""

from __future__ import annotations

import collections
import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Deque, Dict, List, Optional, Sequence, Tuple

from .grade_checks import CheckRule, score
from .grade_outcome import HELD, NOT_RUN, Outcome, condition_bot, path_mm, score_checks
from .grade_trace import Finish, read_trace
from .grade_output import BoundedOutput
from .grade_processes import STOP_LIMIT_S, Processes, end, exited
from .grade_reasons import Ending, explain

# How long botsim may take to say where it listens (it draws the floor of the
# video picture first).
LISTEN_LIMIT_S = 20.0
# How long botsim may overrun its own --timeout before it is killed.
BOTSIM_OVERRUN_S = 10.0
# How long the controller may take to end once botsim has ended.
CONTROLLER_END_LIMIT_S = 5.0
# How long botsim may go on once the controller has ended before it is
# stopped: with nobody driving in lock-step, nothing can hold any more.
AFTER_CONTROLLER_S = 2.0
POLL_S = 0.02
# The points of a run that holds, unless --points says otherwise.
DEFAULT_POINTS = 1.0
# The lines of botsim's log that a run keeps, first and last (the clients'
# logins come first, how they left last), and the longest line read.
KEPT_FIRST_LINES = 100
KEPT_LINES = 200
LONGEST_LINE = 65536

_LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
_SUMMARY = re.compile(
    r"(?P<verdict>held|not held): \"(?P<condition>.*)\" after (?P<cycles>\d+) cycles and "
    r"(?P<world>[0-9.]+) s of world time; path length: (?P<path>.*)$")


@dataclass
class Settings:
    botsim: str
    command: List[str]
    until: str
    timeout: float
    world_limit: float = 120.0
    step_mode: bool = True
    record_dir: Optional[Path] = None
    points: Dict[str, float] = field(default_factory=dict)  # by scenario name; DEFAULT_POINTS when not there
    seeds: List[Optional[int]] = field(default_factory=lambda: [None])  # each scenario runs under each
    rules: Dict[str, List[CheckRule]] = field(default_factory=dict)  # by scenario name, from its grade file
    scratch_dir: Optional[Path] = None  # where runs record that are scored on checks without --record

    def recording_dir(self, run: "Run") -> Optional[Path]:
        """Where the run records: --record's folder, else the scratch folder when checks need it."""
        if self.record_dir is not None:
            return self.record_dir
        return self.scratch_dir if run.scenario_name in self.rules else None


@dataclass
class Run:
    """One run: a scenario under a seed (None: as written), named for the
    report; number names its recording, which says nothing of the scenario."""
    name: str
    scenario_name: str
    scenario: Path
    seed: Optional[int]
    number: int

    @property
    def recording(self) -> str:
        return f"run-{self.number}.pcapng"


class _BotsimLog:
    """botsim's console lines as they come, the first KEPT_FIRST_LINES and
    the last KEPT_LINES of them."""

    def __init__(self, process: subprocess.Popen) -> None:
        self._first: List[str] = []
        self._lines: Deque[str] = collections.deque(maxlen=KEPT_LINES)
        self._count = 0
        self._changed = threading.Condition()
        self._port: Optional[int] = None
        self._ended = False
        self._reader = threading.Thread(target=self._read, args=(process.stdout,), daemon=True)
        self._reader.start()

    def _read(self, stream) -> None:
        while True:
            line = stream.readline(LONGEST_LINE)
            if not line:
                break
            with self._changed:
                self._count += 1
                kept = self._first if len(self._first) < KEPT_FIRST_LINES else self._lines
                kept.append(line.rstrip("\n"))
                listening = _LISTENING.search(line) if self._port is None else None
                if listening:
                    self._port = int(listening.group(1))
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for_port(self, limit: float) -> Optional[int]:
        deadline = time.monotonic() + limit
        with self._changed:
            while self._port is None and not self._ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(left)
            return self._port

    def lines(self) -> List[str]:
        self._reader.join(2.0)
        with self._changed:
            cut = self._count - len(self._first) - len(self._lines)
            return self._first + ([f"... {cut} lines cut ..."] if cut else []) + list(self._lines)


def _controller_environment(settings: Settings, run: Run) -> Dict[str, str]:
    environment = dict(os.environ)
    if settings.step_mode:
        environment.update(BOTLINK_STEP="1", BOTLINK_PAUSE_US="0")
    folder = settings.recording_dir(run)
    if folder is not None:
        environment["BOTLINK_RECORD"] = str(folder / run.recording)
    return environment


def _read_summary(outcome: Outcome, lines: List[str], condition: str) -> bool:
    for line in reversed(lines):
        summary = _SUMMARY.search(line)
        if summary:
            outcome.summary = line[summary.start():]
            outcome.verdict = summary.group("verdict")
            outcome.cycles = int(summary.group("cycles"))
            outcome.world_s = float(summary.group("world"))
            outcome.path = summary.group("path")
            outcome.path_mm = path_mm(outcome.path, condition_bot(condition))
            return True
    return False


def _controller_output(outputs: Sequence[BoundedOutput]) -> str:
    """The controller's stdout and stderr as kept, each under a heading."""
    texts = [(name, output.text(STOP_LIMIT_S)) for name, output in zip(("stdout", "stderr"), outputs)]
    return "\n".join(f"the controller's {name}:\n{text}" for name, text in texts if text)


def _last_line(output: BoundedOutput) -> str:
    lines = [line for line in output.text(STOP_LIMIT_S).splitlines() if line.strip()]
    return lines[-1].strip() if lines else ""


def _wait_for_botsim(botsim: subprocess.Popen, controller: subprocess.Popen, limit: float) -> Tuple[bool, bool]:
    """Waits until botsim has ended, at most limit seconds; botsim is stopped
    (and prints its summary) AFTER_CONTROLLER_S after the controller ended.
    Whether botsim ended, and whether it had to be stopped because the
    controller ended first (a controller also ends when botsim ends the run)."""
    deadline = time.monotonic() + limit
    while botsim.poll() is None:
        if exited(controller):
            try:
                botsim.wait(AFTER_CONTROLLER_S)
                return True, False
            except subprocess.TimeoutExpired:
                botsim.terminate()
            end(botsim, min(5.0, max(0.0, deadline - time.monotonic())))
            return botsim.poll() is not None, True
        if time.monotonic() > deadline:
            return False, False
        time.sleep(POLL_S)
    return True, False


def _not_listening(botsim: subprocess.Popen, log: "_BotsimLog") -> str:
    """Why botsim gave no port: it ended (a bad scenario file, say) or it took too long."""
    lines = log.lines()
    last = lines[-1] if lines else "nothing"
    if botsim.poll() is not None:
        return f"botsim ended with status {botsim.returncode} before it listened; its last line: {last}"
    return f"botsim did not listen within {LISTEN_LIMIT_S:g} s; its last line: {last}"


def _start_botsim(run: Run, settings: Settings, processes: Processes) -> subprocess.Popen:
    seed = [] if run.seed is None else ["--seed", str(run.seed)]
    return processes.start(
        [settings.botsim, "--port", "0", "--lockstep", "--scenario", str(run.scenario), *seed, "--until",
         settings.until, "--timeout", f"{settings.timeout:g}", "--world-limit", f"{settings.world_limit:g}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")


def _run(outcome: Outcome, run: Run, settings: Settings, processes: Processes,
         started: List[subprocess.Popen]) -> None:
    try:
        botsim = _start_botsim(run, settings, processes)
    except OSError as error:
        outcome.why = [f"could not start botsim ({settings.botsim}): {error.strerror}"]
        return
    started.append(botsim)
    log = _BotsimLog(botsim)
    port = log.wait_for_port(LISTEN_LIMIT_S)
    if port is None:
        processes.finish(botsim, 0.0)
        outcome.botsim_log = log.lines()
        outcome.why = [_not_listening(botsim, log)]
        return
    command = [argument.replace("{port}", str(port)) for argument in settings.command]
    try:
        controller = processes.start(command, run=True, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=_controller_environment(settings, run))
    except OSError as error:
        outcome.verdict = NOT_RUN
        outcome.why = [f"could not start the controller {error.filename or command[0]}: {error.strerror}"]
        return
    started.append(controller)
    outputs = (BoundedOutput(controller.stdout), BoundedOutput(controller.stderr))
    limit = settings.timeout + BOTSIM_OVERRUN_S
    botsim_ended, controller_first = _wait_for_botsim(botsim, controller, limit)
    processes.finish(controller, CONTROLLER_END_LIMIT_S)
    processes.finish(botsim, 0.0)
    outcome.botsim_log = log.lines()
    outcome.controller_output = _controller_output(outputs)
    if not botsim_ended:
        outcome.why = [f"botsim did not end within {limit:g} s"]
    elif not _read_summary(outcome, outcome.botsim_log, settings.until):
        outcome.why = [f"botsim ended with status {botsim.returncode} and no summary line"]
    else:
        status = controller.returncode if controller_first and botsim.returncode != 0 else None
        explain(outcome, Ending(status, _last_line(outputs[1])), settings.timeout, settings.world_limit)


def grade(run: Run, settings: Settings, processes: Processes) -> Outcome:
    """Runs the controller against botsim on one scenario under one seed;
    never raises for what the programs do, and leaves no process running.
    A scenario's points are shared among its seeds, so that its runs' points
    add up to the mean over them."""
    outcome = Outcome(run.name, scenario=run.scenario_name, seed=run.seed,
                      recording=run.recording if settings.record_dir is not None else "")
    begun = time.monotonic()
    started: List[subprocess.Popen] = []
    try:
        _run(outcome, run, settings, processes, started)
    finally:
        for process in reversed(started):
            processes.finish(process, 0.0)
        outcome.wall_s = time.monotonic() - begun
    scale = 1 / len(settings.seeds)
    rules = settings.rules.get(run.scenario_name)
    if rules is None:
        score_checks(outcome, settings.until, settings.points.get(run.scenario_name, DEFAULT_POINTS) * scale)
    else:
        _score_on_checks(outcome, run, settings, rules, scale)
    return outcome


def _score_on_checks(outcome: Outcome, run: Run, settings: Settings, rules: List[CheckRule], scale: float) -> None:
    """The checks of the scenario's grade file, from the run's recording and
    botsim's verdict; none is graded when the grading failed."""
    folder = settings.recording_dir(run)
    trace, missing = read_trace(folder / run.recording, run.scenario, settings.until) if folder else (None, "")
    held = outcome.verdict == HELD
    finish = Finish(held, round(outcome.world_s * 1000) if held and outcome.world_s is not None else None)
    outcome.checks = score(rules, trace, finish, settings.until, scale, missing)
    if not outcome.graded:
        for check in outcome.checks:
            check.points = None
