"""The cycle hook from Python: once per cycle on the exchange thread, safe
when it raises, and gone before the link closes."""

from __future__ import annotations

import gc
import threading
import time
import weakref

import pytest

import botlink
from botlink import BotError, ResultCode
from conftest import wait_until


def test_the_hook_runs_once_per_cycle_on_the_exchange_thread(link):
    calls = []

    def hook():
        calls.append((threading.get_ident(), link.info.replies))
        return len(calls) < 30

    link.on_cycle(hook)
    assert wait_until(lambda: len(calls) == 30, 10, "30 calls of the hook")
    time.sleep(0.05)
    assert len(calls) == 30  # returning False removed it
    threads = {thread for thread, _ in calls}
    assert threads != {threading.get_ident()} and len(threads) == 1
    replies = [count for _, count in calls]
    assert replies == list(range(replies[0], replies[0] + 30))


def test_a_hook_that_raises_is_reported_and_removed_and_the_link_goes_on(link, capsys):
    calls = []

    def hook():
        calls.append(1)
        if len(calls) == 3:
            raise ValueError("boom in the hook")

    link.on_cycle(hook)
    assert wait_until(lambda: link.hook_error is not None, 10, "the hook's error")
    time.sleep(0.05)
    assert len(calls) == 3
    assert isinstance(link.hook_error, ValueError)
    err = capsys.readouterr().err
    assert "botlink: the cycle hook raised an exception and was removed" in err
    assert "ValueError: boom in the hook" in err

    # The link and the process carry on, and a new hook runs.
    assert link.info.connected
    link.wait_cycle()
    again = []
    link.on_cycle(lambda: again.append(1))
    assert wait_until(lambda: len(again) >= 3, 10, "three calls of the new hook")
    link.on_cycle(None)


def test_calls_that_wait_for_the_exchange_thread_are_refused_in_the_hook(link, botsim):
    codes = {}

    def hook():
        for name, call in [
            ("request", lambda: link.bot(0).request()),
            ("release", lambda: link.bot(0).release()),
            ("start_video", link.start_video),
            ("wait_cycle", link.wait_cycle),
            ("on_cycle", lambda: link.on_cycle(None)),
            ("Link", lambda: botlink.Link("Python", "2", "127.0.0.1", botsim.port)),
        ]:
            try:
                call()
                codes[name] = ResultCode.SUCCESS
            except BotError as error:
                codes[name] = error.code
        return False

    link.on_cycle(hook)
    assert wait_until(lambda: len(codes) == 6, 10, "six codes")
    assert codes == dict.fromkeys(codes, ResultCode.ON_EXCHANGE_THREAD)
    assert link.hook_error is None
    assert not link.closed and link.info.connected


def test_a_hook_may_close_the_link(link, botsim):
    calls = []

    def hook():
        calls.append(1)
        link.close()

    link.on_cycle(hook)
    assert wait_until(lambda: not link.info.connected, 10, "the link to end")
    assert link.closed and link.hook_error is None
    assert botsim.wait_for_line(r"client \d+ out")
    assert len(calls) == 1
    with pytest.raises(BotError) as closed:
        link.wait_cycle()
    assert closed.value.code is ResultCode.NOT_CONNECTED


def test_close_removes_the_hook_first_and_a_later_link_never_calls_it(start_botsim):
    server = start_botsim()
    calls = []
    connected_in_hook = []
    link = botlink.Link("Python", "1", "127.0.0.1", server.port)

    def hook():
        calls.append(1)
        connected_in_hook.append(link.info.connected)

    link.on_cycle(hook)
    assert wait_until(lambda: len(calls) >= 5, 10, "five calls of the hook")
    link.close()
    count = len(calls)
    assert all(connected_in_hook)
    with pytest.raises(BotError) as closed:
        link.on_cycle(hook)
    assert closed.value.code is ResultCode.NOT_CONNECTED

    with botlink.Link("Python", "2", "127.0.0.1", server.port) as later:
        for _ in range(5):
            later.wait_cycle()
    assert len(calls) == count


def test_a_hook_drives_in_lock_step_with_the_replies(start_botsim):
    # Under --lockstep the world steps once per exchange: a hook that drives
    # straight on at every cycle sees the bot 2 mm further at every reply.
    server = start_botsim("--lockstep")
    positions = []
    with botlink.Link("Python", "1", "127.0.0.1", server.port) as link:
        bot = link.bot(0)
        bot.request()

        def hook():
            positions.append((bot.x, bot.y))
            bot.drive(1, 1)
            return len(positions) < 40

        link.on_cycle(hook)
        assert wait_until(lambda: len(positions) == 40, 10, "40 positions")
    (x0, y0), (x1, y1) = positions[5], positions[35]
    assert ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5 == pytest.approx(30 * 2, abs=1.5)


class CountingHook:
    """A cycle hook that counts its calls and, when told, ends its own run."""

    def __init__(self, link: botlink.Link, ending: str) -> None:
        self.link = link
        self.ending = ending
        self.calls = 0

    def __call__(self):
        self.calls += 1
        if self.ending == "returnsFalse":
            return False
        if self.ending == "closesTheLink":
            self.link.close()
        return None


def collected(reference: weakref.ref) -> bool:
    gc.collect()
    return reference() is None


# How the hook's run ends, from outside or from the hook itself.
ENDINGS = {
    "close": lambda link: link.close(),
    "removed": lambda link: link.on_cycle(None),
    "returnsFalse": lambda link: None,
    "closesTheLink": lambda link: None,
}


@pytest.mark.parametrize("ending", list(ENDINGS))
def test_a_hook_whose_run_ended_is_not_kept_alive(botsim, ending):
    link = botlink.Link("Python", "4711", "127.0.0.1", botsim.port)
    try:
        hook = CountingHook(link, ending)
        link.on_cycle(hook)
        assert wait_until(lambda: hook.calls >= 1, 10, "the hook's first call")
        ENDINGS[ending](link)
        gone = weakref.ref(hook)
        del hook
        assert wait_until(lambda: collected(gone), 10, "nothing to hold the hook any more")
    finally:
        link.close()
