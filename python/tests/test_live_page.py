"""botsim's live page in a real headless chromium: it loads cleanly, draws
what the game does, lists the clients, lets only the teacher control the
game, and shows a team's name as text, never as markup."""

from __future__ import annotations

import json
import math

import pytest

from browser import browser  # noqa: F401  (the fixture)
from conftest import RawClient, wait_until
from live_page import live_page  # noqa: F401  (the fixture)

HOSTILE_TEAM = "<img src=x onerror=alert(1)>"

# How long a page may take to show what it is waited for: long, as the
# browser shares a loaded machine with the whole suite.
PAGE_WAIT_S = 20


def open_page(browser, live_page, with_token=False):
    browser.driver.get("about:blank")  # another token is another page, not a jump within it
    browser.driver.get(live_page.url + (f"#token={live_page.token}" if with_token else ""))
    wait_until(lambda: updates(browser) >= 3, 10, "the page's first updates")


def updates(browser) -> int:
    return browser.driver.execute_script("return window.livePage ? window.livePage.updates : 0")


def drawn(browser):
    return browser.driver.execute_script("return window.livePage.drawn")


def canvas_pixel(browser, x, y):
    return browser.driver.execute_script(
        "const c = document.getElementById('arena');"
        "return Array.from(c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data).slice(0, 3);",
        round(x), round(y))


def expected_on_canvas(browser, x_mm, y_mm):
    arena = browser.driver.execute_script("return window.livePage.arena")
    scale = browser.driver.execute_script("return document.getElementById('arena').width") / arena["width"]
    return x_mm * scale, (arena["height"] - y_mm) * scale


def table_texts(browser, table):
    return browser.driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr'))"
        ".map((row) => Array.from(row.cells).map((cell) => cell.textContent));", f"#{table}")


def post_from_page(browser, body, token=None):
    """A control request made by the page's own JavaScript: its status and answer."""
    return browser.driver.execute_async_script(
        "const [body, token, done] = arguments;"
        "const headers = {'Content-Type': 'application/json'};"
        "if (token !== null) headers['X-Token'] = token;"
        "fetch('/control', {method: 'POST', headers, body: JSON.stringify(body)})"
        ".then(async (r) => done([r.status, await r.json()])).catch((e) => done([0, String(e)]));",
        body, token)


def test_the_page_loads_without_console_errors_and_draws_the_arena(browser, live_page):
    open_page(browser, live_page)
    assert browser.console_errors() == []
    assert len(drawn(browser)["bots"]) == 8
    assert browser.driver.find_element("id", "world-time").text.startswith("world time ")
    assert not browser.driver.find_element("id", "paused").is_displayed()
    # The floor and the track in their colours, where the default arena has them.
    assert canvas_pixel(browser, 5, 5) == [0x1E, 0x00, 0x3C]
    assert canvas_pixel(browser, *expected_on_canvas(browser, 1000, 400)) == [0, 200, 0]
    assert len(table_texts(browser, "bots")) == 8


def test_a_bot_moved_through_the_control_channel_moves_on_the_canvas(browser, live_page):
    open_page(browser, live_page)
    live_page.control.pause()
    live_page.control.place_bot(0, 2500, 1500, angle=math.pi / 2)
    x, y = expected_on_canvas(browser, 2500, 1500)

    def drawn_there():
        bot = drawn(browser)["bots"][0]
        return abs(bot["x"] - x) < 0.5 and abs(bot["y"] - y) < 0.5

    wait_until(drawn_there, PAGE_WAIT_S, "bot 0 drawn where it was placed")
    # In bot 0's colour a little off its centre (its number sits there).
    wait_until(lambda: canvas_pixel(browser, x - 12, y + 6) == [0xFF, 0xC8, 0x00], PAGE_WAIT_S, "bot 0's colour on the canvas")
    rows = table_texts(browser, "bots")
    assert rows[0][2:5] == ["2500", "1500", "90"]
    assert browser.driver.find_element("id", "paused").is_displayed()


def test_the_client_table_shows_a_team_that_connected(browser, live_page):
    client = RawClient(live_page.botsim.port, team=b"Blue Team")
    try:
        client.exchange(request=1 + 2)  # bot 2
        client.exchange(request=17)  # video
        for _ in range(20):
            client.exchange()
        open_page(browser, live_page)

        def blue_team_row():
            return [row for row in table_texts(browser, "clients") if row[1] == "Blue Team"]

        wait_until(blue_team_row, PAGE_WAIT_S, "a row for Blue Team")
        assert live_page.control.state()["holders"][2] == 1
        row = blue_team_row()[0]
        assert row[2] == "2" and int(row[3]) >= 22 and row[4].endswith(" ms") and row[5] == "on"
        assert table_texts(browser, "bots")[2][1] == "Blue Team"
    finally:
        client.close()


