"""A recording's packets by cycle, for the tests that compare runs: plain
Python, so that a test run by the system's python3 without pytest can use it
too."""

from __future__ import annotations

import struct
from pathlib import Path
from typing import Dict

# Directions of a recorded packet, as the first byte of its header says.
TO_SERVER, FROM_SERVER = 0, 1


def recorded_packets(path: Path, direction: int) -> Dict[int, bytes]:
    """The packets of a recording that went one way, by cycle, without their
    12-byte headers: each pcapng enhanced packet block. A recording may drop
    packets when its writer falls behind (it counts them), so runs are
    compared cycle by cycle."""
    data, at, packets = path.read_bytes(), 0, {}
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        assert length >= 12 and at + length <= len(data), f"{path}: a block of {length} bytes at {at}"
        if kind == 6:
            captured = struct.unpack_from("<I", data, at + 20)[0]
            packet = data[at + 28:at + 28 + captured]
            if packet[:1] == bytes([direction]):
                packets[struct.unpack_from("<Q", packet, 4)[0]] = packet[12:]
        at += length
    return packets
