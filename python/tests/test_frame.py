"""Camera frames from botsim's video stream: size, channel order, layout."""

from __future__ import annotations

import collections
import contextlib
import signal
import sys
import time

import pytest

import botlink

FLOOR = (30, 0, 60)
TRACK = (0, 200, 0)
RED_MARK = (255, 0, 0)


def first_frame(link: botlink.Link) -> botlink.Frame:
    link.start_video()
    deadline = time.monotonic() + 10
    while (frame := link.frame()) is None:
        assert time.monotonic() < deadline, "no frame within 10 s"
        link.wait_cycle()
    return frame


def pixel_of(frame: botlink.Frame, x_mm: int, y_mm: int):
    """The pixel that shows arena point (x_mm, y_mm): 3000 x 2000 mm, north up."""
    return int(x_mm * frame.width / 3000), int((2000 - y_mm) * frame.height / 2000)


def test_no_frame_before_the_video_starts_not_even_an_earlier_links(botsim):
    with botlink.Link("Python", "1", "127.0.0.1", botsim.port) as earlier:
        first_frame(earlier)
    with botlink.Link("Python", "2", "127.0.0.1", botsim.port) as link:
        assert link.frame() is None
        assert first_frame(link).number > 0


def test_a_frame_shows_the_arena_from_above_in_bgr_rows_top_first(link):
    frame = first_frame(link)
    assert (frame.width, frame.height) == (360, 240)
    assert len(frame.bgr) == 360 * 240 * 3
    assert frame.number >= 1
    assert repr(frame) == f"Frame(width=360, height=240, number={frame.number})"

    colours = collections.Counter(frame.pixel(x, y) for y in range(frame.height) for x in range(frame.width))
    assert colours.most_common(1)[0][0] == FLOOR
    assert colours[TRACK] > 100 and colours[RED_MARK] > 10

    # Bytes blue, green, red; rgb() turns them round.
    x, y = next((x, y) for y in range(frame.height) for x in range(frame.width) if frame.pixel(x, y) == FLOOR)
    start = (y * frame.width + x) * 3
    assert tuple(frame.bgr[start : start + 3]) == (60, 0, 30)
    assert tuple(frame.rgb()[start : start + 3]) == FLOOR
    assert frame.ppm().startswith(b"P6\n360 240\n255\n") and frame.ppm().endswith(frame.rgb())

    # North at the top: bot 1 waits by the north wall, so it shows in the
    # upper rows, and the same column's mirror row below is bare floor.
    bot = link.bot(1)
    assert bot.y > 1500
    column, row = pixel_of(frame, bot.x, bot.y)
    assert frame.pixel(column, row) not in (FLOOR, TRACK, RED_MARK)
    assert frame.pixel(column, frame.height - 1 - row) == FLOOR

    with pytest.raises(IndexError):
        frame.pixel(360, 0)


def test_a_newer_frame_has_a_higher_number(link):
    first = first_frame(link)
    deadline = time.monotonic() + 10
    while (later := link.frame()).number == first.number:
        assert time.monotonic() < deadline
        link.wait_cycle()
    assert later.number > first.number


def test_wait_frame_returns_each_new_frame_once(link):
    with pytest.raises(botlink.BotError) as no_video:
        link.wait_frame(1)
    assert no_video.value.code is botlink.ResultCode.NO_VIDEO_FRAME
    link.start_video()
    first = link.wait_frame(10)
    second = link.wait_frame(10)
    assert second.number > first.number
    assert (first.width, first.height) == (second.width, second.height)


def test_wait_frame_times_out_when_no_new_frame_comes(link, botsim):
    link.start_video()
    link.wait_frame(10)
    botsim.signal(signal.SIGSTOP)
    try:
        time.sleep(0.05)  # what was on its way arrives
        with contextlib.suppress(botlink.BotTimeoutError):
            link.wait_frame(0)
        with pytest.raises(botlink.BotTimeoutError) as timed_out:
            link.wait_frame(0.1)
        assert timed_out.value.code is botlink.ResultCode.WAIT_TIMED_OUT
    finally:
        botsim.signal(signal.SIGCONT)


def test_array_is_a_numpy_view_of_the_frame(link):
    numpy = pytest.importorskip("numpy")
    frame = first_frame(link)
    array = frame.array()
    assert array.shape == (240, 360, 3) and array.dtype == numpy.uint8
    assert tuple(array[100, 50]) == tuple(reversed(frame.pixel(50, 100)))
    frame.bgr[0] = 7
    assert array[0, 0, 0] == 7  # the same memory: nothing was copied


def test_image_is_a_pillow_picture(link):
    pytest.importorskip("PIL")
    frame = first_frame(link)
    image = frame.image()
    assert image.size == (360, 240) and image.mode == "RGB"
    assert image.getpixel((50, 100)) == tuple(frame.pixel(50, 100))


def test_array_without_numpy_says_what_it_needs(link, monkeypatch):
    frame = first_frame(link)
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError, match=r"Frame.array\(\) needs numpy"):
        frame.array()
