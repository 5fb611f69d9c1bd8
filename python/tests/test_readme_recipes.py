"""The READMEs' recipes, run from their text as a user would run them: from
the top of the source tree (a scratch folder with the tree's folders linked
in and `build` naming the build under test), in a network of their own
(tools/private-loopback) where port 3000, which they name, is theirs. Every
fenced block that could be run is marked in its README as a recipe or, with
the reason, as not one, and every recipe is run by a test here or by the
script named in RUN_ELSEWHERE."""

from __future__ import annotations

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

import pytest

from conftest import REPO_DIR, build_dir

sys.path.insert(0, str(REPO_DIR / "tests" / "recipes"))
import recipe  # noqa: E402  (tests/recipes/recipe.py)

READMES = ("README.md", "python/README.md", "sim/README.md")
# Blocks of these kinds are commands or programs a user may run.
RUNNABLE = {"", "sh", "bash", "shell", "console", "python"}
# The recipes that need more than the build (an install, a Release build, the
# packages, a browser) and the tests that run them.
RUN_ELSEWHERE = {
    ("README.md", "install"): "tests/install/deb_test.sh",
    ("README.md", "pkg-config"): "tests/install/install_test.sh",
    ("README.md", "cmake-package"): "tests/install/install_test.sh",
    ("README.md", "report"): "python/tests/test_report.py",  # needs a browser
    ("sim/README.md", "live-page"): "python/tests/test_http_page.py",  # its port is chosen, then fetched
}
STOPPED_ON_MARK = r"bot 0 stopped on the red mark"


@dataclass
class Ran:
    status: int
    output: str  # the recipe's standard output and error
    botsim: str  # the log of the botsim started beside it, "" for none
    folder: Path

    def __str__(self) -> str:
        """The ends of the output and log, for a failure's message."""
        return f"exit status {self.status}\n...{self.output[-3000:]}\nbotsim:\n...{self.botsim[-2000:]}"


def held_everywhere_but(*not_held: str) -> Callable[[Ran], None]:
    def check(ran: Ran) -> None:
        rows = dict(re.findall(r"^(\w+)\s+(held|not held)\s", ran.output, re.M))
        assert rows and all(result == ("not held" if name in not_held else "held") for name, result in rows.items()), \
            str(ran)

    return check


def stopped_on_mark(ran: Ran) -> None:
    assert re.search(STOPPED_ON_MARK, ran.botsim + ran.output), str(ran)


def printed(pattern: str) -> Callable[[Ran], None]:
    def check(ran: Ran) -> None:
        assert re.search(pattern, ran.output, re.M), str(ran)

    return check


def files(*names: str) -> Callable[[Ran], None]:
    def check(ran: Ran) -> None:
        for name in names:
            found = [p for p in ran.folder.glob(name) if p.stat().st_size > 0]
            assert found, f"the recipe made no {name}: {sorted(p.name for p in ran.folder.iterdir())}\n{ran}"

    return check


def gradescope_scores(scores: Dict[str, float]) -> Callable[[Ran], None]:
    def check(ran: Ran) -> None:
        tests = json.loads((ran.folder / "results" / "results.json").read_text())["tests"]
        assert {test["name"].split(":")[0]: test["score"] for test in tests} == scores, str(ran)

    return check


def recorded_and_dissected(ran: Ran) -> None:
    files("rec.pcapng", "out.mkv")(ran)
    assert re.search(r" cycle \d+ drive 09 ", ran.output), f"botlink-dump printed no cycle that drives bot 0:\n{ran}"
    assert re.search(r"^Bot link", ran.output, re.M), f"tshark's dissection:\n{ran}"


@dataclass
class Recipe:
    readme: str
    name: str
    botsim: Tuple[str, ...] = ()  # a botsim started first with these options; () for none
    before: Tuple[str, ...] = ()  # recipes of the same README run first, in the same folder
    session: Tuple[str, ...] = ()  # recipes of the same README whose text runs first in the same shell
    status: int = 0
    checks: Tuple[Callable[[Ran], None], ...] = ()
    limit: float = 180
    copied: Tuple[str, ...] = ()  # folders copied rather than linked, for a recipe that writes into them
    given: Dict[str, Tuple[str, str]] = field(default_factory=dict)  # a file the text takes as there: (readme, recipe)


