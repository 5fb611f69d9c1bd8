"""Finding libbotlink and declaring its C functions for ctypes.

Every function gets its exact argument and result types, so that, for
example, GetAngle returns a float and GetPhotoSensorValue an unsigned value
whose red byte may be 128 or more.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional

#: The package's version: always the library's (BOTLINK_VERSION_* in
#: botlink.h), which the library loaded is checked against. Here rather than
#: in a module of its own, so that this file stands alone for the tests that
#: read its table.
__version__ = "1.1.0"

#: The environment variable that names the library file to load.
LIBRARY_VARIABLE = "BOTLINK_LIBRARY"


def _file_names() -> List[str]:
    """The library's file names on this platform, the usual one first."""
    if sys.platform == "win32":
        return ["botlink.dll"]
    if sys.platform == "darwin":
        return ["libbotlink.dylib"]
    return ["libbotlink.so", "libbotlink.so.1"]

ResultCodeType = ctypes.c_uint32

#: The cycle hook's C type: void hook(void* context).
BotCycleHook = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class BotLinkInfo(ctypes.Structure):
    """The C struct that GetLinkInfo fills; its first field is its size."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("connected", ctypes.c_uint32),
        ("replies", ctypes.c_uint64),
        ("lastReplyNs", ctypes.c_uint64),
        ("roundTripUs", ctypes.c_uint32),
        ("endCode", ResultCodeType),
        ("bytesSent", ctypes.c_uint64),
        ("bytesReceived", ctypes.c_uint64),
        ("recordDropped", ctypes.c_uint64),
        ("recordError", ctypes.c_char * 128),
        ("reconnects", ctypes.c_uint32),
        ("reconnectCode", ResultCodeType),
        ("botsLost", ctypes.c_uint32),
        ("reconnecting", ctypes.c_uint32),
        ("reconnectDetail", ctypes.c_char * 256),
    ]


class LibraryNotFoundError(OSError):
    """libbotlink could not be loaded from any of the places looked in."""


class LibraryVersionError(LibraryNotFoundError):
    """The libbotlink found is of another major version than the package, or
    lacks a function the package declares."""


_SIGNATURES = {
    "Connect": (ResultCodeType, [ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint16, ctypes.c_uint8]),
    "CloseConnection": (None, []),
    "RequestBot": (ResultCodeType, [ctypes.c_uint8]),
    "ReleaseBot": (ResultCodeType, [ctypes.c_uint8]),
    "StartVideo": (ResultCodeType, []),
    "Drive": (ResultCodeType, [ctypes.c_uint8, ctypes.c_int8, ctypes.c_int8]),
    "Kick": (ResultCodeType, [ctypes.c_uint16, ctypes.c_uint8]),
    "GetXPos": (ctypes.c_int32, [ctypes.c_uint16]),
    "GetYPos": (ctypes.c_int32, [ctypes.c_uint16]),
    "GetAngle": (ctypes.c_float, [ctypes.c_uint16]),
    "GetBallXPos": (ctypes.c_int32, []),
    "GetBallYPos": (ctypes.c_int32, []),
    "GetPhotoSensorValue": (ctypes.c_uint32, [ctypes.c_uint8, ctypes.c_uint8]),
    "SetCycleHook": (None, [ctypes.c_void_p, ctypes.c_void_p]),  # a BotCycleHook or None
    "CopyVideoFrame": (
        ResultCodeType,
        [
            ctypes.c_void_p,
            ctypes.c_uint32,
            ctypes.POINTER(ctypes.c_int32),
            ctypes.POINTER(ctypes.c_int32),
            ctypes.POINTER(ctypes.c_uint32),
        ],
    ),
    "BotResultText": (ctypes.c_char_p, [ResultCodeType]),
    "GetLinkInfo": (ResultCodeType, [ctypes.POINTER(BotLinkInfo)]),
    "WaitForCycle": (ResultCodeType, [ctypes.c_uint64, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint64)]),
    "BotRecordStart": (ResultCodeType, [ctypes.c_char_p]),
    "BotRecordStop": (None, []),
    "BotLastErrorDetail": (ctypes.c_size_t, [ctypes.c_char_p, ctypes.c_size_t]),
    "BotSetStepMode": (None, [ctypes.c_uint8]),
    "BotStep": (ResultCodeType, [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint64)]),
    "BotSetPause": (None, [ctypes.c_uint32]),
    "BotSetReconnect": (None, [ctypes.c_uint32]),
    "BotRecordStartW": (ResultCodeType, [ctypes.c_wchar_p]),
    "BotVersion": (ctypes.c_char_p, []),
}

#: A buffer of this many bytes holds any detail BotLastErrorDetail gives.
DETAIL_CAPACITY = 512


# Functions that never wait for the exchange thread or the server.
_NEVER_WAIT = ("Drive", "Kick", "GetXPos", "GetYPos", "GetAngle", "GetBallXPos", "GetBallYPos",
               "GetPhotoSensorValue", "GetLinkInfo", "BotResultText", "BotLastErrorDetail", "BotSetStepMode",
               "BotSetPause", "BotSetReconnect", "BotVersion")


def _declare(lib: ctypes.CDLL, names=tuple(_SIGNATURES)) -> ctypes.CDLL:
    for name in names:
        result, arguments = _SIGNATURES[name]
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def _library_version(lib: ctypes.CDLL) -> Optional[str]:
    """BotVersion's text; None for a library older than BotVersion."""
    if not hasattr(lib, "BotVersion"):
        return None
    lib.BotVersion.restype = ctypes.c_char_p
    lib.BotVersion.argtypes = []
    return lib.BotVersion().decode("ascii", "replace")


