"""Checks with points from a scenario's grade file, scored by botlink-grade
on real runs of real controllers against the real botsim, and again from
their recordings with --rescore."""

from __future__ import annotations

import json
import shutil
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from botlink.grade_checks import grade_file
from botlink.grade_trace import DEFAULT_ARENA, DEFAULT_BOT_RADIUS, DEFAULT_COLOURS
from botlink.grade_recording import MAX_BLOCK_BYTES, cycles
from conftest import PYTHON_DIR
from test_grade import FOLLOWER, SCENARIOS, run_grader, table_rows
from test_grade_formats import decoded_result

STRAIGHT_ON = [sys.executable, str(PYTHON_DIR / "tests" / "straight_on.py"), "{port}"]
LIMITS = ["--timeout", "30", "--world-limit", "20"]

# Every kind of check, and the time check on both sides of each of its
# limits: the follower holds after 17.33 s of world time on default.json.
CHECKS = [
    {"check": "until", "points": 4},
    {"check": "on track", "points": 2},
    {"check": "on track", "points": 1, "threshold": 0.95},
    {"check": "time", "points": 2, "full_s": 20, "part_s": 30},
    {"check": "time", "points": 2, "full_s": 15, "part_s": 30, "part": 0.25},
    {"check": "time", "points": 2, "full_s": 10, "part_s": 15},
    {"check": "no contact", "points": 1},
    {"check": "ball in box", "points": 1, "box": [1100, 1100, 900, 900]},
    {"check": "ball in box", "points": 1, "box": [0, 0, 500, 500]},
]
NAMES = ["bot 0 stopped on mark", "bot 0 on the track", "bot 0 on the track at least 95% of its path",
         "held within 20 s of world time, 0.5 of the points within 30 s",
         "held within 15 s of world time, 0.25 of the points within 30 s",
         "held within 10 s of world time, 0.5 of the points within 15 s",
         "bot 0 touched no wall and no bot", "the ball in box 900 900 1100 1100 at the end",
         "the ball in box 0 0 500 500 at the end"]
# The points of each check (None: a share of its points between none and
# all, as the figure says) for the controller that follows the track and
# stops on the mark, and for one that drives straight on into the wall.
EXPECTED: Dict[str, List] = {
    "follows": [4, 2, 1, 2, 0.5, 0, 1, 1, 0],
    "straight on": [0, None, 0, 0, 0, 0, 0, 1, 0],
}
CONTROLLERS = {"follows": FOLLOWER, "straight on": STRAIGHT_ON}


def scenario_with_checks(folder: Path, checks: List[dict], name: str = "default") -> Path:
    """default.json under another folder, with a grade file beside it."""
    folder.mkdir(exist_ok=True)
    scenario = folder / f"{name}.json"
    shutil.copy(SCENARIOS / "default.json", scenario)
    grade_file(scenario).write_text(json.dumps({"checks": checks}))
    return scenario


def junit_checks(path: Path) -> Dict[str, Dict[str, str]]:
    """Each testcase's check properties: {run: {check name: "points/max"}}."""
    return {case.get("name"): {p.get("name")[len("check: "):]: p.get("value") for p in case.iter("property")
                               if p.get("name").startswith("check: ")}
            for case in ElementTree.parse(path).getroot().iter("testcase")}


def gradescope_checks(path: Path) -> Dict[str, Tuple[float, float]]:
    return {test["name"]: (test.get("score"), test["max_score"]) for test in json.loads(path.read_text())["tests"]}


@pytest.fixture(scope="module")
def graded(tmp_path_factory) -> Dict[str, object]:
    """Both controllers graded once on the scenario with every check, recorded, with every report."""
    folder = tmp_path_factory.mktemp("checks")
    scenario = scenario_with_checks(folder / "scenarios", CHECKS)
    runs = {}
    for name, command in CONTROLLERS.items():
        out = folder / name.replace(" ", "_")
        (out / "records").mkdir(parents=True)
        result = run_grader([*LIMITS, "--record", str(out / "records"), "--junit", str(out / "junit.xml"),
                             "--gradescope", str(out / "gradescope.json"), "--prairielearn", str(out / "pl.json"),
                             "--classroom", str(scenario), "--", *command], out,
                            {"GITHUB_OUTPUT": str(out / "github_output"),
                             "GITHUB_STEP_SUMMARY": str(out / "summary.md")})
        runs[name] = (result, out)
    return {"scenario": scenario, "runs": runs}


