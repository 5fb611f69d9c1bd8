"""A run's recording read back for grading: for each cycle, the drive bytes
the controller sent and what botsim's reply says of the bots and the ball.

The file is the controller's (pcapng as protocol/recording_format.h lays it
out), so nothing in it is trusted: a block that does not fit stops the
reading, every length is checked against the bytes that are there, and a
file beyond MAX_RECORDING_BYTES is not read at all."""

from __future__ import annotations

import struct
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO, Iterator, List, Optional, Tuple

# A recording of a run of hours without video is far smaller.
MAX_RECORDING_BYTES = 256 * 1024 * 1024
# The largest block the link writes: a packet block of the longest reply.
MAX_BLOCK_BYTES = 28 + 12 + 10204 + 3 + 16

_SECTION, _PACKET = 0x0A0D0D0A, 6
_BYTE_ORDER_MAGIC = 0x1A2B3C4D
_HEADER_BYTES = 12  # of our own, before each packet: direction, origin, 0, 0, cycle
_TO_SERVER, _FROM_SERVER = 0, 1
_LIVE = 0
# The packets' fields (protocol/wire.h).
_COMMAND_BYTES = 12
_DRIVE_OFFSET = 2
_REPLY_FIXED_BYTES = 204
_STATUS_OFFSET = 2
_BOTS_OFFSET = 4
_BOT_RECORD_BYTES = 24
_SENSORS_OFFSET = 12
_BALL_OFFSET = 196
BOT_COUNT = 8
SENSOR_COUNT = 3

Colour = Tuple[int, int, int]


class RecordingError(Exception):
    """The recording cannot be read at all (missing, too large, not ours)."""


@dataclass
class Cycle:
    """One exchange: the command's drive bytes and the reply's state."""
    number: int
    drive: bytes
    status: int
    positions: List[Tuple[int, int]]
    sensors: List[List[Colour]]  # per bot, per sensor
    ball: Tuple[int, int]


def _blocks(stream: BinaryIO) -> Iterator[Tuple[int, bytes]]:
    """Each block's type and body, until the end or the first block that does not fit."""
    while True:
        head = stream.read(8)
        if len(head) < 8:
            return
        kind, length = struct.unpack("<II", head)
        if length < 12 or length % 4 or length > MAX_BLOCK_BYTES:
            return
        body = stream.read(length - 8)
        if len(body) < length - 8:
            return
        yield kind, body[:-4]


def _packet(body: bytes) -> Optional[Tuple[int, int, bytes]]:
    """A packet block's direction, cycle and packet, when it is a live one."""
    if len(body) < 20 + _HEADER_BYTES:
        return None
    captured = struct.unpack_from("<I", body, 12)[0]
    data = body[20:20 + captured]
    if captured < _HEADER_BYTES or len(data) < captured or data[1] != _LIVE:
        return None
    return data[0], struct.unpack_from("<Q", data, 4)[0], data[_HEADER_BYTES:]


def _cycle(number: int, drive: bytes, reply: bytes) -> Cycle:
    positions, sensors = [], []
    for bot in range(BOT_COUNT):
        at = _BOTS_OFFSET + bot * _BOT_RECORD_BYTES
        positions.append(struct.unpack_from("<ii", reply, at))
        colours = reply[at + _SENSORS_OFFSET:at + _SENSORS_OFFSET + 3 * SENSOR_COUNT]
        sensors.append([tuple(colours[i:i + 3]) for i in range(0, 3 * SENSOR_COUNT, 3)])
    return Cycle(number, drive, reply[_STATUS_OFFSET], positions, sensors, struct.unpack_from("<ii", reply, _BALL_OFFSET))


def cycles(path: Path) -> Iterator[Cycle]:
    """The recording's cycles in order, each command with its reply; a cycle
    recorded without its command or its reply (the writer dropped it) is left
    out. Raises RecordingError when the file cannot be read at all."""
    try:
        size = path.stat().st_size
        stream = path.open("rb")
    except OSError as error:
        raise RecordingError(f"{path.name}: {error.strerror}") from error
    if size > MAX_RECORDING_BYTES:
        stream.close()
        raise RecordingError(f"{path.name}: {size} bytes, more than the {MAX_RECORDING_BYTES} a recording may have")
    with stream:
        blocks = _blocks(stream)
        first = next(blocks, None)
        if first is None or first[0] != _SECTION or struct.unpack_from("<I", first[1], 0)[0] != _BYTE_ORDER_MAGIC:
            raise RecordingError(f"{path.name}: not a recording (no little-endian pcapng section)")
        drive: Optional[Tuple[int, bytes]] = None
        for kind, body in blocks:
            packet = _packet(body) if kind == _PACKET else None
            if packet is None:
                continue
            direction, number, data = packet
            if direction == _TO_SERVER and len(data) == _COMMAND_BYTES:
                drive = (number, data[_DRIVE_OFFSET:_DRIVE_OFFSET + BOT_COUNT])
            elif direction == _FROM_SERVER and len(data) >= _REPLY_FIXED_BYTES and drive and drive[0] == number:
                yield _cycle(number, drive[1], data)
