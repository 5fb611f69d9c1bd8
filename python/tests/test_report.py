"""botlink-dump --report in a real headless chromium: the report of a
recorded track run draws the bot's path over the track and shows the bot
where it ended; a recording without video and a damaged one say so on the
page; texts from the recording (team name, student number) stay text; the
page loads with no console errors, fetches nothing and may fetch nothing."""

from __future__ import annotations

import csv
import importlib
import io
import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import botlink
import botlink._native
from browser import browser, keep_screenshot  # noqa: F401  (the fixture)
from conftest import PYTHON_DIR, REPO_DIR, Botsim, wait_until

sys.path.insert(0, str(PYTHON_DIR / "examples"))
follow_track = importlib.import_module("follow_track")

# Both come from the recording and must show as the text they are.
TEAM = "<img src=x onerror=alert(1)>"
STUDENT = "</script><b>7</b>"
SCENARIOS = REPO_DIR / "sim" / "scenarios"
DEFAULT_TRACK_END = (2800, 1600)  # the end of the red mark of botsim's default arena
SCREENSHOT = REPO_DIR / "tools" / "dump" / "docs" / "report.png"


def dump_path() -> str:
    path = os.environ.get("BOTLINK_DUMP")
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"BOTLINK_DUMP must name botlink-dump (it is {path!r}); python/run_tests.sh BUILD_DIR sets it")
    return str(Path(path).resolve())


def record_track_run(path: Path, video: bool, scenario: Optional[Path] = None) -> None:
    """Bot 0 follows the track in step mode against botsim in lock-step,
    recorded from the first cycle to the stop on the red mark, with no pause
    between cycles."""
    botsim = Botsim("--lockstep", *(["--scenario", str(scenario)] if scenario else []))
    native = botlink._native.library()
    try:
        assert native.BotRecordStart(str(path).encode()) == 0
        with botlink.Link(TEAM, STUDENT, "127.0.0.1", botsim.port, step_mode=True, pause_us=0) as link:
            if video:
                link.start_video()
            follow_track.follow_in_steps(link)
    finally:
        native.BotRecordStop()
        botsim.stop()


@dataclass
class Report:
    recording: Path
    page: Path
    result: subprocess.CompletedProcess


def make_report(recording: Path, *options: str) -> Report:
    page = recording.with_suffix(".html")
    result = subprocess.run([dump_path(), "--report", str(page), *options, str(recording)],
                            capture_output=True, text=True, timeout=120)
    return Report(recording, page, result)


@pytest.fixture(scope="module")
def recordings(tmp_path_factory) -> dict:
    folder = tmp_path_factory.mktemp("recordings")
    made = {"plain": folder / "plain.pcapng", "video": folder / "video.pcapng", "u_turn": folder / "u_turn.pcapng"}
    record_track_run(made["plain"], video=False)
    record_track_run(made["video"], video=True)
    record_track_run(made["u_turn"], video=True, scenario=SCENARIOS / "u_turn.json")
    return made


def open_report(browser, report: Report) -> None:  # noqa: F811
    browser.driver.get(report.page.as_uri())
    assert browser.driver.execute_script("return typeof window.report") == "object", browser.console_errors()


def csv_rows(recording: Path) -> list:
    """The recording's cycles as botlink-dump's CSV has them."""
    text = subprocess.run([dump_path(), "--csv", str(recording)], capture_output=True, text=True, timeout=60,
                          check=True).stdout
    return list(csv.DictReader(io.StringIO(text)))


def end_position(recording: Path) -> tuple:
    """Bot 0 at the last cycle."""
    last = csv_rows(recording)[-1]
    return int(last["bot0_x"]), int(last["bot0_y"])


def page_data(browser) -> dict:  # noqa: F811
    return json.loads(browser.driver.find_element(By.ID, "run").get_attribute("textContent"))


def track_end(data: dict) -> tuple:
    points = data["arena"]["track"][-1]["points"]
    return points[-2], points[-1]


def notes(browser) -> str:  # noqa: F811
    return browser.driver.find_element(By.ID, "notes").text


