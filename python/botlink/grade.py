"""botlink-grade: grades a controller on scenario files, each run against a
botsim of its own in lock-step, several at once.

    botlink-grade [options] SCENARIO... -- COMMAND [ARGUMENT...]
    botlink-grade --rescore RECORDING --scenario FILE [options]

{port} in the command stands for the run's port. Exit status: 0 when the
condition held in every run, 1 when it did not in one (or the controller
could not be started), 2 on a usage error, 3 when the grading itself failed
in one run (botsim, a scenario file, a machine too slow for the limit)."""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import os
import re
import signal
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

from .grade_classroom import write_classroom
from .grade_checks import GRADE_SUFFIX, GradeFileError, CheckRule, load_rules
from .grade_gradescope import write_gradescope
from .grade_outcome import Outcome, exit_status
from .grade_prairielearn import write_prairielearn
from .grade_processes import Processes, become_subreaper
from .grade_report import printable, table, write_junit
from ._native import __version__
from .grade_rescore import rescore
from .grade_trace import condition_known
from .grade_run import Run, Settings, grade
from .programs import find_botsim

PROGRAM = "botlink-grade"
# The seeds botsim takes (a 64-bit number), and the most runs of one scenario.
MAX_SEED = 2**64 - 1
MAX_SEEDS = 1000


class _UsageParser(argparse.ArgumentParser):
    """A usage error says what is wrong (names as the table shows them),
    then where the help is."""

    def error(self, message: str):
        self.exit(2, f"{self.prog}: {printable(message)}\nsee {self.prog} --help\n")


def _parser() -> _UsageParser:
    parser = _UsageParser(
        prog=PROGRAM,
        usage=f"{PROGRAM} [options] SCENARIO... -- COMMAND [ARGUMENT...]",
        description="Grades a controller: runs COMMAND against botsim --lockstep on each scenario file, "
                    "several at once, and reports whether the condition held. {port} in COMMAND is "
                    "replaced by the run's port; COMMAND runs without a shell.",
        epilog="Exit status: 0 when the condition held in every run, 1 when not, 2 on a usage error, "
               "3 when the grading itself failed in a run.")
    parser.add_argument("scenarios", metavar="SCENARIO", nargs="+", type=Path, help="a botsim scenario file")
    parser.add_argument("--until", default="bot 0 stopped on mark", metavar="CONDITION",
                        help='the condition botsim checks (default: "%(default)s")')
    parser.add_argument("--timeout", type=float, default=60.0, metavar="SECONDS",
                        help="wall-clock seconds a run may take (default %(default)g)")
    parser.add_argument("--world-limit", type=float, default=120.0, metavar="SECONDS",
                        help="seconds of world time a run may take (default %(default)g); in step mode "
                             "the world runs much faster than the clock, so this ends a run that cannot "
                             "hold long before --timeout does")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="runs at once (default: the number of CPUs, %(default)s)")
    parser.add_argument("--points", action="append", default=[], metavar="[SCENARIO=]N",
                        help="the points a run scores when it holds (default 1); N alone for every run, "
                             "SCENARIO=N for the run of that name; may be given again. A scenario with a grade "
                             "file beside it (NAME.grade.json) is scored on its checks instead")
    _report_options(parser)
    parser.add_argument("--seeds", metavar="SEEDS",
                        help="grade each scenario under each of these seeds (botsim --seed): 1-20, 1,4,7 or 7; "
                             "runs are named SCENARIO@SEED, and each scenario's points are the mean over its seeds")
    parser.add_argument("--record", type=Path, metavar="DIR",
                        help="record each run's packets: BOTLINK_RECORD=DIR/run-N.pcapng for the controller "
                             "(a name that says nothing of the scenario; the report says which run it is)")
    parser.add_argument("--real-time", action="store_true",
                        help="leave BOTLINK_STEP and BOTLINK_PAUSE_US unset (by default the controller "
                             "runs in step mode with no pause)")
    parser.add_argument("--botsim", metavar="PATH",
                        help="the botsim program (default: $BOTSIM, else botsim beside botlink-grade, else on the PATH)")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    return parser


def _report_options(parser: _UsageParser) -> None:
    parser.add_argument("--junit", type=Path, metavar="FILE", help="write a JUnit XML report")
    parser.add_argument("--gradescope", type=Path, metavar="FILE",
                        help="write Gradescope's results.json (/autograder/results/results.json)")
    parser.add_argument("--prairielearn", type=Path, metavar="FILE",
                        help="write PrairieLearn's external grading results.json (/grade/results/results.json)")
    parser.add_argument("--classroom", action="store_true",
                        help="hand GitHub Classroom's reporter its result ($GITHUB_OUTPUT) and the job a "
                             "Markdown table ($GITHUB_STEP_SUMMARY)")


