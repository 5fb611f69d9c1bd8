"""botsim's live page over plain HTTP, where no browser is needed: the
teacher's controls refused without the token and carried out with it, and a
page that stops reading its events dropped while the game goes on."""

from __future__ import annotations

import re
import shlex
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

from conftest import REPO_DIR, RawClient, botsim_path, wait_until
from live_page import live_page  # noqa: F401  (the fixture)


@pytest.mark.parametrize(
    "token",
    [None, "", "0" * 32, "wrong", "token"],
    ids=["no header", "empty", "wrong digits", "too short", "the real one plus more"],
)
def test_a_control_request_without_the_token_is_refused_and_changes_nothing(live_page, token):
    if token == "token":
        token = live_page.token + "0"
    before = live_page.control.state()
    for request in ({"cmd": "pause"}, {"cmd": "place_bot", "bot": 0, "x": 2500, "y": 1500}, {"cmd": "reset"}):
        status, answer = live_page.post(request, token)
        assert status == 403, (request, answer)
        assert answer["ok"] is False
    after = live_page.control.state()
    assert after["paused"] is False
    assert after["bots"][0]["x"] == before["bots"][0]["x"] and after["bots"][0]["y"] == before["bots"][0]["y"]
    assert after["steps"] >= before["steps"], "the world was reset"


def test_the_teachers_requests_act_through_the_control_requests(live_page):
    token = live_page.token
    assert live_page.post({"cmd": "pause"}, token) == (200, {"ok": True})
    assert live_page.control.state()["paused"] is True
    steps = live_page.control.state()["steps"]
    assert live_page.post({"cmd": "step", "count": 3}, token)[0] == 200
    assert live_page.control.state()["steps"] == steps + 3
    assert live_page.post({"cmd": "place_bot", "bot": 2, "x": 2000, "y": 500, "angle": 1.0}, token)[0] == 200
    bot = live_page.control.state()["bots"][2]
    assert (bot["x"], bot["y"], bot["angle"]) == (2000, 500, 1.0)
    assert live_page.post({"cmd": "reset"}, token)[0] == 200
    assert live_page.control.state()["bots"][2]["x"] != 2000
    assert live_page.post({"cmd": "resume"}, token)[0] == 200
    assert live_page.control.state()["paused"] is False


@pytest.mark.parametrize(
    "request_body, error",
    [
        ({"cmd": "step", "count": 101}, "count: at most 100 steps from here"),
        ({"cmd": "place_bot", "bot": 9, "x": 100, "y": 100}, "bot: out of range"),
        ({"cmd": "stall", "client": 1, "ms": 100}, "not a request of the page"),
        ({"cmd": "state"}, "not a request of the page"),
        (["pause"], "not a request of the page"),
    ],
)
def test_a_request_the_page_does_not_make_is_refused_even_with_the_token(live_page, request_body, error):
    status, answer = live_page.post(request_body, live_page.token)
    assert (status, answer) == (400, {"ok": False, "error": error})
    assert live_page.control.state()["paused"] is False


def open_events(live_page, receive_buffer=None):
    """A raw connection that asks for the events; its reader decides when to read."""
    stream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    stream.settimeout(10)
    stream.connect((live_page.host, live_page.port))
    stream.sendall(f"GET /events HTTP/1.1\r\nHost: {live_page.host}\r\n\r\n".encode())
    return stream


def test_a_page_that_reads_nothing_is_dropped_while_the_game_goes_on(live_page):
    reader = open_events(live_page)
    first = reader.recv(65536)
    assert b"text/event-stream" in first
    stalled = open_events(live_page, receive_buffer=4096)
    client = RawClient(live_page.botsim.port, team=b"Steady")
    longest = [0.0]
    done = threading.Event()

    def play():
        while not done.is_set():
            started = time.monotonic()
            client.exchange()
            longest[0] = max(longest[0], time.monotonic() - started)

    player = threading.Thread(target=play)
    player.start()
    try:
        dropped = live_page.botsim.wait_for_line(r"a live page dropped: it closed or did not read its updates", 30)
        assert dropped, "botsim never dropped the page that reads nothing:\n" + live_page.botsim.output()
    finally:
        done.set()
        player.join(10)
        client.close()
    assert longest[0] < 0.5, f"a client waited {longest[0]:.3f} s for a reply while a page read nothing"
    # The page that reads goes on receiving updates.
    received = b""
    wait_until(lambda: (received := reader.recv(65536)) and b"data: " in received, 5, "an update for the reading page")
    stalled.close()
    reader.close()


def test_pages_beyond_the_limit_are_turned_away(live_page):
    streams = [open_events(live_page) for _ in range(64)]
    try:
        for stream in streams:
            assert b"200 OK" in stream.recv(65536)
        extra = open_events(live_page)
        assert b"503" in extra.recv(65536).split(b"\r\n")[0]
        extra.close()
    finally:
        for stream in streams:
            stream.close()
    # The places are free again.
    wait_until(lambda: b"200 OK" in open_events(live_page).recv(65536), 10, "a page accepted once the others closed")


def test_the_readmes_command_serves_the_page(start_botsim):
    sys.path.insert(0, str(REPO_DIR / "tests" / "recipes"))
    from recipe import recipe

    with socket.socket() as probe:  # a port free a moment ago, for the README's 8080
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    command = shlex.split(recipe((REPO_DIR / "sim" / "README.md").read_text(), "live-page")
                          .replace("3000", "0").replace("8080", str(port)))
    assert command[0] == "./build/sim/botsim"
    botsim = start_botsim(*command[1:])
    assert botsim.wait_for_line(rf"live page on http://127\.0\.0\.1:{port}/$"), botsim.output()
    assert botsim.wait_for_line(rf"teacher's controls on http://127\.0\.0\.1:{port}/#token=[0-9a-f]{{32}}$")
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as response:
        assert "<title>botsim</title>" in response.read().decode()
        assert "default-src 'none'" in response.headers["Content-Security-Policy"]


def test_a_page_port_that_is_taken_stops_botsim_with_a_reason(start_botsim):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        botsim = start_botsim("--http", str(port))
        assert botsim.process.wait(10) == 1
        botsim.stop()
    assert f"botsim: cannot listen for the live page on 127.0.0.1:{port}" in botsim.output()


def test_on_every_interface_botsim_warns_and_lists_the_pages_addresses(tmp_path):
    console = tmp_path / "botsim.log"
    with console.open("w") as out:
        botsim = subprocess.Popen([botsim_path(), "--port", "0", "--listen", "0.0.0.0", "--http", "0"], stdout=out)
    try:
        wait_until(lambda: "teacher's controls" in console.read_text(), 10, "botsim's lines about its page")
    finally:
        botsim.terminate()
        botsim.wait(10)
    text = console.read_text()
    page = re.search(r"live page on http://0\.0\.0\.0:(\d+)/$", text, re.M)
    assert page, text
    assert "warning: 0.0.0.0 is not a loopback address: other machines can open the live page" in text
    assert re.search(rf"  students open http://[0-9.]+:{page.group(1)}/$", text, re.M), text
