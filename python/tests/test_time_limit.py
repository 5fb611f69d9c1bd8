"""The Python stage's time limit: a test held up in a call into the library
fails by its name at the limit, with where it was held, and the tests after
it still run."""

from __future__ import annotations

import os
import re
import signal
import subprocess

import pytest

from conftest import PYTHON_DIR, build_dir

# The limit the run below is given; the held test waits for good otherwise.
LIMIT_S = 2
# The whole run: starting, collecting, the limit, a new worker, the test after.
RUN_LIMIT_S = 50

HELD = r'''
import os
import threading

import botlink


def test_inner_held_for_good():
    link = botlink.Link("Python", "1", "127.0.0.1", int(os.environ["HELD_PORT"]))
    entered = threading.Event()

    def hook():
        entered.set()
        threading.Event().wait()  # never returns

    link.on_cycle(hook)
    assert entered.wait(10)
    link.on_cycle(None)  # waits in the library for the hook's call to end


def test_inner_after_the_held_one():
    pass
'''


def test_a_test_held_in_the_library_fails_by_name_at_the_limit(botsim, tmp_path):
    (tmp_path / "test_held.py").write_text(HELD)
    env = dict(os.environ, BOTLINK_TEST_LIMIT_S=str(LIMIT_S), HELD_PORT=str(botsim.port))
    process = subprocess.Popen(
        [str(PYTHON_DIR / "run_tests.sh"), str(build_dir()), str(tmp_path / "test_held.py"), "-n", "1", "-rA",
         "-k", "inner_held_for_good or inner_after_the_held_one"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the run was still going after {RUN_LIMIT_S} s: no time limit ended the held test")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # the held worker, where it is still there
        except ProcessLookupError:
            pass
        process.wait(10)
    assert process.returncode != 0, output
    assert re.search(r"^FAILED .*test_held\.py::test_inner_held_for_good", output, re.MULTILINE), output
    assert "Timeout" in output and "in on_cycle" in output, output  # where it was held
    assert re.search(r"^PASSED .*test_held\.py::test_inner_after_the_held_one", output, re.MULTILINE), output
