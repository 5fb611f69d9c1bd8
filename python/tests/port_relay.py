"""Joins the one connection a controller makes to localhost:3000, the port it
names, to a server on another port, and runs the controller meanwhile; for
grading a controller that names its port, in a network of its own.

    python3 port_relay.py PORT COMMAND...

Exits with the controller's status."""

from __future__ import annotations

import socket
import subprocess
import sys
import threading

NAMED_PORT = 3000
ACCEPT_LIMIT_S = 30


def pump(source: socket.socket, sink: socket.socket) -> None:
    """Copies until the source ends, then ends the sink's sending."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def main() -> int:
    port, command = int(sys.argv[1]), sys.argv[2:]
    listener = socket.create_server(("127.0.0.1", NAMED_PORT))
    listener.settimeout(ACCEPT_LIMIT_S)
    controller = subprocess.Popen(command)
    try:
        client, _ = listener.accept()
    except socket.timeout:
        return controller.wait()
    server = socket.create_connection(("127.0.0.1", port))
    for source, sink in ((client, server), (server, client)):
        threading.Thread(target=pump, args=(source, sink), daemon=True).start()
    return controller.wait()


if __name__ == "__main__":
    sys.exit(main())