RECIPES = [
    Recipe("README.md", "python", botsim=("--lockstep",), checks=(stopped_on_mark,)),
    Recipe("README.md", "step-environment", botsim=("--lockstep",), checks=(stopped_on_mark,)),
    Recipe("README.md", "grade", checks=(held_everywhere_but(), files("grade.xml"))),
    # The example presses its buttons from a thread of its own, in real time:
    # which cycle its request goes out in depends on the machine's load, and
    # botsim then says where the commands differ; it serves the run all the same.
    Recipe("README.md", "replay", before=("recording",),
           checks=(printed(r"client 1 logged in"), printed(r"client 1 out \("))),
    Recipe("python/README.md", "controller", botsim=("--lockstep",), checks=(stopped_on_mark,)),
    Recipe("python/README.md", "venv", botsim=("--lockstep",), checks=(stopped_on_mark,), limit=300,
           copied=("python",), given={"my_controller.py": ("python/README.md", "controller")}),
    Recipe("python/README.md", "step-mode", botsim=("--lockstep",)),
    Recipe("python/README.md", "examples", botsim=("--lockstep",), checks=(stopped_on_mark, files("arena.p[np][gm]"))),
    Recipe("python/README.md", "grade", checks=(held_everywhere_but(), files("grade.xml"))),
    Recipe("python/README.md", "grade-example", session=("grade",), status=1,
           checks=(held_everywhere_but("gap", "no_mark"),), limit=300),
    Recipe("python/README.md", "grade-seeds", session=("grade",), status=1,
           checks=(printed(r"^u_turn: held in 20/20 seeds, 1/1 points"), printed(r"^gap: held in 0/20 seeds, 0/1 points"))),
    Recipe("python/README.md", "gradescope", session=("grade",),
           checks=(held_everywhere_but(), files("results/results.json"), gradescope_scores({"default": 1, "u_turn": 2}))),
    Recipe("python/README.md", "classroom", session=("grade",),
           checks=(files("github_output", "summary.md"), printed(r"^\| s\\_bends \| held \| "))),
    Recipe("python/README.md", "junit-matrix", session=("grade",),
           checks=(held_everywhere_but(), files("grade-default.xml", "grade-u_turn.xml"))),
    Recipe("sim/README.md", "until", checks=(printed(r'\] held: "bot 0 stopped on mark"'),)),
]
# Recipes run only before another (Recipe.before), in its test.
FIRST_STEPS = [
    Recipe("README.md", "recording", botsim=("--port", "3000"), checks=(stopped_on_mark, recorded_and_dissected)),
]

# How long a recipe's run may take past its own limit to end and be read,
# and then for what it left running to go.
RUN_GRACE_S = 30
END_WAIT_S = 10

# Inside the network of its own: botsim first (when asked for) and waited
# for, then the recipe, bounded; what either leaves running goes with the
# process group afterwards.
DRIVER = r"""
if [ -n "$RECIPE_BOTSIM" ]; then
  build/sim/botsim $RECIPE_BOTSIM >botsim.log 2>&1 &
  for _ in $(seq 100); do grep -q 'listening on' botsim.log && break; sleep 0.1; done
  grep -q 'listening on' botsim.log || { echo "botsim did not start listening in 10 s"; cat botsim.log; exit 125; }
fi
exec timeout "$RECIPE_LIMIT" "$@"
"""


