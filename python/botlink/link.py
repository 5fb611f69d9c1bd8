"""A Link to a bot server: its bots, ball, status, cycles, video and cycle hook.

libbotlink keeps one link per process, so at most one Link is open at a time.
"""

from __future__ import annotations

import atexit
import ctypes
import math
import os
import re
import sys
import threading
import time
import traceback
from dataclasses import dataclass
from typing import Callable, NamedTuple, Optional, Tuple, Union

from ._native import BotCycleHook, BotLinkInfo, library, quick_library
from .bot import BOT_COUNT, Bot, check_index
from .errors import BotError, BotTimeoutError, ResultCode, as_code, raise_for, result_text
from .frame import Frame

_REFUSALS = (
    ResultCode.REFUSED_HELD_BY_OTHER,
    ResultCode.REFUSED_NOT_HOLDER,
    ResultCode.REFUSED_VIDEO_UNAVAILABLE,
    ResultCode.REFUSED_UNKNOWN_REQUEST,
)


def _text(value: object, name: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not contain a NUL character")
    return value


class Ball(NamedTuple):
    """The ball's position, in the server's units (botsim: millimetres)."""

    x: int
    y: int


@dataclass(frozen=True)
class LinkInfo:
    """The link's state and counters; the counters start at 0 with each
    connection and keep their values after it ended."""

    connected: bool
    #: Replies received since the connection began: the cycle number.
    replies: int
    #: When the last reply was complete, in ns of time.monotonic_ns()'s clock; 0 before the first.
    last_reply_ns: int
    #: From sending the last command to its reply, in microseconds.
    round_trip_us: int
    #: How the last link ended: SERVER_ENDED, CONNECTION_CLOSED, RECEIVE_FAILED,
    #: SEND_FAILED; SUCCESS while it runs or when it was closed by the caller.
    end_code: Union[ResultCode, int]
    bytes_sent: int
    bytes_received: int
    #: Packets the current or last recording (BOTLINK_RECORD) dropped.
    record_dropped: int = 0
    #: New connections the link made on its own after drops (Link(..., reconnect=)).
    reconnects: int = 0
    #: The end code that set off the last reconnect; SUCCESS before any.
    reconnect_code: Union[ResultCode, int] = ResultCode.SUCCESS
    #: Bots a new connection asked for again and did not get (another client took them).
    bots_lost: int = 0
    #: True while the link tries to reconnect.
    reconnecting: bool = False
    #: The last reconnect in words: what ended the connection, and each request again refused.
    reconnect_detail: str = ""

    @property
    def end_text(self) -> str:
        """The library's text for end_code."""
        return result_text(int(self.end_code))


# The open Link, if any; libbotlink has one link per process. The lock keeps
# Connect and CloseConnection from overlapping, as the library requires.
_open_lock = threading.Lock()
_open_link: Optional["Link"] = None


def _close_at_exit() -> None:
    # A hook must never run while the interpreter shuts down.
    link = _open_link
    if link is not None:
        link.close()


atexit.register(_close_at_exit)


def _leave_to_parent() -> None:
    """In a forked child: the open Link is the parent's. The child has no
    exchange thread, yet shares the parent's socket, so the Link is closed
    here without a call to the library (a CloseConnection would shut the
    socket down under the parent). The lock is made anew: another thread of
    the parent may have held it."""
    global _open_link, _open_lock
    link = _open_link
    _open_link = None
    _open_lock = threading.Lock()
    if link is not None:
        link._closed = True
        link._hook = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_leave_to_parent)


def _check_timeout(timeout: object) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if not timeout >= 0 or math.isinf(timeout):
        raise ValueError(f"timeout must be a finite number of seconds, 0 or more, not {timeout}")
    return float(timeout)


#: The pause after each cycle unless set otherwise, in microseconds.
DEFAULT_PAUSE_US = 5000
#: The library clamps a longer pause to this (BOT_LONGEST_PAUSE_US).
LONGEST_PAUSE_US = 1_000_000


