"""A forked child of a process with a Link: the Link stays the parent's. The
child may use nothing of it, or try it and be refused, and may leave by
sys.exit, os._exit or an exception, also while the parent records; the
parent's link cycles on. A child may open a Link of its own."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from typing import Dict, List

import pytest

import botlink
from conftest import PYTHON_DIR, source_number

# The parent connects, starts recording where asked, forks, and reports
# how the child ended and how its own link fares afterwards. The child's
# part is one of CHILDREN; it reports what it met on its own line.
SCRIPT = r"""
import json, os, sys, time
import botlink

CHILD_LIMIT_S = 20

def report(who, **values):
    print(json.dumps(dict(values, who=who)), flush=True)

def uses(link):
    errors = {}
    for name, use in [
        ("wait_cycle", lambda: link.wait_cycle(timeout=1)),
        ("step", lambda: link.step(timeout=1)),
        ("drive", lambda: link.bot(0).drive(7, 7)),
        ("x", lambda: link.bot(0).x),
        ("ball", lambda: link.ball),
        ("info", lambda: link.info),
        ("on_cycle", lambda: link.on_cycle(lambda: None)),
        ("start_video", link.start_video),
    ]:
        try:
            use()
            errors[name] = None
        except botlink.BotError as error:
            errors[name] = [int(error.code), str(error)]
    link.close()  # harmless
    report("child", errors=errors, closed=link.closed, parent=os.getppid())
    sys.exit(0)

def own_link(link):
    with botlink.Link("Child", "2", "127.0.0.1", port) as own:
        first = own.wait_cycle(timeout=5)
        report("child", cycles=own.wait_cycle(timeout=5) - first)
    sys.exit(0)

def raises(link):
    raise RuntimeError("the child fails")

CHILDREN = {
    "nothing_sys_exit": lambda link: sys.exit(0),
    "nothing_os_exit": lambda link: os._exit(0),
    "raises": raises,
    "uses_the_link": uses,
    "own_link": own_link,
}

port, case, record = int(sys.argv[1]), sys.argv[2], sys.argv[3]
link = botlink.Link("Parent", "1", "127.0.0.1", port)
link.on_cycle(lambda: None)  # the parent's hook runs on while it forks
if record:
    botlink.library().BotRecordStart(record.encode())
link.wait_cycle(timeout=5)
forked = time.monotonic()
child = os.fork()
if child == 0:
    CHILDREN[case](link)
    os._exit(99)  # not reached
deadline = time.monotonic() + CHILD_LIMIT_S
while True:
    ended, status = os.waitpid(child, os.WNOHANG)
    if ended or time.monotonic() > deadline:
        break
    time.sleep(0.01)
child_s = time.monotonic() - forked
if not ended:
    os.kill(child, 9)
    os.waitpid(child, 0)
cycles, error = 0, None
try:
    first = link.wait_cycle(timeout=5)
    for _ in range(20):
        cycles = link.wait_cycle(timeout=5) - first
except botlink.BotError as failure:
    error = str(failure)
info = link.info
report("parent", child_ended=bool(ended), child_s=child_s,
       child_status=os.waitstatus_to_exitcode(status) if ended else None,
       cycles=cycles, error=error, connected=info.connected, end_code=int(info.end_code))
link.close()
"""

# How each child leaves: its exit status.
CASES = [
    pytest.param("nothing_sys_exit", False, 0, id="nothingThenSysExit"),
    pytest.param("nothing_os_exit", False, 0, id="nothingThenOsExit"),
    pytest.param("raises", False, 1, id="anExceptionEndsIt"),
    pytest.param("uses_the_link", False, 0, id="usesTheLink"),
    pytest.param("own_link", False, 0, id="opensALinkOfItsOwn"),
    pytest.param("nothing_sys_exit", True, 0, id="sysExitWhileTheParentRecords"),
]


def run_parent(port: int, case: str, record: str) -> Dict[str, dict]:
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    ran = subprocess.run([sys.executable, "-c", SCRIPT, str(port), case, record], env=env,
                         capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    lines: List[dict] = [json.loads(line) for line in ran.stdout.splitlines() if line.startswith("{")]
    return {line.pop("who"): line for line in lines}


@pytest.mark.parametrize("case, record, status", CASES)
def test_a_forked_child_leaves_the_parents_link_running(botsim, tmp_path, case, record, status):
    record = str(tmp_path / "parent.botrec") if record else ""
    reports = run_parent(botsim.port, case, record)
    parent = reports["parent"]
    assert parent["child_ended"], "the child did not end within its limit"
    assert parent["child_status"] == status
    assert parent["error"] is None
    assert parent["connected"] and parent["end_code"] == 0
    # Twenty more replies came (a wait returns the newest reply, which on a busy machine may skip one).
    assert parent["cycles"] >= 20
    if record:
        # The child has no recording of its own to stop: it never waits for a writer it does not have.
        assert parent["child_s"] < source_number("include/botlink/botlink.h", "BOT_RECORD_STOP_LIMIT_MS") / 1000
        dumped = subprocess.run([os.environ["BOTLINK_DUMP"], record], capture_output=True, text=True, timeout=60)
        assert dumped.returncode == 0, dumped.stderr  # the parent's recording, whole


def test_a_forked_child_is_refused_the_parents_link_and_says_why(botsim):
    child = run_parent(botsim.port, "uses_the_link", "")["child"]
    assert child["closed"]
    reason = f"in a forked child: the Link belongs to process {child['parent']}"
    for name, error in child["errors"].items():
        assert error is not None, f"{name} was not refused in the child"
        code, message = error
        assert code == botlink.ResultCode.NOT_CONNECTED, message
        assert reason in message, message


def test_a_forked_child_opens_a_link_of_its_own(botsim):
    child = run_parent(botsim.port, "own_link", "")["child"]
    assert child["cycles"] >= 1