# Counts the points of the track's centre line (before the red mark and away
# from the bot's start and end) that have a pixel of the path's colours
# within a given number of pixels on the arena canvas: neither floor nor track.
PATH_ALONG_TRACK = """
const [points, skip, window_] = arguments;
const canvas = document.getElementById("arena");
const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
const run = JSON.parse(document.getElementById("run").textContent);
const hex = (text) => [1, 3, 5].map((i) => parseInt(text.substr(i, 2), 16));
const plain = [hex(run.arena.floor), hex(run.arena.track[0].colour)];
const isPath = (x, y) => {
  const at = (y * canvas.width + x) * 4;
  return plain.every((c) => Math.abs(pixels[at] - c[0]) + Math.abs(pixels[at + 1] - c[1]) + Math.abs(pixels[at + 2] - c[2]) > 90);
};
let hits = 0, tried = 0;
for (const [x, y] of points) {
  if (skip.some(([sx, sy]) => Math.hypot(sx - x, sy - y) < 250)) continue;
  const [px, py] = window.report.toCanvas(x, y);
  ++tried;
  let found = false;
  for (let dy = -window_; dy <= window_ && !found; ++dy)
    for (let dx = -window_; dx <= window_ && !found; ++dx) found = isPath(Math.round(px) + dx, Math.round(py) + dy);
  if (found) ++hits;
}
return [hits, tried];
"""


@pytest.mark.parametrize("name, scenario", [("video", None), ("u_turn", "u_turn.json")])
def test_the_path_drawn_follows_the_track_and_the_last_cycle_shows_the_bot_where_it_ended(
        browser, recordings, name, scenario):  # noqa: F811
    options = ["--scenario", str(SCENARIOS / scenario)] if scenario else []
    report = make_report(recordings[name], *options)
    assert report.result.returncode == 0, report.result.stderr
    open_report(browser, report)
    data = page_data(browser)
    assert data["dropped"] == 0, "a run with no pause between cycles is recorded whole"
    green = [stretch for stretch in data["arena"]["track"] if stretch["colour"] == "#00c800"]
    points = [(s["points"][i], s["points"][i + 1]) for s in green for i in range(0, len(s["points"]), 2)]
    assert len(points) > 50
    assert (track_end(data) == DEFAULT_TRACK_END) == (scenario is None)
    bot = data["bots"][0]
    # What is drawn at the first cycle beside the path: the bots and the ball.
    ends = [(bot["x"][0], bot["y"][0]), (bot["x"][-1], bot["y"][-1]), (data["rows"]["ballX"][0], data["rows"]["ballY"][0])]
    ends += [tuple(other["moves"][0][1:3]) for other in data["others"]]

    # Within the track's width of its centre line, where a follower keeps it.
    half_width = browser.driver.execute_script(
        "const [a] = window.report.toCanvas(0, 0), [b] = window.report.toCanvas(arguments[0], 0); return Math.floor(b - a);",
        data["arena"]["trackWidth"] / 2)
    hits, tried = browser.driver.execute_script(PATH_ALONG_TRACK, points, ends, half_width)
    assert tried > 40 and hits >= 0.95 * tried, f"the path passes near {hits} of {tried} points of the track"
    # And nowhere far from the track: on a grid of the floor at least 300 mm
    # from its centre line (and from the bot and the ball) no pixel is the path's.
    arena = data["arena"]
    far = [(x, y) for x in range(50, int(arena["width"]), 100) for y in range(50, int(arena["height"]), 100)
           if min((x - px) ** 2 + (y - py) ** 2 for px, py in points) > 300 ** 2]
    hits_far, tried_far = browser.driver.execute_script(PATH_ALONG_TRACK, far, ends, 2)
    assert tried_far > 100 and hits_far == 0, f"the path shows at {hits_far} of {tried_far} points far from the track"

    browser.driver.find_element(By.ID, "slider").send_keys(Keys.END)
    shown = browser.driver.execute_script("return window.report.shown")
    rows = browser.driver.execute_script("return window.report.rows")
    assert shown["row"] == rows - 1
    end = end_position(report.recording)
    assert (shown["bots"][0]["x"], shown["bots"][0]["y"]) == end
    # The bot is drawn there: the white of its body at its centre.
    pixel = browser.driver.execute_script(
        "const [x, y] = window.report.toCanvas(arguments[0], arguments[1]);"
        "return Array.from(document.getElementById('arena').getContext('2d')"
        ".getImageData(Math.round(x), Math.round(y), 1, 1).data);", *end)
    assert pixel[:3] == [255, 255, 255]
    assert f"({end[0]}, {end[1]})" in browser.driver.find_element(By.ID, "at").text
    # The video frame of that moment, decoded from the recording.
    frame = browser.driver.find_element(By.ID, "frame")
    assert frame.get_attribute("src").startswith("data:image/png;base64,")
    assert browser.driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth", frame) > 0
    # Of that moment: the last frame kept before it (one frame in `stride` kept, a frame every 4 steps).
    frame_cycle = int(re.search(r"video frame of cycle (\d+)", browser.driver.find_element(By.ID, "frameNote").text)[1])
    last_cycle = data["rows"]["cycle"][-1]
    assert 0 <= last_cycle - frame_cycle <= 4 * data["video"]["stride"] + 4, (frame_cycle, last_cycle)
    assert browser.console_errors() == []
    if scenario is None:
        browser.driver.set_window_size(1400, 1500)
        shot = browser.screenshot("report")
        if os.environ.get("BOT_UPDATE_SCREENSHOTS"):
            keep_screenshot(shot, SCREENSHOT)


