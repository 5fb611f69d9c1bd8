"""botlink-grade's reports for the grading platforms, from real runs of real
controllers against the real botsim on the shipped scenarios: each checked
against the keys and types its platform's documentation gives, and against
a golden file with only times, ports and paths made the same."""

from __future__ import annotations

import base64
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Any, Dict, List, Tuple

import pytest

from botlink.grade_classroom import markdown
from conftest import PYTHON_DIR, REPO_DIR
from test_grade import FOLLOWER, SCENARIOS, run_grader, table_rows

GOLDEN = Path(__file__).resolve().parent / "golden"
# Set to rewrite the golden files from this run, after a deliberate change.
UPDATE = os.environ.get("BOTLINK_UPDATE_GOLDEN") == "1"
FAULTS = [sys.executable, str(PYTHON_DIR / "tests" / "fault_controller.py"), "{port}"]
LIMIT_S = "30"


def normalised(text: str, tmp_path: Path) -> str:
    """The text with what must vary from run to run made the same: times,
    ports and the paths of this machine."""
    for path, name in ((str(tmp_path), "<tmp>"), (str(REPO_DIR), "<repo>"), (sys.executable, "<python>")):
        text = text.replace(path, name).replace(markdown(path), name)
    replacements = [
        (r"\[ *\d+\.\d{3}\]", "[<t>]"),  # botsim's time stamps
        (r"127\.0\.0\.1:\d+", "127.0.0.1:<port>"),
        (r'time="[\d.]+"', 'time="<t>"'),
        (r'"execution_time": "?[\d.]+s?"?', '"execution_time": "<t>"'),
        (r"(stopped at \(-?\d+, -?\d+\) after \d+ cycles and )[\d.]+ s", r"\1<t> s"),  # botsim's wall time
        (r"\| [\d.]+ s \| (?=[-\d.]+/)", "| <t> s | "),  # the Markdown table's wall time
    ]
    for pattern, replacement in replacements:
        text = re.sub(pattern, replacement, text)
    return text


def check_golden(name: str, text: str, tmp_path: Path) -> None:
    path = GOLDEN / name
    text = normalised(text, tmp_path)
    if UPDATE:
        path.write_text(text, encoding="utf-8")
    assert path.exists(), f"no golden file {path}: run with BOTLINK_UPDATE_GOLDEN=1 once to write it"
    assert text == path.read_text(encoding="utf-8"), f"{name} differs from its golden file:\n{text}"


# The documented keys of each format: name -> (types, required).
Keys = Dict[str, Tuple[tuple, bool]]
NUMBER = (int, float)
VISIBILITIES = {"hidden", "after_due_date", "after_published", "visible"}
GRADESCOPE_TOP: Keys = {"score": (NUMBER, False), "execution_time": (NUMBER, False), "output": ((str,), False),
                        "visibility": ((str,), False), "stdout_visibility": ((str,), False),
                        "extra_data": ((dict,), False), "tests": ((list,), False), "leaderboard": ((list,), False)}
GRADESCOPE_TEST: Keys = {"score": (NUMBER, False), "max_score": (NUMBER, False), "name": ((str,), False),
                         "number": ((str,), False), "output": ((str,), False), "tags": ((list,), False),
                         "visibility": ((str,), False), "extra_data": ((dict,), False)}
GRADESCOPE_LEADER: Keys = {"name": ((str,), True), "value": ((int, float, str), True), "order": ((str,), False)}
CLASSROOM_TOP: Keys = {"version": ((int,), True), "status": ((str,), True), "max_score": (NUMBER, True),
                       "tests": ((list,), True)}
CLASSROOM_TEST: Keys = {"name": ((str,), True), "status": ((str,), True), "score": (NUMBER, True),
                        "message": ((str,), True), "test_code": ((str,), True), "filename": ((str,), True),
                        "line_no": ((int,), True), "execution_time": ((str,), True)}
PRAIRIELEARN_TOP: Keys = {"gradable": ((bool,), False), "score": (NUMBER, False), "message": ((str,), False),
                          "output": ((str,), False), "tests": ((list,), False)}
PRAIRIELEARN_TEST: Keys = {"name": ((str,), True), "description": ((str,), False), "points": (NUMBER, True),
                           "max_points": (NUMBER, True), "message": ((str,), False), "output": ((str,), False)}
CLASSROOM_STATUSES = {"pass", "fail", "error"}


def check_keys(document: Dict[str, Any], keys: Keys, where: str) -> None:
    assert isinstance(document, dict), where
    unknown = set(document) - set(keys)
    assert not unknown, f"{where}: keys the format does not have: {unknown}"
    for key, (types, required) in keys.items():
        assert key in document or not required, f"{where}: no {key}"
        if key in document:
            value = document[key]
            assert isinstance(value, types) and not (isinstance(value, bool) and bool not in types), \
                f"{where}: {key} is {value!r}"