def _rescore_parser() -> _UsageParser:
    parser = _UsageParser(
        prog=PROGRAM, usage=f"{PROGRAM} --rescore RECORDING --scenario FILE [options]",
        description="Scores a graded run again from its recording (--record) alone, on the checks of the "
                    "scenario's grade file (FILE's name with .grade.json), or on the condition without one.")
    parser.add_argument("--rescore", type=Path, required=True, metavar="RECORDING", help="the run's recording")
    parser.add_argument("--scenario", type=Path, required=True, metavar="FILE", help="the scenario it ran on")
    parser.add_argument("--until", default="bot 0 stopped on mark", metavar="CONDITION",
                        help='the condition it was graded on (default: "%(default)s")')
    parser.add_argument("--points", type=float, default=1.0, metavar="N",
                        help="the condition's points without a grade file (default %(default)g)")
    _report_options(parser)
    return parser


def _split(argv: Sequence[str]) -> Tuple[List[str], List[str]]:
    """The grader's own arguments and the controller's command, split at the first --."""
    if "--" not in argv:
        return list(argv), []
    at = list(argv).index("--")
    return list(argv[:at]), list(argv[at + 1:])


def _names(scenarios: Sequence[Path]) -> List[str]:
    """One name per scenario, from the file's name; a name given twice gets a number."""
    names: List[str] = []
    for scenario in scenarios:
        name, number = scenario.stem, 1
        while name in names:
            number += 1
            name = f"{scenario.stem}-{number}"
        names.append(name)
    return names


def _seeds(parser: _UsageParser, text: Optional[str]) -> List[Optional[int]]:
    """The seeds of --seeds "1-20", "1,4,7", "7" (or a mix), in order, each
    once; [None] without it: one run per scenario, as written."""
    if text is None:
        return [None]
    seeds: Dict[int, None] = {}
    for part in text.split(","):
        bounds = re.fullmatch(r"\s*(\d+)(?:-(\d+))?\s*", part)
        if not bounds:
            parser.error(f"--seeds {text}: expected seeds such as 1-20, 1,4,7 or 7")
        low = int(bounds.group(1))
        high = int(bounds.group(2) or low)
        if low > high or high > MAX_SEED:
            parser.error(f"--seeds {text}: {part.strip()} is not a range of seeds from 0 to {MAX_SEED}")
        if high - low >= MAX_SEEDS or len(seeds) + high - low >= MAX_SEEDS:
            parser.error(f"--seeds {text}: more than {MAX_SEEDS} seeds")
        seeds.update(dict.fromkeys(range(low, high + 1)))
    return list(seeds)


def _runs(scenarios: Sequence[Path], seeds: Sequence[Optional[int]]) -> List[Run]:
    """Every scenario under every seed, in order; "default@7" for seed 7."""
    return [Run(name if seed is None else f"{name}@{seed}", name, scenario, seed, number)
            for number, (name, scenario, seed) in enumerate(
                ((name, scenario, seed) for name, scenario in zip(_names(scenarios), scenarios) for seed in seeds),
                start=1)]


def _points(parser: _UsageParser, given: Sequence[str], names: Sequence[str]) -> Dict[str, float]:
    """The points of each run from --points [SCENARIO=]N."""
    default, points = None, {}
    for item in given:
        name, _, number = item.rpartition("=")
        try:
            value = float(number)
        except ValueError:
            value = math.nan
        if not math.isfinite(value) or value < 0:
            parser.error(f"--points {item}: N must be a number of at least 0")
        if name and name not in names:
            parser.error(f"--points {item}: no scenario named {name}")
        if name:
            points[name] = value
        else:
            default = value
    return {name: points.get(name, default) for name in names if name in points or default is not None}


def _without_grade_files(parser: _UsageParser, given: Sequence[Path]) -> List[Path]:
    """The scenarios given, without the grade files that a glob such as
    sim/scenarios/*.json takes along with their scenarios."""
    resolved = {path.resolve() for path in given}
    scenarios = []
    for path in given:
        if not path.name.endswith(GRADE_SUFFIX):
            scenarios.append(path)
        elif path.with_name(path.name[:-len(GRADE_SUFFIX)] + ".json").resolve() not in resolved:
            parser.error(f"{path} is a grade file: give its scenario, "
                         f"{path.name[:-len(GRADE_SUFFIX)]}.json, and it is read beside it")
    return scenarios


