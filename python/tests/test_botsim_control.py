"""The control channel's Python helper against a real botsim."""

from __future__ import annotations

import pytest

from botlink.sim import BotsimControl, ControlError
from conftest import RawClient


@pytest.fixture
def controlled(start_botsim):
    botsim = start_botsim("--lockstep", "--control", "0")
    port = int(botsim.wait_for_line(r"control channel on 127\.0\.0\.1:(\d+)").group(1))
    with BotsimControl(port) as control:
        yield botsim, control


def test_places_steps_and_resets_what_the_state_shows(controlled):
    _, control = controlled
    control.pause()
    control.place_bot(5, 1500.0, 700.0, angle=1.0)
    control.place_ball(2000.0, 300.0, vx=1000.0)
    control.step(10)
    state = control.state()
    assert state["paused"] is True
    assert state["steps"] == 10
    assert (state["bots"][5]["x"], state["bots"][5]["y"], state["bots"][5]["angle"]) == (1500.0, 700.0, 1.0)
    assert 2090.0 < state["ball"]["x"] < 2100.0
    control.reset()
    state = control.state()
    assert (state["bots"][5]["x"], state["ball"]["x"], state["ball"]["vx"]) == (1300.0, 1000.0, 0.0)


def test_faults_reach_the_client_they_name(controlled):
    botsim, control = controlled
    client = RawClient(botsim.port)
    try:
        assert client.exchange() == 0
        [seen] = control.state()["clients"]
        assert {key: seen[key] for key in ("id", "cycles", "referee")} == {"id": 1, "cycles": 1, "referee": False}
        assert seen["reply_us_p99"] >= 0
        control.fail_next(1)
        assert client.exchange() == 1
        assert client.exchange() == 0
        control.close_client(1)
        assert botsim.wait_for_line(r"client 1 out \(closed by the control channel\)")
    finally:
        client.close()


def test_a_refused_request_raises_with_the_reason(controlled):
    _, control = controlled
    with pytest.raises(ControlError, match="bot: out of range"):
        control.place_bot(8, 100.0, 100.0)
    with pytest.raises(ControlError, match="client: not connected"):
        control.stall(42, 100)
    assert control.state()["ok"] is True


def test_the_earlier_module_name_still_imports_the_same_helper():
    import botsim_control

    assert botsim_control.BotsimControl is BotsimControl
    assert botsim_control.ControlError is ControlError