def gradescope_scored(document: Dict[str, Any]) -> bool:
    """Whether Gradescope takes a score from it: on the top, or on every test."""
    return "score" in document or bool(document.get("tests")) and all("score" in t for t in document["tests"])


def check_gradescope(document: Dict[str, Any]) -> None:
    check_keys(document, GRADESCOPE_TOP, "results.json")
    for test in document.get("tests", []):
        check_keys(test, GRADESCOPE_TEST, f"test {test.get('name')}")
        assert test.get("visibility", "visible") in VISIBILITIES, test
    for entry in document.get("leaderboard", []):
        check_keys(entry, GRADESCOPE_LEADER, f"leaderboard {entry.get('name')}")
        assert entry.get("order", "desc") in {"asc", "desc"}, entry
    assert document.get("visibility", "visible") in VISIBILITIES


def check_classroom(document: Dict[str, Any]) -> None:
    check_keys(document, CLASSROOM_TOP, "result")
    assert document["status"] in CLASSROOM_STATUSES, document
    for test in document["tests"]:
        check_keys(test, CLASSROOM_TEST, f"test {test.get('name')}")
        assert test["status"] in CLASSROOM_STATUSES, test
    assert sum(test["score"] for test in document["tests"]) <= document["max_score"]


def check_prairielearn(document: Dict[str, Any]) -> None:
    check_keys(document, PRAIRIELEARN_TOP, "results.json")
    if document.get("gradable", True):
        assert 0.0 <= document["score"] <= 1.0, document
    for test in document.get("tests", []):
        check_keys(test, PRAIRIELEARN_TEST, f"test {test.get('name')}")
        assert 0 <= test["points"] <= test["max_points"], test


def check_junit(suite: ElementTree.Element) -> None:
    """The common JUnit form: counts that match the cases, a name, classname
    and time on each case, properties with a name and value, and at most one
    result element."""
    cases = suite.findall("testcase")
    assert suite.tag == "testsuite" and int(suite.get("tests")) == len(cases)
    for kind in ("failure", "error"):
        assert int(suite.get(f"{kind}s")) == sum(case.find(kind) is not None for case in cases), kind
    for case in cases:
        assert case.get("name") and case.get("classname") and float(case.get("time")) >= 0
        assert all(p.get("name") and p.get("value") is not None for p in case.iter("property"))
        assert len([child for child in case if child.tag in ("failure", "error", "skipped")]) <= 1


def decoded_result(output_file: Path) -> Dict[str, Any]:
    lines = [line for line in output_file.read_text().splitlines() if line.startswith("result=")]
    assert len(lines) == 1, output_file.read_text()
    return json.loads(base64.b64decode(lines[0][len("result="):]))


def run_with_every_report(tmp_path: Path, arguments: List[str]) -> Tuple[Any, Dict[str, str]]:
    """The grader with every report asked for, in tmp_path; its result and the reports' texts."""
    files = {name: tmp_path / name for name in ("junit.xml", "gradescope.json", "prairielearn.json",
                                                  "github_output", "step_summary.md")}
    environment = {"GITHUB_OUTPUT": str(files["github_output"]), "GITHUB_STEP_SUMMARY": str(files["step_summary.md"])}
    result = run_grader(["--timeout", LIMIT_S, "--world-limit", "30", "--junit", str(files["junit.xml"]),
                         "--gradescope", str(files["gradescope.json"]), "--prairielearn",
                         str(files["prairielearn.json"]), "--classroom", *arguments], tmp_path, environment)
    texts = {name: path.read_text(encoding="utf-8") for name, path in files.items()}
    texts["classroom.json"] = json.dumps(decoded_result(files["github_output"]), indent=2) + "\n"
    return result, texts


def check_every_report(texts: Dict[str, str]) -> None:
    check_junit(ElementTree.fromstring(texts["junit.xml"]))
    check_gradescope(json.loads(texts["gradescope.json"]))
    check_prairielearn(json.loads(texts["prairielearn.json"]))
    check_classroom(json.loads(texts["classroom.json"]))


GOLDEN_RUNS = {
    # Two runs that hold, one worth 2 points; one that turns on the spot
    # until the world-time limit.
    "graded": (["--points", "u_turn=2", str(SCENARIOS / "default.json"), str(SCENARIOS / "u_turn.json"),
                "--", *FOLLOWER], 0),
    "spinning": ([str(SCENARIOS / "s_bends.json"), "--", *FAULTS, "spin", "50"], 1),
    # One run held, and one whose scenario file botsim cannot read.
    "grading-error": ([str(SCENARIOS / "default.json"), "{tmp}/broken.json", "--", *FOLLOWER], 3),
}