def _settings(parser: _UsageParser, options: argparse.Namespace, command: List[str]) -> Settings:
    if not command:
        parser.error("no controller command: give it after --")
    options.scenarios = _without_grade_files(parser, options.scenarios)
    if options.jobs < 1:
        parser.error(f"--jobs must be at least 1, not {options.jobs}")
    if not options.timeout > 0:
        parser.error(f"--timeout must be more than 0, not {options.timeout:g}")
    if not options.world_limit > 0:
        parser.error(f"--world-limit must be more than 0, not {options.world_limit:g}")
    for scenario in options.scenarios:
        if not scenario.is_file():
            parser.error(f"scenario {scenario}: no such file")
    if options.record is not None and not options.record.is_dir():
        parser.error(f"--record {options.record}: no such folder")
    for option in ("junit", "gradescope", "prairielearn"):
        report = getattr(options, option)
        if report is not None and not report.parent.is_dir():
            parser.error(f"--{option} {report}: no such folder {report.parent}")
    botsim = options.botsim or find_botsim()
    if not botsim:
        parser.error("botsim not found: give --botsim PATH or set BOTSIM")
    seeds = _seeds(parser, options.seeds)
    names = _names(options.scenarios)
    rules = _rules(parser, options.scenarios, names)
    clash = next((item for item in options.points if item.rpartition("=")[0] in rules), None)
    if clash is not None:
        parser.error(f"--points {clash}: the scenario's grade file gives the points of its checks")
    return Settings(botsim=botsim, command=command, until=options.until, timeout=options.timeout,
                    world_limit=options.world_limit, step_mode=not options.real_time, record_dir=options.record,
                    points=_points(parser, options.points, names), seeds=seeds, rules=rules)


def _rules(parser: _UsageParser, scenarios: Sequence[Path], names: Sequence[str]) -> Dict[str, List[CheckRule]]:
    """The checks of each scenario that has a grade file, by its name."""
    found = {}
    for name, scenario in zip(names, scenarios):
        try:
            rules = load_rules(scenario)
        except GradeFileError as error:
            parser.error(str(error))
        if rules is not None:
            found[name] = rules
    return found


def _raise_interrupt(number, frame) -> None:
    raise KeyboardInterrupt


def _rescore(own: List[str]) -> int:
    parser = _rescore_parser()
    options = parser.parse_args(own)
    if not options.scenario.is_file():
        parser.error(f"scenario {options.scenario}: no such file")
    if not condition_known(options.until):
        parser.error(f'--until {options.until}: expected "bot N stopped on mark" or "bot N in box X0 Y0 X1 Y1"')
    try:
        outcome = rescore(options.rescore, options.scenario, options.until, options.points)
    except GradeFileError as error:
        parser.error(str(error))
    _report(options, [outcome], 0.0, f"{PROGRAM} --rescore {options.rescore}")
    return exit_status([outcome])


def main(argv: Optional[Sequence[str]] = None) -> int:
    own, command = _split(sys.argv[1:] if argv is None else argv)
    if "--rescore" in own:
        return _rescore(own)
    parser = _parser()
    options = parser.parse_args(own)
    settings = _settings(parser, options, command)
    with tempfile.TemporaryDirectory(prefix="botlink-grade-") as scratch:
        settings.scratch_dir = Path(scratch)
        return _grade(options, settings, command)


def _grade(options: argparse.Namespace, settings: Settings, command: List[str]) -> int:
    signal.signal(signal.SIGTERM, _raise_interrupt)
    become_subreaper()
    processes = Processes()
    started = time.monotonic()
    runs = _runs(options.scenarios, settings.seeds)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs)
    try:
        futures = [pool.submit(grade, run, settings, processes) for run in runs]
        try:
            outcomes: List[Outcome] = [future.result() for future in futures]
        finally:
            processes.kill_all()
            pool.shutdown(wait=True, cancel_futures=True)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; every program it started is stopped", file=sys.stderr)
        return 1
    _report(options, outcomes, time.monotonic() - started, " ".join(command))
    return exit_status(outcomes)


def _report(options: argparse.Namespace, outcomes: List[Outcome], wall_s: float, controller: str) -> None:
    """The table, then each report asked for."""
    sys.stdout.write(table(outcomes))
    if options.junit is not None:
        write_junit(options.junit, outcomes, wall_s, controller)
    if options.gradescope is not None:
        write_gradescope(options.gradescope, outcomes, wall_s)
    if options.prairielearn is not None:
        write_prairielearn(options.prairielearn, outcomes)
    if options.classroom:
        sys.stdout.write(write_classroom(outcomes, controller))


if __name__ == "__main__":
    sys.exit(main())