def test_texts_from_the_recording_show_as_text(browser, recordings):  # noqa: F811
    report = make_report(recordings["plain"])
    open_report(browser, report)
    who = browser.driver.find_element(By.ID, "who").text
    assert TEAM in who and STUDENT in who
    # No markup came of them: the one image is the video frame's, and the
    # page's two scripts are its own.
    assert [image.get_attribute("id") for image in browser.driver.find_elements(By.TAG_NAME, "img")] == ["frame"]
    assert len(browser.driver.find_elements(By.TAG_NAME, "script")) == 2
    assert browser.driver.find_elements(By.TAG_NAME, "b") == []
    assert TEAM in browser.driver.title
    assert browser.console_errors() == []


def test_a_recording_without_video_gives_a_report_that_says_so(browser, recordings):  # noqa: F811
    report = make_report(recordings["plain"])
    assert report.result.returncode == 0, report.result.stderr
    assert "the recording holds no video" in report.result.stderr
    open_report(browser, report)
    assert "This recording holds no video." in notes(browser)
    assert "damaged" not in notes(browser)
    assert browser.driver.find_element(By.ID, "frameNote").text == "no video in this recording"
    assert page_data(browser)["video"] is None
    assert browser.console_errors() == []


@pytest.mark.parametrize("cut, says", [("truncated", "the file ends inside a block (truncated)"),
                                       ("bad block", "a block claims 7 bytes")])
def test_a_damaged_recording_gives_a_report_up_to_the_damage_that_says_so(
        browser, recordings, tmp_path, cut, says):  # noqa: F811
    whole = recordings["video"].read_bytes()
    damaged = bytearray(whole[: len(whole) // 2 + 5])
    if cut == "bad block":
        damaged = bytearray(whole)
        # The first block after the middle claims a length no block has.
        at = 0
        while at < len(whole) // 2:
            at += int.from_bytes(whole[at + 4: at + 8], "little")
        damaged[at + 4: at + 8] = (7).to_bytes(4, "little")
    recording = tmp_path / "damaged.pcapng"
    recording.write_bytes(bytes(damaged))
    report = make_report(recording)
    assert report.result.returncode == 1
    assert "damaged at byte" in report.result.stderr and says in report.result.stderr, report.result.stderr
    open_report(browser, report)
    assert "This recording is damaged (damaged at byte" in notes(browser) and says in notes(browser)
    assert 0 < page_data(browser)["cycles"] < len(csv_rows(recordings["video"]))
    assert browser.console_errors() == []


def test_the_readme_recipe_writes_a_report_that_loads(browser, recordings, tmp_path):  # noqa: F811
    page = tmp_path / "run.html"
    script = subprocess.run([sys.executable, str(REPO_DIR / "tests" / "recipes" / "recipe.py"), str(REPO_DIR / "README.md"),
                             "report", f"build/tools/botlink-dump={dump_path()}", f"rec.pcapng={recordings['video']}",
                             f"run.html={page}"], capture_output=True, text=True, check=True).stdout
    result = subprocess.run(["bash", "-e", "-c", script], cwd=REPO_DIR, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    browser.driver.get(page.as_uri())
    assert browser.driver.execute_script("return window.report.rows") > 1000
    # The second command's arena is the U-turn's, whose track does not end where the default's does.
    assert track_end(page_data(browser)) != DEFAULT_TRACK_END
    assert browser.console_errors() == []


def test_the_page_fetches_nothing_and_its_policy_refuses_any_fetch(browser, recordings):  # noqa: F811
    report = make_report(recordings["video"])
    open_report(browser, report)
    assert browser.console_errors() == []
    assert browser.driver.execute_script("return performance.getEntriesByType('resource').length") == 0
    # An image from elsewhere (here loopback), as injected markup would ask for, is refused.
    browser.driver.execute_script(
        "const image = new Image(); image.src = 'http://127.0.0.1:9/x.png'; document.body.appendChild(image);")
    def refused() -> bool:
        return any("Content Security Policy" in e and "127.0.0.1:9" in e for e in browser.console_errors())

    wait_until(refused, 5, "the policy to refuse the image from elsewhere")