@pytest.mark.parametrize("run", sorted(GOLDEN_RUNS))
def test_every_report_has_its_platform_s_form_and_reads_as_its_golden_file(tmp_path, run):
    (tmp_path / "broken.json").write_text('{"track": ')
    arguments, status = GOLDEN_RUNS[run]
    result, texts = run_with_every_report(tmp_path, [a.replace("{tmp}", str(tmp_path)) for a in arguments])
    assert result.returncode == status, result.stdout + result.stderr
    check_every_report(texts)
    for name in ("junit.xml", "gradescope.json", "prairielearn.json", "classroom.json", "step_summary.md"):
        check_golden(f"{run}.{name}", texts[name], tmp_path)


def test_points_are_each_run_s_and_the_reports_add_them_up(tmp_path):
    result, texts = run_with_every_report(tmp_path, ["--points", "3", "--points", "u_turn=2",
                                                     str(SCENARIOS / "default.json"), str(SCENARIOS / "u_turn.json"),
                                                     str(SCENARIOS / "no_mark.json"), "--", *FOLLOWER])
    assert result.returncode == 1, result.stdout + result.stderr
    gradescope = json.loads(texts["gradescope.json"])
    scores = {test["name"]: (test["score"], test["max_score"]) for test in gradescope["tests"]}
    assert scores == {"default: bot 0 stopped on mark": (3, 3), "u_turn: bot 0 stopped on mark": (2, 2),
                      "no_mark: bot 0 stopped on mark": (0, 3)}
    assert gradescope_scored(gradescope)
    assert json.loads(texts["prairielearn.json"])["score"] == pytest.approx(5 / 8)
    classroom = json.loads(texts["classroom.json"])
    assert (classroom["status"], classroom["max_score"], sum(t["score"] for t in classroom["tests"])) == ("fail", 8, 5)
    points = {case.get("name"): {p.get("name"): p.get("value") for p in case.iter("property")}
              for case in ElementTree.fromstring(texts["junit.xml"]).iter("testcase")}
    assert [(points[n]["points"], points[n]["max_points"]) for n in ("default", "u_turn", "no_mark")] == \
        [("3", "3"), ("2", "2"), ("0", "3")]
    assert [table_rows(result.stdout)[n][-1] for n in ("default", "u_turn", "no_mark")] == ["3/3", "2/2", "0/3"]


def test_a_grading_error_costs_nothing_in_any_report(tmp_path):
    """Gradescope gets no score, PrairieLearn "gradable": false, Classroom and
    JUnit an error of their own, each saying why."""
    (tmp_path / "broken.json").write_text("[")
    result, texts = run_with_every_report(tmp_path, [str(SCENARIOS / "default.json"), str(tmp_path / "broken.json"),
                                                     "--", *FOLLOWER])
    assert result.returncode == 3, result.stdout + result.stderr
    why = "botsim ended with status 1 before it listened"
    gradescope = json.loads(texts["gradescope.json"])
    assert not gradescope_scored(gradescope) and why in gradescope["output"] + json.dumps(gradescope["tests"])
    broken = next(test for test in gradescope["tests"] if test["name"].startswith("broken"))
    assert "score" not in broken and broken["output"].startswith("not graded, and this costs nothing: " + why)
    prairielearn = json.loads(texts["prairielearn.json"])
    assert prairielearn["gradable"] is False and "score" not in prairielearn
    classroom = json.loads(texts["classroom.json"])
    assert classroom["status"] == "error" and [t["status"] for t in classroom["tests"]] == ["pass", "error"]
    error = ElementTree.fromstring(texts["junit.xml"]).find("testcase[@name='broken']/error")
    assert error is not None and error.get("type") == "grading" and why in error.get("message")
    assert table_rows(result.stdout)["broken"][:2] == ["grading", "error"]


def test_without_github_s_variables_the_classroom_result_goes_to_standard_output(tmp_path):
    environment = {name: "" for name in ("GITHUB_OUTPUT", "GITHUB_STEP_SUMMARY")}
    result = run_grader(["--timeout", LIMIT_S, "--classroom", str(SCENARIOS / "default.json"), "--", *FOLLOWER],
                        tmp_path, environment)
    assert result.returncode == 0, result.stdout + result.stderr
    (tmp_path / "stdout").write_text(result.stdout)
    document = decoded_result(tmp_path / "stdout")
    check_classroom(document)
    assert (document["status"], [t["score"] for t in document["tests"]]) == ("pass", [1])
    assert table_rows(result.stdout.split("result=")[0])["default"][0] == "held"