def test_the_controls_fail_without_the_token_and_work_with_it(browser, live_page):
    open_page(browser, live_page)
    assert not browser.driver.find_element("id", "controls").is_displayed()
    for token in (None, "0" * 32):
        status, answer = post_from_page(browser, {"cmd": "pause"}, token)
        assert status == 403 and answer["ok"] is False
    assert live_page.control.state()["paused"] is False
    refused = browser.console_errors()  # the browser tells of each 403, and of nothing else
    assert len(refused) == 2 and all("/control" in line and "403" in line for line in refused), refused

    open_page(browser, live_page, with_token=True)
    driver = browser.driver
    driver.find_element("id", "pause").click()
    wait_until(lambda: live_page.control.state()["paused"], PAGE_WAIT_S, "the game paused by the page's button")
    wait_until(lambda: driver.find_element("id", "paused").is_displayed(), PAGE_WAIT_S, "the PAUSED sign")
    steps = live_page.control.state()["steps"]
    driver.find_element("id", "step").click()
    wait_until(lambda: live_page.control.state()["steps"] == steps + 1, PAGE_WAIT_S, "one step by the page's button")

    # Bot 3 dragged to the middle of the arena.
    start = drawn(browser)["bots"][3]
    x, y = expected_on_canvas(browser, 1500, 1000)
    canvas = driver.find_element("id", "arena")
    from selenium.webdriver.common.action_chains import ActionChains
    size = canvas.size
    to_element = lambda px, py: (px - size["width"] / 2, py - size["height"] / 2)  # noqa: E731
    ActionChains(driver).move_to_element_with_offset(canvas, *to_element(start["x"], start["y"])).click_and_hold() \
        .move_to_element_with_offset(canvas, *to_element(x, y)).release().perform()

    def bot_3_in_the_middle():
        bot = live_page.control.state()["bots"][3]
        return abs(bot["x"] - 1500) < 10 and abs(bot["y"] - 1000) < 10

    wait_until(bot_3_in_the_middle, PAGE_WAIT_S, "bot 3 placed where it was dropped")
    driver.find_element("id", "reset").click()
    wait_until(lambda: not bot_3_in_the_middle(), PAGE_WAIT_S, "bot 3 back at its start after the reset")
    driver.find_element("id", "resume").click()
    wait_until(lambda: not live_page.control.state()["paused"], PAGE_WAIT_S, "the game resumed by the page's button")
    assert browser.console_errors() == refused


def test_a_team_name_with_markup_shows_as_text(browser, live_page):
    client = RawClient(live_page.botsim.port, team=HOSTILE_TEAM.encode())
    try:
        client.exchange(request=1 + 1)  # bot 1
        open_page(browser, live_page)
        wait_until(lambda: any(row[1] == HOSTILE_TEAM for row in table_texts(browser, "clients")), 5,
                   "the hostile team's row")
        wait_until(lambda: any(row[1] == HOSTILE_TEAM for row in table_texts(browser, "bots")), 5,
                   "the hostile team as a bot's holder")
        driver = browser.driver
        assert driver.find_elements("tag name", "img") == []
        from selenium.common.exceptions import NoAlertPresentException
        with pytest.raises(NoAlertPresentException):
            driver.switch_to.alert.text
        assert browser.console_errors() == []
    finally:
        client.close()


def test_a_screenshot_of_the_page_with_a_class_playing(browser, live_page):
    clients = [RawClient(live_page.botsim.port, team=team) for team in (b"Red Rovers", b"Line Followers", b"Team 3")]
    try:
        for bot, client in enumerate(clients):
            client.exchange(request=1 + bot)
            for _ in range(10):
                client.exchange()
        live_page.control.place_bot(0, 900, 420, angle=0.1)
        live_page.control.place_bot(1, 1900, 900, angle=1.2)
        live_page.control.place_ball(1500, 1200)
        open_page(browser, live_page, with_token=True)
        wait_until(lambda: len(table_texts(browser, "clients")) == 3, PAGE_WAIT_S, "the three clients in the table")
        live_page.control.pause()
        wait_until(lambda: browser.driver.find_element("id", "paused").is_displayed(), PAGE_WAIT_S, "the PAUSED sign")
        path = browser.screenshot("live-page")
        assert path.stat().st_size > 10000
        assert json.loads(json.dumps(drawn(browser)))["ball"] is not None
    finally:
        for client in clients:
            client.close()
