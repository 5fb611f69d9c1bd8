"""A Link against botsim: connecting and closing, bots and ball, refusals,
how the link ended, waiting for cycles, and bad arguments."""

from __future__ import annotations

import contextlib
import math
import os
import signal
import threading
import socket
import time

import pytest

import botlink
import botlink.sim
from botlink import BotError, ResultCode
from conftest import RawClient, header_text, source_number, wait_for_link_end, wait_until


# ---- connecting and closing ----


def test_a_link_connects_and_its_with_block_closes_it(botsim):
    with botlink.Link("Python", "4711", "127.0.0.1", botsim.port) as link:
        assert not link.closed
        info = link.info
        assert info.connected
        assert info.replies >= 1
        assert info.end_code is ResultCode.SUCCESS
        assert info.bytes_sent >= 66 + 12 and info.bytes_received >= 20 + 204
        assert botsim.wait_for_line(r"client \d+ logged in: team \"Python\"")
    assert link.closed
    assert not link.info.connected
    assert link.info.end_code is ResultCode.SUCCESS  # closed by the caller
    link.close()  # harmless again
    assert botsim.wait_for_line(r"client \d+ out")


def test_one_link_at_a_time_and_a_new_one_replaces_a_link_the_server_ended(start_botsim):
    first_server = start_botsim()
    first = botlink.Link("Python", "1", "127.0.0.1", first_server.port)
    with pytest.raises(BotError) as refused:
        botlink.Link("Python", "2", "127.0.0.1", first_server.port)
    assert refused.value.code is ResultCode.ALREADY_CONNECTED
    assert first.info.connected

    first_server.signal(signal.SIGINT)
    assert wait_until(lambda: not first.info.connected, 10, "the first link to end")
    second_server = start_botsim()
    with botlink.Link("Python", "3", "127.0.0.1", second_server.port) as second:
        assert first.closed
        assert second.info.connected
        first.close()  # the old Link no longer owns the connection
        assert second.info.connected


def test_connect_failures_carry_code_and_text(botsim):
    with pytest.raises(BotError) as error:
        botlink.Link("Python", "4711", "no-such-host.invalid", botsim.port)
    assert error.value.code is ResultCode.HOST_NOT_FOUND
    assert "Connect to no-such-host.invalid" in str(error.value)
    assert error.value.text == botlink.result_text(ResultCode.HOST_NOT_FOUND)
    assert error.value.detail == 'look-up of host "no-such-host.invalid": no such host'


def test_a_refused_connect_says_what_happened():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]  # nothing listens once it is closed
    with pytest.raises(BotError) as error:
        botlink.Link("Python", "4711", "127.0.0.1", port)
    assert error.value.code is ResultCode.CONNECT_FAILED
    assert error.value.detail == f"connect to 127.0.0.1:{port}: connection refused"
    assert str(error.value).endswith(f": connect to 127.0.0.1:{port}: connection refused")
    assert botlink.last_error_detail() == error.value.detail


# ---- bots and ball ----


def test_bots_and_ball_read_the_latest_reply(link, botsim):
    bot = link.bot(0)
    assert link.bots[0] is bot and len(link.bots) == botlink.BOT_COUNT
    assert 0 < bot.x < 3000 and 0 < bot.y < 2000
    assert -math.pi <= bot.angle <= math.pi
    ball = link.ball
    assert (ball.x, ball.y) == (1000, 1000)
    sensors = bot.sensors
    assert len(sensors) == botlink.SENSOR_COUNT
    assert sensors[0] == bot.sensor(0)
    # Bot 0 starts on the track: its middle sensor sees the track's green.
    assert sensors[2] == (0, 200, 0) and sensors[2].green == 200


def test_a_driven_bot_moves_and_a_kick_is_accepted(link):
    bot = link.bot(0)
    bot.request()
    start = (bot.x, bot.y)
    bot.drive(2, 2)
    bot.kick()
    bot.kick(False)
    link.wait_cycle()
    assert wait_until(lambda: (bot.x, bot.y) != start, 10, "the bot to move")
    bot.drive(0, 0)
    bot.release()


WIRE = "protocol/wire.h"