def points_of(value: str) -> Tuple[float, float]:
    points, _, most = value.partition("/")
    return float(points), float(most)


@pytest.mark.parametrize("controller", sorted(EXPECTED))
def test_each_check_scores_its_points_from_the_run(graded, controller):
    result, out = graded["runs"][controller]
    assert result.returncode == (0 if controller == "follows" else 1), result.stdout + result.stderr
    checks = junit_checks(out / "junit.xml")["default"]
    assert list(checks) == NAMES, checks
    for name, rule, expected in zip(NAMES, CHECKS, EXPECTED[controller]):
        points, most = points_of(checks[name])
        assert most == rule["points"], name
        if expected is None:
            assert 0 < points < most, (name, checks[name], result.stdout)
        else:
            assert points == expected, (name, checks[name], result.stdout)


def test_the_on_track_share_is_the_fraction_of_the_path_the_figure_gives(graded):
    result, _ = graded["runs"]["straight on"]
    line = next(line for line in result.stdout.splitlines() if line.startswith("default, check bot 0 on the track: "))
    points = float(line.split(": ")[1].split("/")[0])
    percent = float(line.split("(")[1].split("%")[0])
    assert 10 < percent < 90 and points == pytest.approx(2 * percent / 100, abs=0.01), line
    assert "default, check bot 0 touched no wall and no bot: 0/1 (touched a wall in cycle " in result.stdout


@pytest.mark.parametrize("controller", sorted(EXPECTED))
def test_the_summary_and_every_report_carry_the_checks_points(graded, controller):
    result, out = graded["runs"][controller]
    checks = junit_checks(out / "junit.xml")["default"]
    total = sum(points_of(value)[0] for value in checks.values())
    most = sum(rule["points"] for rule in CHECKS)
    assert table_rows(result.stdout)["default"][-1] == f"{total:g}/{most:g}", result.stdout
    assert f"in all: {total:g}/{most:g} points" in result.stdout.splitlines(), result.stdout
    gradescope = gradescope_checks(out / "gradescope.json")
    assert gradescope == {f"default: {name}": points_of(value) for name, value in checks.items()}
    prairielearn = json.loads((out / "pl.json").read_text())
    assert {t["name"]: (t["points"], t["max_points"]) for t in prairielearn["tests"]} == gradescope
    assert prairielearn["score"] == pytest.approx(total / most)
    summary = (out / "summary.md").read_text()
    assert f"Points: {total:g} of {most:g}" in summary, summary
    classroom = decoded_result(out / "github_output")
    assert (classroom["max_score"], classroom["tests"][0]["score"]) == (most, total)
    for name, value in checks.items():
        assert f"{name}: {value}" in classroom["tests"][0]["message"], classroom


@pytest.mark.parametrize("controller", sorted(EXPECTED))
def test_a_recording_rescored_gives_every_check_the_same_points(graded, tmp_path, controller):
    result, out = graded["runs"][controller]
    recording = out / "records" / "run-1.pcapng"
    rescored = run_grader(["--rescore", str(recording), "--scenario", str(graded["scenario"]),
                           "--junit", str(tmp_path / "junit.xml")], tmp_path)
    assert rescored.returncode == result.returncode, rescored.stdout + rescored.stderr
    assert junit_checks(tmp_path / "junit.xml") == junit_checks(out / "junit.xml")
    assert table_rows(rescored.stdout)["default"][-1] == table_rows(result.stdout)["default"][-1]