def _check_version(lib: ctypes.CDLL, path: str) -> None:
    """Raises LibraryVersionError, in one sentence naming both versions,
    unless the library's major version is the package's and it has every
    function the package declares."""
    version = _library_version(lib)
    major = __version__.split(".")[0]
    if version is None or version.split(".")[0] != major:
        found = version or "older than 1.1 (it has no BotVersion)"
        raise LibraryVersionError(
            f"{path} is libbotlink {found}, but this botlink package {__version__} needs libbotlink {major}.x.")
    missing = [name for name in _SIGNATURES if not hasattr(lib, name)]
    if missing:
        raise LibraryVersionError(f"{path} is libbotlink {version}, which lacks {', '.join(missing)}, "
                                  f"which this botlink package {__version__} needs.")


def _candidates() -> List[tuple]:
    """(where, path or name) in the order they are tried: the file beside
    the package first, so that an installed wheel or a copied folder needs
    no environment variable. On Windows the system's loader does not search
    the PATH for a bare name; find_library does, and gives the whole path."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [(f"{LIBRARY_VARIABLE}={named}", named)]
    beside = Path(__file__).resolve().parent
    names = _file_names()
    places = [(f"beside the package: {beside / name}", str(beside / name)) for name in names]
    found = ctypes.util.find_library("botlink")
    for name in ([found] if found else []) + names:
        places.append((f"the system's loader: {name}", name))
    return places


def _load() -> ctypes.CDLL:
    failures = []
    for where, path in _candidates():
        if os.sep in path and not os.path.exists(path):
            failures.append(f"  {where}: no such file")
            continue
        try:
            # CDLL releases the GIL around every call, so a call that waits
            # (WaitForCycle, RequestBot, CloseConnection) never holds up the
            # exchange thread running a Python cycle hook.
            lib = ctypes.CDLL(path)
        except OSError as error:
            failures.append(f"  {where}: {error}")
            continue
        # A library of another version is not passed over for the next
        # place: the one that would be used is the one to replace.
        _check_version(lib, lib._name)
        return _declare(lib)
    if LIBRARY_VARIABLE not in os.environ:
        failures.insert(0, f"  {LIBRARY_VARIABLE}: not set")
    raise LibraryNotFoundError(
        "libbotlink could not be loaded. Build it (cmake --build BUILD --target botlink) and set "
        f"{LIBRARY_VARIABLE} to the file, put it beside the botlink package, or install it. Looked in:\n"
        + "\n".join(failures)
    )


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_quick: Optional[ctypes.PyDLL] = None


def library() -> ctypes.CDLL:
    """The loaded libbotlink with every function declared; loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def quick_library() -> ctypes.PyDLL:
    """The same library for the functions that never wait (the queries,
    Drive, Kick, GetLinkInfo, BotResultText), called without releasing the
    GIL: that halves the cost of a query. Only those are declared on it."""
    global _quick
    path = library()._name
    with _lock:
        if _quick is None:
            _quick = _declare(ctypes.PyDLL(path), _NEVER_WAIT)
        return _quick