def _check_pause(microseconds: object) -> int:
    if isinstance(microseconds, bool) or not isinstance(microseconds, int):
        raise TypeError(f"pause_us must be an int of microseconds, not {type(microseconds).__name__}")
    if not 0 <= microseconds <= 0xFFFFFFFF:
        raise ValueError(f"pause_us must be 0 to {0xFFFFFFFF}, not {microseconds}")
    return min(microseconds, LONGEST_PAUSE_US)


def _check_reconnect(seconds: object) -> int:
    """The reconnect limit in whole milliseconds."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"reconnect must be a number of seconds, not {type(seconds).__name__}")
    if not 0 <= seconds <= 0xFFFFFFFF / 1000:
        raise ValueError(f"reconnect must be 0 to {0xFFFFFFFF // 1000} seconds, not {seconds}")
    return round(seconds * 1000)


def _environment_settings(step_mode: bool, pause_us: int) -> Tuple[bool, int]:
    """The settings after Connect, which takes BOTLINK_STEP and
    BOTLINK_PAUSE_US from the environment as the library reads them."""
    step = os.environ.get("BOTLINK_STEP", "")
    if step:
        step_mode = step != "0"
    pause = os.environ.get("BOTLINK_PAUSE_US", "")
    if re.fullmatch(r"[0-9]+", pause) and int(pause) <= 0xFFFFFFFF:
        pause_us = min(int(pause), LONGEST_PAUSE_US)
    return step_mode, pause_us


class Link:
    """A connection to a bot server. It connects when made and closes when
    its with-block ends (or on close()):

        with botlink.Link("My team", "12345", "localhost", 3000) as link:
            bot = link.bot(0)
            bot.request()

    Raises BotError when the connection fails, ALREADY_CONNECTED among
    others: one Link is connected at a time. A Link whose connection the
    server ended is closed by the next Link made.

    reconnect: seconds for which a dropped connection (closed, silent, or a
    server that shut down) is replaced by a new one that takes the bots and
    the video again; 0, the default, ends the link at the first drop.
    Meanwhile wait_cycle and step see a late cycle, not an error.
    """

    def __init__(self, team: str, student: str, host: str = "localhost", port: int = 3000, *,
                 step_mode: bool = False, pause_us: int = DEFAULT_PAUSE_US, reconnect: float = 0.0) -> None:
        global _open_link
        team = _text(team, "team")
        student = _text(student, "student")
        host = _text(host, "host")
        if not isinstance(port, int) or isinstance(port, bool):
            raise TypeError(f"port must be an int, not {type(port).__name__}")
        if not 0 < port <= 0xFFFF:
            raise ValueError(f"port {port} is out of range: it must be 1 to 65535")
        pause_us = _check_pause(pause_us)
        reconnect_ms = _check_reconnect(reconnect)
        self._lib = library()
        self._quick = quick_library()
        self._closed = True
        self._owner = os.getpid()  # the process that opened it; a forked child may not use it
        self._cycle = 0
        self._frames_before_video: Optional[int] = None
        self._last_waited_frame: Optional[int] = None
        self._bots = tuple(Bot(i, self) for i in range(BOT_COUNT))
        self._hook: Optional[Callable[[], object]] = None
        self._hook_lock = threading.Lock()  # a hook that removes itself meets on_cycle
        self._in_hook = threading.local()  # .running is set on the exchange thread during a hook call
        # One C function for every hook this Link installs; it lives as long
        # as the Link, so it is never freed while the exchange thread runs it.
        self._c_hook = BotCycleHook(self._run_hook)
        #: The exception the cycle hook raised last, if any; the hook was removed then.
        self.hook_error: Optional[BaseException] = None
        action = f"Connect to {host}:{port}"
        current = _open_link
        if current is not None:
            current._refuse_on_hook_thread(action)
        with _open_lock:
            previous = _open_link
            if previous is not None:
                if previous.info.connected:
                    raise BotError(ResultCode.ALREADY_CONNECTED, action)
                previous._close_locked()
            # The settings are the library's, for the whole process: each Link
            # starts from its own; Connect then takes BOTLINK_STEP and
            # BOTLINK_PAUSE_US from the environment, where they are set.
            self._lib.BotSetStepMode(1 if step_mode else 0)
            self._lib.BotSetPause(pause_us)
            self._lib.BotSetReconnect(reconnect_ms)
            self._step_mode = bool(step_mode)
            self._pause_us = pause_us
            code = self._lib.Connect(team, student, host, port, 0)
            self._step_mode, self._pause_us = _environment_settings(self._step_mode, self._pause_us)
            if code in _REFUSALS:
                # Refused at the first reply: the exchange thread runs on until closed.
                self._lib.CloseConnection()
            raise_for(code, action, detailed=True)
            self._closed = False
            _open_link = self

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<botlink.Link {'closed' if self._closed else 'open'}>"

    def close(self) -> None:
        """Removes the cycle hook, then ends the connection. Harmless when
        called again. From the cycle hook too: the link then ends after the
        current cycle."""
        if getattr(self._in_hook, "running", False):
            # Without the lock: a close on another thread may hold it while
            # it waits for this very hook call to end.
            self._close_locked()
            return
        with _open_lock:
            self._close_locked()

    def _close_locked(self) -> None:
        global _open_link
        if self._closed:
            return
        self._closed = True
        self._hook = None
        if _open_link is self:
            _open_link = None
            self._lib.SetCycleHook(None, None)  # waits for a hook call in progress
            self._lib.CloseConnection()

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def _closed_reason(self) -> str:
        """Why a closed Link refuses, as the end of an error's action."""
        if self._owner != os.getpid():
            return f"in a forked child: the Link belongs to process {self._owner}, which opened it"
        return "after the Link was closed"

    def _refuse_when_closed(self, action: str) -> None:
        if self._closed:
            raise BotError(ResultCode.NOT_CONNECTED, f"{action} {self._closed_reason}")

    def _refuse_on_hook_thread(self, action: str) -> None:
        if getattr(self._in_hook, "running", False):
            raise BotError(ResultCode.ON_EXCHANGE_THREAD, action)

    # ---- bots, ball, state ----

    def bot(self, index: int) -> Bot:
        """Bot 0 to 7."""
        return self._bots[check_index(index, "bot index", BOT_COUNT)]

    @property
    def bots(self) -> Tuple[Bot, ...]:
        """All eight bots."""
        return self._bots

    @property
    def ball(self) -> Ball:
        """Raises BotError NOT_CONNECTED once the Link is closed."""
        self._refuse_when_closed("ball")
        return Ball(self._quick.GetBallXPos(), self._quick.GetBallYPos())

    @property
    def info(self) -> LinkInfo:
        """The link's state and counters, read without waiting; readable
        after close() too, to learn how the link ended (but not in a forked
        child, whose library state is not the Link's)."""
        if self._owner != os.getpid():
            raise BotError(ResultCode.NOT_CONNECTED, f"GetLinkInfo {self._closed_reason}")
        info = BotLinkInfo()
        info.size = ctypes.sizeof(info)
        raise_for(self._quick.GetLinkInfo(ctypes.byref(info)), "GetLinkInfo")
        return LinkInfo(
            connected=bool(info.connected),
            replies=info.replies,
            last_reply_ns=info.lastReplyNs,
            round_trip_us=info.roundTripUs,
            end_code=as_code(info.endCode),
            bytes_sent=info.bytesSent,
            bytes_received=info.bytesReceived,
            record_dropped=info.recordDropped,
            reconnects=info.reconnects,
            reconnect_code=as_code(info.reconnectCode),
            bots_lost=info.botsLost,
            reconnecting=bool(info.reconnecting),
            reconnect_detail=info.reconnectDetail.decode("utf-8", "replace"),
        )

    def wait_cycle(self, timeout: float = 1.0) -> int:
        """Waits for a reply this Link has not returned yet and returns the
        cycle number (replies received since the connection began); at once
        when one has already come, so a caller that was busy for a while
        gets the latest cycle next. In step mode (without a hook) the wait
        is the step: it lets the next command go, with the drives as they
        stand, unless one is in flight or a newer reply has come.

        Raises BotTimeoutError (a TimeoutError) when none came within timeout
        seconds, BotError with the reason when the link ended (e.g.
        SERVER_ENDED) or was closed (NOT_CONNECTED)."""
        timeout = _check_timeout(timeout)
        self._refuse_when_closed("WaitForCycle")
        self._cycle = self._wait_after(self._cycle, timeout, "WaitForCycle")
        return self._cycle

    # ---- step mode ----

    def step_mode(self, on: bool = True) -> None:
        """In step mode each command waits for step() or wait_cycle() (or,
        while a cycle hook is set, for the hook to return), so that the
        controller acts on every reply before the next command goes, however
        busy the machine is. A request (bot.request(), start_video()) still goes by itself.
        Turning it off lets the cycles run on their own again. Best set when
        the Link is made (Link(..., step_mode=True)), so that no cycle runs
        before the first step."""
        self._refuse_when_closed("BotSetStepMode")
        self._lib.BotSetStepMode(1 if on else 0)
        self._step_mode = bool(on)

    def step(self, timeout: float = 1.0) -> int:
        """Lets the next command go with the drives as they stand, waits for
        its reply and returns its cycle number. Outside step mode it only
        waits for the next reply. Raises as wait_cycle does."""
        timeout = _check_timeout(timeout)
        self._refuse_when_closed("BotStep")
        self._refuse_on_hook_thread("BotStep")
        cycle = ctypes.c_uint64()
        milliseconds = min(math.ceil(timeout * 1000), 0xFFFFFFFF)
        raise_for(self._lib.BotStep(milliseconds, ctypes.byref(cycle)), "BotStep", detailed=True)
        self._cycle = cycle.value
        return self._cycle

    @property
    def pause_us(self) -> int:
        """The pause after each cycle in microseconds (5000 unless set; 0:
        cycles back to back); in step mode the least time between two commands."""
        return self._pause_us

    @pause_us.setter
    def pause_us(self, microseconds: int) -> None:
        microseconds = _check_pause(microseconds)
        self._refuse_when_closed("BotSetPause")
        self._lib.BotSetPause(microseconds)
        self._pause_us = microseconds

    def _wait_after(self, after: int, timeout: float, action: str) -> int:
        cycle = ctypes.c_uint64()
        milliseconds = min(math.ceil(timeout * 1000), 0xFFFFFFFF)
        raise_for(self._lib.WaitForCycle(after, milliseconds, ctypes.byref(cycle)), action, detailed=True)
        return cycle.value

    # ---- video ----

    def start_video(self) -> None:
        """Asks the server for the video stream; frames follow, the first with
        the stream's next key frame (wait_frame waits for it)."""
        self._refuse_when_closed("StartVideo")
        raise_for(self._lib.StartVideo(), "StartVideo", detailed=True)
        # The library keeps the last frame of an earlier video until the new
        # set-up arrives; only frames decoded from now on are this Link's.
        number = ctypes.c_uint32()
        self._lib.CopyVideoFrame(None, 0, None, None, ctypes.byref(number))
        self._frames_before_video = number.value

    def frame(self) -> Optional[Frame]:
        """The latest complete camera frame of this Link's video, or None
        while there is none (start_video not called yet, or no frame decoded
        since). Raises BotError NOT_CONNECTED once the Link is closed."""
        self._refuse_when_closed("frame")
        if self._frames_before_video is None:
            return None
        width, height, number = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_uint32()
        while True:
            code = self._lib.CopyVideoFrame(None, 0, ctypes.byref(width), ctypes.byref(height), ctypes.byref(number))
            if code == ResultCode.NO_VIDEO_FRAME or number.value == self._frames_before_video:
                return None
            buffer = bytearray(width.value * height.value * 3)
            view = (ctypes.c_uint8 * len(buffer)).from_buffer(buffer)
            code = self._lib.CopyVideoFrame(
                view, len(buffer), ctypes.byref(width), ctypes.byref(height), ctypes.byref(number)
            )
            del view  # buffer is handed on; no ctypes view may pin it
            if code == ResultCode.BUFFER_TOO_SMALL:
                continue  # a new video set-up changed the size between the two calls
            if code == ResultCode.NO_VIDEO_FRAME:
                return None
            raise_for(code, "CopyVideoFrame")
            return Frame(width.value, height.value, number.value, buffer)

    def wait_frame(self, timeout: float = 5.0) -> Frame:
        """Waits for a camera frame newer than the last one wait_frame
        returned (any frame of this Link's video, the first time) and returns
        it; at once when one is there. After start_video() the first frame
        comes with the stream's next key frame, which may take a while.

        Raises BotTimeoutError when none came within timeout seconds,
        BotError NO_VIDEO_FRAME when start_video() was not called, and
        BotError with the reason when the link ended or was closed."""
        timeout = _check_timeout(timeout)
        self._refuse_on_hook_thread("wait_frame")
        self._refuse_when_closed("wait_frame")
        if self._frames_before_video is None:
            raise BotError(ResultCode.NO_VIDEO_FRAME, "wait_frame: call start_video() first")
        deadline = time.monotonic() + timeout
        cycle = self.info.replies
        while True:
            frame = self.frame()
            if frame is not None and frame.number != self._last_waited_frame:
                self._last_waited_frame = frame.number
                return frame
            left = deadline - time.monotonic()
            if left <= 0:
                raise BotTimeoutError(ResultCode.WAIT_TIMED_OUT, f"wait_frame: no new frame within {timeout} s")
            cycle = self._wait_after(cycle, left, "wait_frame")

    # ---- the cycle hook ----

    def on_cycle(self, hook: Optional[Callable[[], object]]) -> None:
        """Calls hook() once per exchange cycle, on the library's exchange
        thread, after each reply and before the next command: a hook that
        reads the bots and drives them acts in lock-step with the server.
        None removes the hook; a hook that returns False removes itself.

        The hook may drive, kick, query and close the link; request,
        release, start_video, wait_cycle, on_cycle and making a Link raise
        BotError ON_EXCHANGE_THREAD there. An exception in the hook is caught: it is printed to stderr,
        kept in hook_error, and the hook is removed. close() removes the
        hook before it ends the connection."""
        self._refuse_on_hook_thread("on_cycle")
        if hook is not None and not callable(hook):
            raise TypeError(f"the cycle hook must be callable or None, not {type(hook).__name__}")
        self._refuse_when_closed("on_cycle")
        with self._hook_lock:
            self._hook = hook
        # Returns once a hook call in progress has finished.
        self._lib.SetCycleHook(self._c_hook if hook is not None else None, None)

    def _run_hook(self, _context: Optional[int]) -> None:
        hook = self._hook
        if hook is None:
            return
        self._in_hook.running = True
        try:
            keep = hook()
        except BaseException as error:  # nothing may reach the exchange thread
            self.hook_error = error
            print("botlink: the cycle hook raised an exception and was removed:", file=sys.stderr)
            traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)
            keep = False
        finally:
            self._in_hook.running = False
        if keep is False:
            with self._hook_lock:
                remove = self._hook is hook  # unless on_cycle has just put another in its place
                if remove:
                    self._hook = None
            if remove:
                self._lib.SetCycleHook(None, None)