def test_without_record_the_grader_records_for_the_checks_itself(tmp_path):
    scenario = scenario_with_checks(tmp_path / "scenarios", CHECKS[:3])
    result = run_grader([*LIMITS, "--junit", str(tmp_path / "junit.xml"), str(scenario), "--", *FOLLOWER], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert junit_checks(tmp_path / "junit.xml")["default"] == {name: f"{p:g}/{p:g}" for name, p in
                                                               zip(NAMES, (4, 2, 1))}
    assert "recorded in" not in result.stdout


def test_a_scenario_without_a_grade_file_is_scored_on_its_condition_beside_one_with(tmp_path):
    scenario = scenario_with_checks(tmp_path / "scenarios", CHECKS[:2], name="checked")
    result = run_grader(["--timeout", "30", "--points", "3", str(scenario), str(SCENARIOS / "u_turn.json"), "--", *FOLLOWER],
                        tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = table_rows(result.stdout)
    assert (rows["checked"][-1], rows["u_turn"][-1]) == ("6/6", "3/3"), result.stdout
    assert "in all: 9/9 points" in result.stdout.splitlines()


def rescore_of(recording: Path, scenario: Path, folder: Path):
    return run_grader(["--rescore", str(recording), "--scenario", str(scenario)], folder)


def test_a_damaged_recording_is_scored_on_what_it_holds_and_one_that_is_none_is_an_error(graded, tmp_path):
    _, out = graded["runs"]["follows"]
    whole = (out / "records" / "run-1.pcapng").read_bytes()
    cut = tmp_path / "cut.pcapng"
    cut.write_bytes(whole[:len(whole) // 2] + b"\xff" * 100)
    assert 0 < len(list(cycles(cut))) < len(list(cycles(out / "records" / "run-1.pcapng")))
    cut_result = rescore_of(cut, graded["scenario"], tmp_path)
    assert cut_result.returncode == 1 and table_rows(cut_result.stdout)["default"][:2] == ["not", "held"], \
        cut_result.stdout + cut_result.stderr
    huge_block = tmp_path / "huge.pcapng"
    huge_block.write_bytes(whole[:28 + 32] + (6).to_bytes(4, "little") + (MAX_BLOCK_BYTES + 4).to_bytes(4, "little"))
    garbage = tmp_path / "garbage.pcapng"
    garbage.write_bytes(b"\x00" * 1000)
    for unreadable in (tmp_path / "missing.pcapng", garbage):
        result = rescore_of(unreadable, graded["scenario"], tmp_path)
        assert result.returncode == 3, result.stdout + result.stderr
        assert f"default: no recording to score it on: {unreadable.name}: " in result.stdout, result.stdout
    huge = rescore_of(huge_block, graded["scenario"], tmp_path)
    assert huge.returncode == 1 and "the recording ends after 0 cycles" in huge.stdout, huge.stdout


@pytest.mark.parametrize("checks, complaint", [
    ([], "checks: must list at least one check"),
    ([{"check": "speed", "points": 1}], "checks[0].check: must be one of"),
    ([{"check": "until"}], "checks[0].points: must be a number from 0 to inf, not null"),
    ([{"check": "until", "points": -1}], "checks[0].points: must be a number from 0 to inf, not -1"),
    ([{"check": "until", "points": True}], "checks[0].points: must be a number"),
    ([{"check": "until", "points": 1, "threshold": 0.5}], "checks[0].threshold: not a field of a 'until' check"),
    ([{"check": "on track", "points": 1, "threshold": 2}], "checks[0].threshold: must be a number from 0 to 1"),
    ([{"check": "time", "points": 1}], "checks[0].full_s: must be a number"),
    ([{"check": "time", "points": 1, "full_s": 20, "part_s": 10}], "checks[0].part_s: must be a number from 20"),
    ([{"check": "time", "points": 1, "full_s": 20, "part": 3}], "checks[0].part: must be a number from 0 to 1"),
    ([{"check": "until", "points": 1}, {"check": "ball in box", "points": 1, "box": [1, 2, 3]}],
     "checks[1].box: must be [X0, Y0, X1, Y1]"),
    ([{"check": "ball in box", "points": 1, "box": [1, 2, 3, "x"]}], "checks[0].box: must be a number"),
])
def test_a_grade_file_that_cannot_be_used_is_a_usage_error_that_names_the_field(tmp_path, checks, complaint):
    scenario = scenario_with_checks(tmp_path / "scenarios", checks)
    result = run_grader([str(scenario), "--", "true"], tmp_path)
    assert result.returncode == 2, result.stdout + result.stderr
    first = result.stderr.splitlines()[0]
    assert first.startswith(f"botlink-grade: grade file {grade_file(scenario)}: ") and complaint in first, first


@pytest.mark.parametrize("text, complaint", [
    ("{", "Expecting property name"),
    ('{"checks": [], "extra": 1}', 'must be {"checks": [...]} and nothing else'),
    ("[]", 'must be {"checks": [...]} and nothing else'),
])
def test_a_grade_file_that_is_no_grade_file_is_a_usage_error(tmp_path, text, complaint):
    scenario = scenario_with_checks(tmp_path / "scenarios", [])
    grade_file(scenario).write_text(text)
    result = run_grader([str(scenario), "--", "true"], tmp_path)
    assert result.returncode == 2 and complaint in result.stderr.splitlines()[0], result.stderr


def test_points_for_a_scenario_with_a_grade_file_are_a_usage_error(tmp_path):
    scenario = scenario_with_checks(tmp_path / "scenarios", CHECKS[:1])
    result = run_grader(["--points", "default=3", str(scenario), "--", "true"], tmp_path)
    assert result.returncode == 2, result.stdout + result.stderr
    assert "--points default=3: the scenario's grade file gives the points of its checks" in result.stderr


def test_the_defaults_the_checks_take_are_botsim_s_default_world():
    default = json.loads((SCENARIOS / "default.json").read_text())
    assert DEFAULT_ARENA == (default["arena"]["width"], default["arena"]["height"])
    assert DEFAULT_BOT_RADIUS == default["physics"]["bot_radius"]
    assert DEFAULT_COLOURS == {name: tuple(default[name]["colour"]) for name in ("floor", "track", "mark")}


def test_a_rescore_on_a_box_condition_follows_the_recorded_position(graded, tmp_path):
    """The follower's run rescored on boxes it ended in and one it never reached."""
    _, out = graded["runs"]["follows"]
    plain = tmp_path / "plain"
    plain.mkdir()
    shutil.copy(SCENARIOS / "default.json", plain / "default.json")
    statuses = {}
    for box in ("0 0 3000 2000", "0 0 100 100"):
        result = run_grader(["--rescore", str(out / "records" / "run-1.pcapng"), "--scenario", str(plain / "default.json"),
                             "--until", f"bot 0 in box {box}"], tmp_path)
        statuses[box] = (result.returncode, table_rows(result.stdout)["default"][-1])
    assert statuses == {"0 0 3000 2000": (0, "1/1"), "0 0 100 100": (1, "0/1")}


def test_a_grade_file_among_the_scenarios_is_read_beside_its_scenario_and_not_run(tmp_path):
    """As a glob such as scenarios/*.json gives them; alone, it is a usage error."""
    scenario = scenario_with_checks(tmp_path / "scenarios", CHECKS[:2])
    result = run_grader(["--timeout", "30", *sorted(map(str, (tmp_path / "scenarios").glob("*.json"))),
                         "--", *FOLLOWER], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "default.grade" not in result.stdout and "default-2" not in result.stdout, result.stdout
    assert table_rows(result.stdout)["default"][-1] == "6/6", result.stdout
    alone = run_grader([str(grade_file(scenario)), "--", "true"], tmp_path)
    assert alone.returncode == 2, alone.stdout + alone.stderr
    assert f"{grade_file(scenario)} is a grade file: give its scenario, default.json" in alone.stderr


def test_under_seeds_each_check_s_points_are_shared_among_them(tmp_path):
    scenario = scenario_with_checks(tmp_path / "scenarios", CHECKS[:3] + CHECKS[6:8])
    result = run_grader([*LIMITS, "--seeds", "1,2", "--junit", str(tmp_path / "junit.xml"), str(scenario),
                         "--", *FOLLOWER], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    runs = junit_checks(tmp_path / "junit.xml")
    assert sorted(runs) == ["default@1", "default@2"]
    for checks in runs.values():
        assert [points_of(value) for value in checks.values()] == [(2, 2), (1, 1), (0.5, 0.5), (0.5, 0.5), (0.5, 0.5)]
    assert "default: held in 2/2 seeds, 9/9 points (the mean over the seeds)" in result.stdout.splitlines()