def drive_fields(byte: int) -> tuple:
    """A drive byte as (reverse, speed A, speed B)."""
    mask = source_number(WIRE, "kSpeedMask")
    return (bool(byte & source_number(WIRE, "kReverseBit")), (byte >> source_number(WIRE, "kSpeedAShift")) & mask,
            byte & mask)


@pytest.fixture
def controlled(start_botsim):
    """A Link holding bot 0 of a botsim whose control channel shows the drive bytes it received."""
    botsim = start_botsim("--control", "0")
    control_port = int(botsim.wait_for_line(r"control channel on 127\.0\.0\.1:(\d+)").group(1))
    with botlink.sim.BotsimControl(control_port) as control, \
            botlink.Link("Python", "4711", "127.0.0.1", botsim.port) as link:
        link.bot(0).request()
        yield link, control


def drive_byte_seen(link, control) -> int:
    """Bot 0's drive byte as botsim has it once a command sent after now has
    been answered: the command on its way may have left before now, the next
    one has not."""
    answered = link.info.replies + 2
    while link.wait_cycle(timeout=5) < answered:
        pass
    return control.state()["bots"][0]["drive"]


TOP = botlink.MAX_SPEED


@pytest.mark.parametrize("speeds, fields", [
    pytest.param((TOP, TOP), (False, TOP, TOP), id="topForward"),
    pytest.param((-TOP, -TOP), (True, TOP, TOP), id="topBackward"),
    pytest.param((TOP, 0), (False, TOP, 0), id="topA"),
    pytest.param((0, TOP), (False, 0, TOP), id="topB"),
    pytest.param((-TOP, 0), (True, TOP, 0), id="topAReverse"),
    pytest.param((0, -TOP), (False, 0, TOP), id="topBReverseNotSent"),
    pytest.param((TOP, -TOP), (False, TOP, 0), id="topOpposites"),
    pytest.param((-TOP, TOP), (True, TOP, 0), id="topOppositesReverse"),
])
def test_the_top_speeds_reach_botsim(controlled, speeds, fields):
    link, control = controlled
    link.bot(0).drive(*speeds)
    assert drive_fields(drive_byte_seen(link, control)) == fields


@pytest.mark.parametrize("speeds, name", [
    pytest.param((TOP + 1, 0), "speed_a", id="aAboveTop"),
    pytest.param((-TOP - 1, 0), "speed_a", id="aBelowBottom"),
    pytest.param((0, TOP + 1), "speed_b", id="bAboveTop"),
    pytest.param((0, -TOP - 1), "speed_b", id="bBelowBottom"),
])
def test_speeds_past_the_top_are_refused_and_the_drive_stays(controlled, speeds, name):
    link, control = controlled
    link.bot(0).drive(1, 2)
    before = drive_byte_seen(link, control)
    assert drive_fields(before) == (False, 1, 2)
    with pytest.raises(ValueError, match=rf"{name} -?{TOP + 1} is out of range: speeds are -{TOP} to {TOP}"):
        link.bot(0).drive(*speeds)
    assert drive_byte_seen(link, control) == before


# ---- refusals ----


def test_a_bot_held_by_another_client_is_refused(link, other_client):
    assert other_client.exchange(request=1) == 3  # the other client takes bot 0
    with pytest.raises(BotError) as refused:
        link.bot(0).request()
    assert refused.value.code is ResultCode.REFUSED_HELD_BY_OTHER
    assert refused.value.text == "refused: the bot is held by another client"
    assert str(refused.value) == ("RequestBot(0): refused: the bot is held by another client (code 18): "
                                  "take bot 0: refused: the bot is held by another client (status 2)")
    assert refused.value.detail == "take bot 0: refused: the bot is held by another client (status 2)"
    with pytest.raises(BotError) as not_holder:
        link.bot(0).release()
    assert not_holder.value.code is ResultCode.REFUSED_NOT_HOLDER
    link.bot(1).request()  # another bot is free


# ---- how the link ended ----


