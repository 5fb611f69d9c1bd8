"""A real headless browser for the tests of botsim's page and of the run
report: Debian's chromium driven through chromium-driver with Selenium.
The browser's console is read after each test, and a page's screenshot can
be kept beside the results (BOT_SCREENSHOTS names the folder; run_tests.sh
sets it to the build folder's browser-screenshots)."""

from __future__ import annotations

import os
import shutil
from pathlib import Path
from typing import Iterator, List

import pytest

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def _missing() -> str:
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return f"{path} is missing (Debian's chromium and chromium-driver; ./run test installs them)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "Selenium is missing (Debian's python3-selenium; ./run test installs it)"
    return ""


class Browser:
    """One headless chromium, with what its console said."""

    def __init__(self) -> None:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,900", "--no-first-run", "--disable-extensions"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)
        self.driver.set_script_timeout(30)
        self._console: List[dict] = []

    def console(self) -> List[dict]:
        """Every console entry since the browser started (Selenium hands each one out once)."""
        self._console += self.driver.get_log("browser")
        return self._console

    def console_errors(self) -> List[str]:
        return [entry["message"] for entry in self.console() if entry.get("level") == "SEVERE"]

    def screenshot(self, name: str) -> Path:
        """Saves the page as NAME.png in the screenshot folder and returns its path."""
        folder = Path(os.environ.get("BOT_SCREENSHOTS") or Path.cwd() / "browser-screenshots")
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{name}.png"
        if not self.driver.save_screenshot(str(path)):
            pytest.fail(f"the browser could not save a screenshot to {path}")
        return path

    def quit(self) -> None:
        self.driver.quit()


@pytest.fixture
def browser() -> Iterator[Browser]:
    missing = _missing()
    if missing:
        pytest.fail(missing)
    started = Browser()
    try:
        yield started
    finally:
        started.quit()


def keep_screenshot(source: Path, destination: Path) -> None:
    """Copies a screenshot into the source tree (the READMEs show them)."""
    destination.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, destination)