# Faults of a controller and what the table says of them, each in its own
# words: (controller arguments, grader options, the lines on why).
REASONS: Dict[str, Tuple[List[str], List[str], List[str]]] = {
    "ends with an error": (
        [*FAULTS, "exit", "20", "3"], [],
        ["the controller ended with status 3 before the condition held",
         "its last line of standard error: giving up"]),
    "ends quietly": (
        [*FAULTS, "exit", "20", "0"], [],
        ["the controller ended with status 0 before the condition held",
         "its last line of standard error: giving up"]),
    "is killed": (
        [*FAULTS, "killed", "20"], [],
        ["the controller was killed by signal 9 (SIGKILL) before the condition held"]),
    "stalls": (
        [*FAULTS, "stall", "20"], ["--timeout", "5"],
        ["it sent no command after cycle 22; botsim left it out of the lock-step"]),
    "turns on the spot": (
        [*FAULTS, "spin", "20"], ["--world-limit", "5"],
        ["the world-time limit of 5 s passed before the condition held"]),
    "never takes its bot": (
        [*FAULTS, "idle"], ["--world-limit", "5"],
        ["it logged in but never drove bot 0"]),
    "sends no login": (
        [*FAULTS, "no-login"], ["--timeout", "5"],
        ["it connected to this run's botsim but sent no login", "the wall-clock limit of 5 s passed"]),
    "uses a fixed port nothing listens on": (
        [*FOLLOWER[:-1], "1"], [],
        ["the controller ended with status 1 before the condition held",
         "it connected to no botsim of this run: does its command give it {port}?",
         "its last line of standard error: follow_track: Connect to localhost:1: "]),
    "uses the fixed port of another botsim": (
        [*FOLLOWER[:-1], "{other}"], [],
        ["the controller ended with status 0 before the condition held",
         "it connected to no botsim of this run: does its command give it {port}?"]),
    "never connects": (
        ["sleep", "60"], ["--timeout", "3"],
        ["it connected to no botsim of this run: does its command give it {port}?",
         "the wall-clock limit of 3 s passed"]),
}


@pytest.mark.parametrize("fault", sorted(REASONS))
def test_the_table_says_why_a_run_did_not_hold(tmp_path, start_botsim, fault):
    """Each line on why as the table says it, or its start where the rest is
    another program's message."""
    command, options, why = REASONS[fault]
    if "{other}" in command:
        other = str(start_botsim("--lockstep").port)
        command = [argument.replace("{other}", other) for argument in command]
    result = run_grader(["--timeout", LIMIT_S, *options, str(SCENARIOS / "default.json"), "--", *command], tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert table_rows(result.stdout)["default"][:2] == ["not", "held"], result.stdout
    lines = [line for line in result.stdout.splitlines() if line.startswith("default: ")]
    assert len(lines) == len(why), result.stdout
    for line, expected in zip(lines, why):
        assert line == f"default: {expected}" or expected.endswith(": ") and line.startswith(f"default: {expected}"), \
            result.stdout


def test_different_faults_never_read_the_same():
    reasons = ["; ".join(why) for _, _, why in REASONS.values()]
    assert len(set(reasons)) == len(reasons)


def test_a_controller_still_at_work_when_the_clock_runs_out_is_an_error_of_the_grading(tmp_path):
    """Each cycle takes the controller 0.3 s, as on a machine far too busy:
    the wall-clock limit passes before anything could hold."""
    result = run_grader(["--timeout", "5", "--junit", str(tmp_path / "junit.xml"), str(SCENARIOS / "default.json"),
                         "--", *FAULTS, "slow", "5", "0.3"], tmp_path)
    assert result.returncode == 3, result.stdout + result.stderr
    assert table_rows(result.stdout)["default"][:2] == ["grading", "error"], result.stdout
    assert "default: the wall-clock limit of 5 s passed while the controller was still at work" in result.stdout
    error = ElementTree.parse(tmp_path / "junit.xml").getroot().find("testcase/error")
    assert error is not None and error.get("type") == "grading"


@pytest.mark.parametrize("arguments, status", [
    ([str(SCENARIOS / "default.json"), "--", *FOLLOWER], 0),
    ([str(SCENARIOS / "default.json"), str(SCENARIOS / "no_mark.json"), "--", *FOLLOWER], 1),
    (["--botsim", "/no/such/botsim", str(SCENARIOS / "default.json"), "--", *FOLLOWER], 3),
    ([str(SCENARIOS / "no_mark.json"), "{tmp}/broken.json", "--", *FOLLOWER], 3),
])
def test_the_exit_status_says_held_not_held_or_an_error_of_the_grading(tmp_path, arguments, status):
    (tmp_path / "broken.json").write_text("{}}")
    result = run_grader(["--timeout", LIMIT_S, "--world-limit", "20",
                         *[a.replace("{tmp}", str(tmp_path)) for a in arguments]], tmp_path)
    assert result.returncode == status, result.stdout + result.stderr
