"""Result codes of libbotlink, their texts, and the exceptions that carry them."""

from __future__ import annotations

import ctypes
import enum
from typing import Optional, Union

from ._native import DETAIL_CAPACITY, BotLinkInfo, quick_library


class ResultCode(enum.IntEnum):
    """The library's result codes: BOTLINK_RESULT_MAP of botlink.h, the names without BOT_."""

    SUCCESS = 0
    THREAD_START_FAILED = 2
    INVALID_BOT = 3
    SEND_FAILED = 5
    RECEIVE_FAILED = 6
    SOCKET_STARTUP_FAILED = 7
    HOST_NOT_FOUND = 8
    SOCKET_CREATE_FAILED = 9
    CONNECT_FAILED = 10
    NODELAY_FAILED = 11
    CLOSED_BEFORE_GREETING = 12
    GREETING_LENGTH_MISMATCH = 13
    WRONG_VERSION = 14
    ON_EXCHANGE_THREAD = 15
    CONNECTION_CLOSED = 16
    WRONG_MAGIC = 17
    REFUSED_HELD_BY_OTHER = 18
    REFUSED_NOT_HOLDER = 19
    SERVER_ENDED = 20
    ALREADY_CONNECTED = 21
    READY_EVENT_FAILED = 22
    REQUEST_LOCK_FAILED = 23
    NOT_CONNECTED = 24
    REFUSED_VIDEO_UNAVAILABLE = 25
    REFUSED_UNKNOWN_REQUEST = 26
    NO_VIDEO_FRAME = 27
    BUFFER_TOO_SMALL = 28
    REQUEST_TIMED_OUT = 29
    WAIT_TIMED_OUT = 30
    RECORD_FAILED = 31
    RECORD_WOULD_BLOCK = 32


def as_code(value: int) -> Union[ResultCode, int]:
    """value as a ResultCode member, or the plain number when it names none."""
    try:
        return ResultCode(value)
    except ValueError:
        return value


def result_text(code: int) -> str:
    """The library's short English text for code ("unknown result code" for
    a number that is no code)."""
    if not isinstance(code, int) or isinstance(code, bool):
        raise TypeError(f"a result code is an int, not {type(code).__name__}")
    if not 0 <= code <= 0xFFFFFFFF:
        return "unknown result code"
    return quick_library().BotResultText(code).decode("ascii")


def last_error_detail() -> str:
    """What exactly went wrong in this thread's last failed Connect, request,
    wait or recording start, e.g. "connect to 127.0.0.1:3001: connection
    refused"; "" when the last of them succeeded."""
    buffer = ctypes.create_string_buffer(DETAIL_CAPACITY)
    quick_library().BotLastErrorDetail(buffer, DETAIL_CAPACITY)
    return buffer.value.decode("utf-8", "replace")


def _link_end() -> Optional[Union["ResultCode", int]]:
    """How the last link ended on its own (e.g. SERVER_ENDED), or None."""
    info = BotLinkInfo()
    info.size = ctypes.sizeof(info)
    if quick_library().GetLinkInfo(ctypes.byref(info)) != 0 or info.endCode == 0:
        return None
    return as_code(info.endCode)


class BotError(Exception):
    """A call of the library failed.

    code is the ResultCode (or the number, for a code this package does not
    know), text the library's text for it, action what was attempted, e.g.
    "RequestBot(0)", and detail what exactly happened, when the library said
    ("" otherwise). link_end is how the link had ended on its own (e.g.
    SERVER_ENDED) when the error came after that, else None; the message then
    says why (in the detail or after it), whatever code the call returned.
    """

    def __init__(self, code: int, action: str = "", detail: str = "") -> None:
        self.code = as_code(code)
        self.text = result_text(int(code))
        self.action = action
        self.detail = detail
        self.link_end = _link_end()
        message = f"{action}: " if action else ""
        message += f"{self.text} (code {int(code)})"
        if detail:
            message += f": {detail}"
        elif self.link_end is not None and self.link_end != self.code:
            # The library's details already tell why the link ended.
            message += f"; the link had ended: {result_text(int(self.link_end))}"
        super().__init__(message)


class BotTimeoutError(BotError, TimeoutError):
    """A wait ended at its time limit (ResultCode.WAIT_TIMED_OUT or
    REQUEST_TIMED_OUT)."""


def raise_for(code: int, action: str, detailed: bool = False) -> None:
    """Raises the BotError for code, unless it is SUCCESS; detailed: the call
    sets the library's detail (Connect, the requests, WaitForCycle,
    BotRecordStart), which the error then carries."""
    if code == ResultCode.SUCCESS:
        return
    detail = last_error_detail() if detailed else ""
    if code in (ResultCode.WAIT_TIMED_OUT, ResultCode.REQUEST_TIMED_OUT):
        raise BotTimeoutError(code, action, detail)
    raise BotError(code, action, detail)
