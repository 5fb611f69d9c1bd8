"""A program's output read from its pipe as it comes, on a thread of its
own, so that a program that writes fast is never held up; only the first
and the last bytes are kept, however much it writes."""

from __future__ import annotations

import os
import threading
from typing import BinaryIO

# The bytes kept of the start and of the end of each stream.
KEPT_HEAD_BYTES = 4000
KEPT_TAIL_BYTES = 4000
_READ_BYTES = 1 << 16
_UNITS = ((10 ** 12, "TB"), (10 ** 9, "GB"), (10 ** 6, "MB"), (10 ** 3, "kB"))


def amount(size: int) -> str:
    """A number of bytes as people read it: exact when small."""
    if size < 10_000:
        return f"{size} bytes"
    scale, unit = next((scale, unit) for scale, unit in _UNITS if size >= scale)
    return f"{size / scale:.1f} {unit}"


class BoundedOutput:
    def __init__(self, stream: BinaryIO) -> None:
        self._lock = threading.Lock()
        self._head = bytearray()
        self._tail = bytearray()
        self._size = 0
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream: BinaryIO) -> None:
        with stream:
            while True:
                chunk = os.read(stream.fileno(), _READ_BYTES)
                if not chunk:
                    return
                self._keep(chunk)

    def _keep(self, chunk: bytes) -> None:
        with self._lock:
            self._size += len(chunk)
            room = KEPT_HEAD_BYTES - len(self._head)
            self._head += chunk[:room]
            self._tail += chunk[room:]
            del self._tail[:-KEPT_TAIL_BYTES]

    def text(self, patience: float) -> str:
        """What was kept, waiting up to patience seconds for the stream's
        end; the part between head and tail is only said how long it was."""
        self._reader.join(patience)
        with self._lock:
            cut = self._size - len(self._head) - len(self._tail)
            middle = f"\n... {amount(cut)} cut ...\n" if cut else ""
            return self._head.decode("utf-8", "replace") + middle + self._tail.decode("utf-8", "replace")
