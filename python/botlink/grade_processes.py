"""The programs the grader runs, and their ending. Each controller runs in a
process group of its own, marked by an environment variable, and on Linux
the grader is a child subreaper: whatever a controller starts, even in a
session of its own, stays below the grader and is found and ended with its
run."""

from __future__ import annotations

import ctypes
import itertools
import os
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Set

# How long a terminated process may take to end before it is killed (botsim
# answers its clients first).
STOP_LIMIT_S = 2.0
POLL_S = 0.02
# The environment variable whose value marks every process of one run.
RUN_MARK = "BOTLINK_GRADE_RUN"

_PR_SET_CHILD_SUBREAPER = 36
_GROUPS = os.name == "posix"


def become_subreaper() -> bool:
    """Makes the processes that the grader's descendants leave behind its
    children rather than init's (Linux); whether it could."""
    if not sys.platform.startswith("linux"):
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


@dataclass(frozen=True)
class _Entry:
    parent: int
    group: int
    zombie: bool


def _process_table() -> Dict[int, _Entry]:
    """Every process /proc shows (none where there is no /proc)."""
    table: Dict[int, _Entry] = {}
    try:
        names = os.listdir("/proc")
    except OSError:
        return table
    for name in filter(str.isdigit, names):
        try:
            with open(f"/proc/{name}/stat", "rb") as file:
                stat = file.read()
        except OSError:
            continue
        state, parent, group = stat[stat.rindex(b")") + 2:].split()[:3]
        table[int(name)] = _Entry(int(parent), int(group), state == b"Z")
    return table


def _below(table: Dict[int, _Entry], roots: Set[int]) -> Set[int]:
    """The roots and all their descendants."""
    children: Dict[int, List[int]] = {}
    for pid, entry in table.items():
        children.setdefault(entry.parent, []).append(pid)
    found, todo = set(roots), list(roots)
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return found


def _marked(pid: int, mark: bytes) -> bool:
    try:
        with open(f"/proc/{pid}/environ", "rb") as file:
            return mark in file.read().split(b"\0")
    except OSError:
        return False


def _run_members(table: Dict[int, _Entry], leader: int, mark: bytes) -> Set[int]:
    """The grader's descendants that belong to the run whose controller is
    leader: its process group, its descendants, those with the run's mark,
    and all that these started."""
    ours = _below(table, {os.getpid()})
    seeds = {pid for pid in ours if pid == leader or table[pid].group == leader or _marked(pid, mark)}
    return _below(table, seeds) & ours


def exited(process: subprocess.Popen) -> bool:
    """Whether the process has ended, without reaping it: while it is not
    reaped, its pid (and so its process group's id) cannot be taken by
    another process."""
    if process.returncode is not None:
        return True
    if not hasattr(os, "waitid"):
        return process.poll() is not None
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _wait_exited(process: subprocess.Popen, limit: float) -> bool:
    deadline = time.monotonic() + limit
    while not exited(process):
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL_S)
    return True


def _stop(process: subprocess.Popen, hard: bool, grouped: bool) -> None:
    """Terminates (or kills) the process, and its whole group if it leads one."""
    if process.returncode is not None:
        return
    try:
        if grouped:
            os.killpg(process.pid, signal.SIGKILL if hard else signal.SIGTERM)
        elif hard:
            process.kill()
        else:
            process.terminate()
    except (ProcessLookupError, PermissionError):
        pass


def _leads_group(mark: Optional[bytes]) -> bool:
    """Whether the process with this mark (a controller's) leads a process
    group of its own."""
    return mark is not None and _GROUPS


def end(process: subprocess.Popen, patience: float, grouped: bool = False) -> None:
    """Waits up to patience seconds for the process to end, then terminates
    it, then kills it; it is left unreaped."""
    for stop in (None, False, True):
        if stop is not None:
            _stop(process, hard=stop, grouped=grouped)
        if _wait_exited(process, patience if stop is None else STOP_LIMIT_S):
            return


class Processes:
    """Every process the grader has running, so that all of them can be
    killed at once on the way out (also on Ctrl-C)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._running: Dict[subprocess.Popen, Optional[bytes]] = {}
        self._closed = False
        self._runs = itertools.count(1)

    def start(self, arguments: List[str], run: bool = False, **options) -> subprocess.Popen:
        """Starts a program; a run's controller (run) in a process group of
        its own and with the run's mark in its environment."""
        mark = f"{os.getpid()}.{next(self._runs)}" if run else None
        if mark is not None:
            options["env"] = dict(options.get("env") or os.environ, **{RUN_MARK: mark})
            options["start_new_session"] = _GROUPS
        with self._lock:
            if self._closed:
                raise RuntimeError("the grader is stopping")
            process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, **options)
            self._running[process] = None if mark is None else f"{RUN_MARK}={mark}".encode()
            return process

    def finish(self, process: subprocess.Popen, patience: float) -> None:
        """Ends the process as end() does, then whatever its run left
        running, and reaps it."""
        with self._lock:
            if process not in self._running:
                return
            mark = self._running[process]
        end(process, patience, grouped=_leads_group(mark))
        if mark is not None:
            self._sweep(lambda table: _run_members(table, process.pid, mark))
        self._reap(process)

    def kill_all(self) -> None:
        with self._lock:
            self._closed = True
            running = dict(self._running)
        for process, mark in running.items():
            _stop(process, hard=False, grouped=_leads_group(mark))
        deadline = time.monotonic() + STOP_LIMIT_S
        for process, mark in running.items():
            if not _wait_exited(process, max(0.0, deadline - time.monotonic())):
                _stop(process, hard=True, grouped=_leads_group(mark))
        self._sweep(lambda table: _below(table, {os.getpid()}))
        for process in running:
            self._reap(process)

    def _sweep(self, select: Callable[[Dict[int, _Entry]], Set[int]]) -> None:
        """Kills the processes select picks, and what they start meanwhile,
        until none is left (at most STOP_LIMIT_S), reaping those that end
        as the grader's children."""
        deadline = time.monotonic() + STOP_LIMIT_S
        while True:
            with self._lock:
                table = _process_table()
                started = {process.pid for process in self._running}
                self._reap_orphans(table, started)
            left = {pid for pid in select(table) - started if not table[pid].zombie and pid != os.getpid()}
            if not left or time.monotonic() > deadline:
                return
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            time.sleep(POLL_S)

    @staticmethod
    def _reap_orphans(table: Dict[int, _Entry], started: Set[int]) -> None:
        """Reaps the ended children of the grader that it did not start
        itself: the orphans of its runs."""
        me = os.getpid()
        for pid, entry in table.items():
            if entry.parent == me and entry.zombie and pid not in started:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass

    def _reap(self, process: subprocess.Popen) -> None:
        """Reaps an ended process (waiting at most STOP_LIMIT_S) and forgets it."""
        try:
            process.wait(STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            return
        with self._lock:
            self._running.pop(process, None)
