"""botsim started with its live page (--http 0) and its control channel,
for the tests of the page: where the page is, the teacher's token, and the
control channel to set up and check the world."""

from __future__ import annotations

import http.client
import json
from dataclasses import dataclass
from typing import Dict, Optional, Tuple

import pytest

from botlink.sim import BotsimControl


@dataclass
class LivePage:
    botsim: object
    host: str
    port: int
    token: str
    control: BotsimControl

    @property
    def url(self) -> str:
        return f"http://{self.host}:{self.port}/"

    def post(self, body: Dict, token: Optional[str]) -> Tuple[int, Dict]:
        """A control request to the page, with the token in X-Token (none: no header)."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        headers = {"Content-Type": "application/json"}
        if token is not None:
            headers["X-Token"] = token
        try:
            connection.request("POST", "/control", json.dumps(body), headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()


@pytest.fixture
def live_page(start_botsim):
    botsim = start_botsim("--http", "0", "--control", "0")
    page = botsim.wait_for_line(r"live page on http://(127\.0\.0\.1):(\d+)/")
    teacher = botsim.wait_for_line(r"teacher's controls on http://127\.0\.0\.1:\d+/#token=([0-9a-f]{32})$")
    control = botsim.wait_for_line(r"control channel on 127\.0\.0\.1:(\d+)")
    assert page and teacher and control, "botsim did not print its page, token and control channel:\n" + botsim.output()
    with BotsimControl(int(control.group(1))) as channel:
        yield LivePage(botsim, page.group(1), int(page.group(2)), teacher.group(1), channel)