def test_botsim_ended_by_sigint_ends_the_link_with_server_ended(link, botsim):
    botsim.signal(signal.SIGINT)
    with pytest.raises(BotError) as ended:
        wait_for_link_end(link)
    assert ended.value.code is ResultCode.SERVER_ENDED
    info = link.info
    assert not info.connected
    assert info.end_code is ResultCode.SERVER_ENDED
    assert info.end_text == "the server shut down and ended the link"
    # Every later error says why the link ended, whatever the call returned.
    for call in (lambda: link.bot(0).drive(1, 1), lambda: link.bot(0).request(), link.start_video,
                 lambda: link.wait_cycle(timeout=1)):
        with pytest.raises(BotError) as later:
            call()
        assert "shut down and ended the link" in str(later.value)
        assert later.value.link_end is ResultCode.SERVER_ENDED
    link.close()
    with pytest.raises(BotError) as after_close:
        link.wait_cycle()
    assert "the server shut down and ended the link" in str(after_close.value)


def test_botsim_killed_ends_the_link_with_connection_closed(link, botsim):
    # Killed between two exchanges (in the hook, once botsim has answered),
    # when botsim has read every command: its socket closes in order. A
    # command still unread would make the close a reset (RECEIVE_FAILED).
    def kill_once():
        os.kill(botsim.process.pid, signal.SIGKILL)
        botsim.process.wait(10)
        return False

    link.on_cycle(kill_once)
    with pytest.raises(BotError) as ended:
        wait_for_link_end(link)
    assert ended.value.code is ResultCode.CONNECTION_CLOSED
    assert link.hook_error is None
    info = link.info
    assert not info.connected
    assert info.end_code is ResultCode.CONNECTION_CLOSED
    assert info.end_text == "the server closed the connection"


# ---- reconnecting ----


def test_a_link_with_reconnect_survives_botsim_closing_its_connection(start_botsim):
    botsim = start_botsim("--control", "0")
    control_port = int(botsim.wait_for_line(r"control channel on 127\.0\.0\.1:(\d+)").group(1))
    with botlink.sim.BotsimControl(control_port) as control, \
            botlink.Link("Python", "4711", "127.0.0.1", botsim.port, reconnect=10.0) as link:
        link.bot(0).request()
        first = control.state()["holders"][0]
        cycle = link.wait_cycle()
        control.close_client(first)
        wait_until(lambda: link.info.reconnects == 1, 10, "the link to reconnect")
        info = link.info
        assert info.connected
        assert not info.reconnecting
        # An orderly close, or a reset when botsim closed with a command unread.
        assert info.reconnect_code in (ResultCode.CONNECTION_CLOSED, ResultCode.RECEIVE_FAILED)
        assert info.reconnect_detail.startswith("reply ")
        wait_until(lambda: control.state()["holders"][0] not in (None, first), 10, "bot 0 held again")
        assert link.wait_cycle(timeout=5) > cycle


@pytest.mark.parametrize(
    "reconnect, error, message",
    [
        pytest.param("1", TypeError, "reconnect must be a number of seconds, not str", id="text"),
        pytest.param(True, TypeError, "reconnect must be a number of seconds, not bool", id="bool"),
        pytest.param(-1, ValueError, "reconnect must be 0 to 4294967 seconds, not -1", id="negative"),
        pytest.param(math.nan, ValueError, "reconnect must be 0 to 4294967 seconds", id="nan"),
        pytest.param(1e10, ValueError, "reconnect must be 0 to 4294967 seconds", id="tooLong"),
    ],
)
def test_a_bad_reconnect_limit_raises_before_connecting(reconnect, error, message):
    with pytest.raises(error, match=message):
        botlink.Link("T", "1", "127.0.0.1", 3000, reconnect=reconnect)


# ---- waiting for cycles ----


def test_wait_cycle_returns_each_new_cycle_and_reads_show_it(link):
    first = link.wait_cycle()
    cycles = [first]
    for _ in range(20):
        cycles.append(link.wait_cycle())
        assert link.info.replies >= cycles[-1]
    assert cycles == sorted(set(cycles))
    # A caller busy for a while gets the latest cycle at once.
    time.sleep(0.05)
    before = time.monotonic()
    latest = link.wait_cycle()
    assert latest >= cycles[-1] + 5
    assert time.monotonic() - before < 0.004  # no waiting: it had already come
    info = link.info
    assert 0 < info.last_reply_ns <= time.monotonic_ns()
    assert info.round_trip_us < 1_000_000


