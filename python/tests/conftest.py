"""Fixtures: botsim started on a free port for each test, and the package
from the source tree. BOTLINK_LIBRARY names the library under test and
BOTSIM the botsim executable (run_tests.sh sets both from a build folder)."""

from __future__ import annotations

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
REPO_DIR = PYTHON_DIR.parent


def header_text() -> str:
    """The library's public header, from which its lists are read."""
    return (REPO_DIR / "include" / "botlink" / "botlink.h").read_text()
sys.path.insert(0, str(PYTHON_DIR))

import botlink  # noqa: E402  (from the source tree above)
import botlink.link  # noqa: E402
from recorded import FROM_SERVER, TO_SERVER, recorded_packets  # noqa: E402,F401  (for the tests)


def wait_until(condition, timeout: float, what: str) -> bool:
    """Polls condition until it holds (True); after timeout seconds the test
    fails, saying what it waited for."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"waited {timeout} s for {what}, in vain")
        time.sleep(0.005)
    return True


def wait_for_link_end(link: botlink.Link, timeout: float = 10.0) -> None:
    """Waits cycle after cycle until the link ends (wait_cycle raises its
    BotError); the test fails when it is still up after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        link.wait_cycle(timeout=5)
    pytest.fail(f"the link was still up after {timeout} s")


def bot_example_path() -> str:
    path = os.environ.get("BOT_EXAMPLE")
    if not path or not os.path.exists(path):
        pytest.fail(f"BOT_EXAMPLE must name the bot-example executable (it is {path!r}); "
                    "python/run_tests.sh BUILD_DIR sets it")
    return path


def source_number(path: str, name: str) -> int:
    """A constant of the C sources (path from the top of the tree), as a
    #define or a constexpr spells it."""
    text = (REPO_DIR / path).read_text()
    return int(re.search(rf"\b{name}\b(?: = | )(0x[0-9A-Fa-f]+|\d+)\b", text).group(1), 0)


def build_dir() -> Path:
    """The build folder that run_tests.sh was given."""
    return Path(os.environ["BOTSIM"]).resolve().parents[1]


def botsim_path() -> str:
    path = os.environ.get("BOTSIM")
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"BOTSIM must name the botsim executable (it is {path!r}); python/run_tests.sh BUILD_DIR sets it")
    return path


class Botsim:
    """A botsim process; its console lines are collected as they come."""

    def __init__(self, *arguments: str) -> None:
        self.process = subprocess.Popen(
            [botsim_path(), "--port", "0", *arguments],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self._lines: List[str] = []
        self._changed = threading.Condition()
        self._ended = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        listening = self.wait_for_line(r"listening on 127\.0\.0\.1:(\d+)")
        if listening is None:
            self.stop()
            raise RuntimeError("botsim did not start listening:\n" + self.output())
        self.port = int(listening.group(1))

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            with self._changed:
                self._lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for_line(self, pattern: str, timeout: float = 20.0) -> Optional[re.Match]:
        """The first line that matches pattern; None after timeout or once botsim has ended."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        seen = 0
        with self._changed:
            while True:
                for line in self._lines[seen:]:
                    match = expression.search(line)
                    if match:
                        return match
                seen = len(self._lines)
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    return None
                self._changed.wait(left)

    def output(self) -> str:
        with self._changed:
            return "\n".join(self._lines)

    def signal(self, number: int) -> None:
        self.process.send_signal(number)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self._reader.join(5)


@pytest.fixture
def start_botsim() -> Iterator:
    """Starts botsim with the given options; every one is stopped after the test."""
    started: List[Botsim] = []

    def start(*arguments: str) -> Botsim:
        botsim = Botsim(*arguments)
        started.append(botsim)
        return botsim

    yield start
    for botsim in started:
        botsim.stop()


@pytest.fixture
def botsim(start_botsim) -> Botsim:
    return start_botsim()


@pytest.fixture
def link(botsim) -> Iterator[botlink.Link]:
    with botlink.Link("Python", "4711", "127.0.0.1", botsim.port) as link:
        yield link


@pytest.fixture(autouse=True)
def no_link_left_open() -> Iterator[None]:
    yield
    leftover = botlink.link._open_link
    if leftover is not None:
        leftover.close()
        pytest.fail("the test left a Link open")


class RawClient:
    """Another client of botsim, speaking the wire format by hand."""

    def __init__(self, port: int, team: bytes = b"Other", student: bytes = b"2") -> None:
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._receive(20)  # greeting
        self.socket.sendall(struct.pack("<H32s32s", 66, team, student))

    def _receive(self, size: int) -> bytes:
        data = b""
        while len(data) < size:
            piece = self.socket.recv(size - len(data))
            if not piece:
                raise ConnectionError("botsim closed the connection")
            data += piece
        return data

    def exchange(self, request: int = 0, drive_bytes: bytes = bytes(8)) -> int:
        """One command out, one reply in; returns the reply's status."""
        self.socket.sendall(struct.pack("<H8sBB", 12, drive_bytes, request, 0))
        length = struct.unpack("<H", self._receive(2))[0]
        reply = self._receive(length - 2)
        return reply[0]

    def close(self) -> None:
        self.socket.close()


@pytest.fixture
def other_client(botsim) -> Iterator[RawClient]:
    client = RawClient(botsim.port)
    yield client
    client.close()


def recordings_by_run(output: str) -> Dict[str, str]:
    """The table's "u_turn@3: recorded in run-1.pcapng" lines as {run name: file name}."""
    found = {}
    for line in output.splitlines():
        name, _, recorded = line.partition(": recorded in ")
        if recorded:
            found[name] = recorded
    return found