def private_loopback() -> str:
    program = str(build_dir() / "tools" / "private-loopback")
    probe = subprocess.run([program, "true"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0 or "no network of its own" in probe.stderr:
        pytest.skip(f"the recipes name port 3000 and need a network of their own: {probe.stderr.strip()}")
    return program


def readme_text(readme: str) -> str:
    return (REPO_DIR / readme).read_text(encoding="utf-8")


def scratch_tree(folder: Path, copied: Tuple[str, ...]) -> None:
    """The top of the source tree as the recipes see it, with build the build under test."""
    folder.mkdir()
    (folder / "build").symlink_to(build_dir())
    for entry in REPO_DIR.iterdir():
        if entry.name.startswith(".") or entry.name.startswith("build") or (folder / entry.name).exists():
            continue
        if entry.name in copied:
            shutil.copytree(entry, folder / entry.name,
                            ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
        else:
            (folder / entry.name).symlink_to(entry)


def run_recipe(case: Recipe, folder: Path, loopback: str) -> Ran:
    text = "".join(recipe.recipe(readme_text(case.readme), name) for name in (*case.session, case.name))
    language = next(b.language for b in recipe.blocks(readme_text(case.readme)) if b.label == case.name)
    env = {k: v for k, v in os.environ.items() if k not in ("BOTLINK_LIBRARY", "BOTSIM", "PYTHONPATH")}
    # No display here, and pip must not look for an index.
    env.update(BOTLINK_WINDOW="headless", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               RECIPE_BOTSIM=" ".join(case.botsim), RECIPE_LIMIT=str(case.limit))
    if language == "python":
        # As the README has it: the library and the package of the build and the tree.
        env.update(BOTLINK_LIBRARY=str(folder / "build" / "link" / "libbotlink.so"), PYTHONPATH="python")
        (folder / f"{case.name}.py").write_text(text)
        command = [sys.executable, f"{case.name}.py"]
    else:
        (folder / f"{case.name}.sh").write_text(text)
        command = ["bash", "-eo", "pipefail", f"{case.name}.sh"]
    process = subprocess.Popen([loopback, "bash", "-c", DRIVER, "driver", *command], cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=case.limit + RUN_GRACE_S)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(END_WAIT_S)
    log = folder / "botsim.log"
    return Ran(process.returncode, output, log.read_text(errors="replace") if log.exists() else "", folder)


def steps_of(case: Recipe) -> List[Recipe]:
    """The recipes a case needs first, then the case."""
    return [next(r for r in RECIPES + FIRST_STEPS if (r.readme, r.name) == (case.readme, earlier))
            for earlier in case.before] + [case]


def run_with_first_steps(case: Recipe, folder: Path, loopback: str) -> List[Tuple[Recipe, Ran]]:
    """The recipes a case needs first, then the case, in one folder; stops at the first that fails."""
    scratch_tree(folder, case.copied)
    for name, (readme, source) in case.given.items():
        (folder / name).write_text(recipe.recipe(readme_text(readme), source))
    done = []
    for step in steps_of(case):
        (folder / "botsim.log").unlink(missing_ok=True)
        ran = run_recipe(step, folder, loopback)
        done.append((step, ran))
        if ran.status != step.status:
            break
    return done


@pytest.fixture(scope="module")
def recipes_ran(tmp_path_factory) -> Dict[Tuple[str, str], List[Tuple[Recipe, Ran]]]:
    """Every recipe run at once, each in a network of its own (most of them
    wait on a controller's real-time run); each test then checks its own."""
    loopback = private_loopback()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(RECIPES)) as pool:
        futures = {(case.readme, case.name): pool.submit(run_with_first_steps, case,
                                                         tmp_path_factory.mktemp(case.name) / "tree", loopback)
                   for case in RECIPES}
        return {key: future.result() for key, future in futures.items()}


# A recipe's test waits for every recipe, which its fixture runs at once:
# its time limit is the longest recipe's with its first steps, and room to
# copy the trees.
RECIPES_LIMIT_S = max(sum(step.limit + RUN_GRACE_S + END_WAIT_S for step in steps_of(case)) for case in RECIPES) + 60


@pytest.mark.timeout(RECIPES_LIMIT_S)
@pytest.mark.parametrize("case", RECIPES, ids=lambda case: f"{case.readme}:{case.name}")
def test_recipe(case: Recipe, recipes_ran):
    for step, ran in recipes_ran[(case.readme, case.name)]:
        what = step.name if step is case else f"{step.name}, run before {case.name},"
        assert ran.status == step.status, f"{what} expected exit status {step.status}:\n{ran}"
        for check in step.checks:
            check(ran)


def test_every_block_that_could_run_is_a_recipe_or_says_why_not():
    run_here = {(case.readme, case.name) for case in RECIPES + FIRST_STEPS}
    problems: List[str] = []
    for readme in READMES:
        text = readme_text(readme)
        problems += [f"{readme}:{line}: an indented code block: fence it and mark it"
                     for line in recipe.indented_blocks(text)]
        for block in recipe.blocks(text):
            where = f"{readme}:{block.line}"
            if block.marker is None and block.language in RUNNABLE:
                problems.append(f"{where}: neither <!-- recipe: NAME --> nor <!-- not a recipe: REASON -->")
            elif block.marker == "recipe" and (readme, block.label) not in run_here:
                script: Optional[str] = RUN_ELSEWHERE.get((readme, block.label))
                if script is None:
                    problems.append(f"{where}: recipe {block.label} is run by no test")
                elif block.label not in (REPO_DIR / script).read_text():
                    problems.append(f"{where}: {script} does not run recipe {block.label}")
    assert not problems, "\n".join(problems)


def test_the_check_finds_a_block_left_unmarked_and_one_only_indented():
    text = ("Intro:\n\n<!-- recipe: one -->\n```\necho one\n```\n\n"
            "<!-- not a recipe: needs a display -->\n```python\nshow()\n```\n\n"
            "```\necho forgotten\n```\n\n```text\noutput\n```\n\n"
            "- a list item\n\n    its second paragraph\n\nRun:\n\n    echo indented\n")
    found = [(b.line, b.language, b.marker, b.label) for b in recipe.blocks(text)]
    assert found == [(4, "", "recipe", "one"), (9, "python", "not a recipe", "needs a display"),
                     (13, "", None, ""), (17, "text", None, "")]
    assert recipe.recipe(text, "one") == "echo one\n"
    assert recipe.indented_blocks(text) == [27]