def test_wait_cycle_gives_up_at_its_own_timeout(link, botsim):
    link.wait_cycle()
    botsim.signal(signal.SIGSTOP)
    # Resumed after 1 s: a wait that ignores its timeout returns a cycle then instead of raising.
    resume = threading.Timer(1.0, botsim.signal, (signal.SIGCONT,))
    resume.start()
    try:
        time.sleep(0.05)  # a reply already on its way arrives
        with contextlib.suppress(botlink.BotTimeoutError):
            link.wait_cycle(timeout=0)
        before = time.monotonic()
        with pytest.raises(botlink.BotTimeoutError):
            link.wait_cycle(timeout=0.05)
        assert time.monotonic() - before < 0.5, "wait_cycle(timeout=0.05) waited far longer"
    finally:
        resume.join()
    link.wait_cycle(timeout=5)


def test_wait_cycle_times_out_while_the_server_is_stopped(link, botsim):
    link.wait_cycle()
    botsim.signal(signal.SIGSTOP)
    try:
        time.sleep(0.05)  # a reply already on its way arrives
        with contextlib.suppress(botlink.BotTimeoutError):
            link.wait_cycle(timeout=0)
        with pytest.raises(botlink.BotTimeoutError) as timed_out:
            link.wait_cycle(timeout=0.05)
        assert isinstance(timed_out.value, TimeoutError)
        assert timed_out.value.code is ResultCode.WAIT_TIMED_OUT
    finally:
        botsim.signal(signal.SIGCONT)
    link.wait_cycle(timeout=5)


def test_in_step_mode_each_step_sends_one_command_and_a_request_needs_none(botsim):
    with botlink.Link("Python", "4711", "127.0.0.1", botsim.port, step_mode=True, pause_us=0) as link:
        commands = lambda: (link.info.bytes_sent - 66) // 12  # noqa: E731
        time.sleep(0.05)
        assert commands() == 1, "only Connect's command goes before the first step"
        link.bot(0).request()
        assert commands() == 2
        for expected in range(3, 13):
            link.bot(0).drive(1, 1)
            assert link.step() == expected
        assert commands() == 12
        link.step_mode(False)
        assert wait_until(lambda: commands() > 20, 5, "the cycles running on their own again")


@pytest.mark.parametrize("step, pause, expected", [
    ("1", "0", (True, 0)),
    ("0", "250", (False, 250)),
    ("1", "12ms", (True, 5000)),  # not a number of microseconds: the pause stays
    ("1", "30000000", (True, botlink.link.LONGEST_PAUSE_US)),  # clamped, as the library does
])
def test_step_mode_and_the_pause_come_from_the_environment(botsim, monkeypatch, step, pause, expected):
    monkeypatch.setenv("BOTLINK_STEP", step)
    monkeypatch.setenv("BOTLINK_PAUSE_US", pause)
    with botlink.Link("Python", "4711", "127.0.0.1", botsim.port, step_mode=not expected[0]) as link:
        assert link.pause_us == expected[1]
        time.sleep(0.05)
        stepped = link.info.bytes_sent == 66 + 12
        assert stepped == expected[0], "in step mode only Connect's command goes before the first step"


def test_a_pause_past_the_longest_reads_as_the_longest_as_the_library_clamps_it(botsim):
    assert f"#define BOT_LONGEST_PAUSE_US {botlink.link.LONGEST_PAUSE_US}" in header_text()
    with botlink.Link("Python", "4711", "127.0.0.1", botsim.port, pause_us=30_000_000) as link:
        assert link.pause_us == botlink.link.LONGEST_PAUSE_US
        link.pause_us = 0xFFFFFFFF
        assert link.pause_us == botlink.link.LONGEST_PAUSE_US


def test_wait_cycle_after_close_is_not_connected(botsim):
    link = botlink.Link("Python", "4711", "127.0.0.1", botsim.port)
    link.close()
    with pytest.raises(BotError) as error:
        link.wait_cycle(timeout=10)
    assert error.value.code is ResultCode.NOT_CONNECTED
    assert error.value.link_end is None  # closed by the caller


@pytest.mark.parametrize(
    "read",
    [
        pytest.param(lambda link: link.bot(0).x, id="x"),
        pytest.param(lambda link: link.bot(0).y, id="y"),
        pytest.param(lambda link: link.bot(0).angle, id="angle"),
        pytest.param(lambda link: link.bot(0).sensors, id="sensors"),
        pytest.param(lambda link: link.bot(0).sensor(1), id="sensor"),
        pytest.param(lambda link: link.bot(0).drive(1, 1), id="drive"),
        pytest.param(lambda link: link.bot(0).kick(), id="kick"),
        pytest.param(lambda link: link.ball, id="ball"),
        pytest.param(lambda link: link.frame(), id="frame"),
        pytest.param(lambda link: link.wait_frame(1), id="wait_frame"),
    ],
)
def test_every_read_after_close_raises_instead_of_answering_from_the_last_reply(botsim, read):
    link = botlink.Link("Python", "4711", "127.0.0.1", botsim.port)
    link.start_video()
    link.close()
    with pytest.raises(BotError) as error:
        read(link)
    assert error.value.code is ResultCode.NOT_CONNECTED
    assert "after the Link was closed" in str(error.value)
    assert link.info.end_code is ResultCode.SUCCESS  # info stays readable


# ---- bad arguments ----


@pytest.mark.parametrize(
    "call, error, message",
    [
        pytest.param(lambda link: link.bot(8), ValueError, "bot index 8 is out of range: it must be 0 to 7", id="bot8"),
        pytest.param(lambda link: link.bot(-1), ValueError, "bot index -1 is out of range", id="botMinus1"),
        pytest.param(lambda link: link.bot("0"), TypeError, "bot index must be an int, not str", id="botText"),
        pytest.param(lambda link: link.bot(True), TypeError, "bot index must be an int, not bool", id="botBool"),
        pytest.param(lambda link: link.bot(0).sensor(3), ValueError, "sensor index 3 is out of range", id="sensor3"),
        pytest.param(lambda link: link.bot(0).drive(8, 0), ValueError, "speed_a 8 is out of range", id="speed8"),
        pytest.param(lambda link: link.bot(0).drive(0, -8), ValueError, "speed_b -8 is out of range", id="speedMinus8"),
        pytest.param(lambda link: link.bot(0).drive(1.5, 0), TypeError, "speed_a must be an int", id="speedFloat"),
        pytest.param(lambda link: link.wait_cycle(-1), ValueError, "timeout must be a finite number", id="timeoutNegative"),
        pytest.param(lambda link: link.wait_cycle(math.nan), ValueError, "timeout must be a finite", id="timeoutNan"),
        pytest.param(lambda link: link.wait_cycle(None), TypeError, "timeout must be a number", id="timeoutNone"),
        pytest.param(lambda link: link.on_cycle(5), TypeError, "must be callable or None", id="hookNotCallable"),
    ],
)
def test_bad_arguments_raise_clear_errors(link, call, error, message):
    with pytest.raises(error, match=message):
        call(link)
    assert link.info.connected


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        pytest.param((None, "1", "127.0.0.1", 3000), TypeError, "team must be a str, not NoneType", id="teamNone"),
        pytest.param(("T", None, "127.0.0.1", 3000), TypeError, "student must be a str, not NoneType", id="studentNone"),
        pytest.param(("T", "1", None, 3000), TypeError, "host must be a str, not NoneType", id="hostNone"),
        pytest.param(("T", "1", "127.0.0.1", "3000"), TypeError, "port must be an int, not str", id="portText"),
        pytest.param(("T", "1", "127.0.0.1", 70000), ValueError, "port 70000 is out of range", id="port70000"),
        pytest.param(("T", "1", "127.0.0.1", 0), ValueError, "port 0 is out of range", id="port0"),
        pytest.param(("T\0x", "1", "127.0.0.1", 3000), ValueError, "team must not contain a NUL", id="teamNul"),
    ],
)
def test_bad_connect_arguments_raise_before_connecting(arguments, error, message):
    with pytest.raises(error, match=message):
        botlink.Link(*arguments)
