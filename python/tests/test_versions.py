"""One version for everything: every program's --version, the package's
version, the library's; a library of another major version or without a
function the package needs is refused in one sentence."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import botlink
from botlink import _native
from conftest import PYTHON_DIR, header_text


def header_version() -> str:
    parts = dict(re.findall(r"^#define BOTLINK_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", header_text(), re.MULTILINE))
    return f"{parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"


PROGRAMS = [
    # (the program as its variable or module names it, its name, what follows the version)
    ("BOTSIM", "botsim", ""),
    ("BOTLINK_DUMP", "botlink-dump", ""),
    ("BOT_EXAMPLE", "bot-example", f" (botlink {header_version()})"),
    ("botlink.grade", "botlink-grade", ""),
]


@pytest.mark.parametrize("program, name, rest", PROGRAMS)
def test_every_program_says_its_version(program, name, rest):
    command = [sys.executable, "-m", program] if program.startswith("botlink.") else [os.environ[program]]
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    answered = subprocess.run(command + ["--version"], env=env, capture_output=True, text=True, timeout=60)
    assert (answered.returncode, answered.stdout, answered.stderr) == (0, f"{name} {header_version()}{rest}\n", "")
    helped = subprocess.run(command + ["--help"], env=env, capture_output=True, text=True, timeout=60)
    assert "--version" in helped.stdout, f"{name} --help does not name --version"


def test_the_package_is_the_version_of_the_header_and_of_the_library():
    assert botlink.__version__ == header_version()
    assert botlink.library().BotVersion().decode() == botlink.__version__


def stub_library(directory: Path, version, leave_out: str = "") -> Path:
    """A real shared library exporting the package's functions as empty
    ones, but leave_out, with BotVersion giving version (None: no BotVersion)."""
    functions = [name for name in _native._SIGNATURES if name not in (leave_out, "BotVersion")]
    source = "".join(f"void {name}(void) {{}}\n" for name in functions)
    if version is not None:
        source += f'const char* BotVersion(void) {{ return "{version}"; }}\n'
    (directory / "stub.c").write_text(source)
    library = directory / "libbotlink.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(directory / "stub.c")], check=True, timeout=60)
    return library


major = botlink.__version__.split(".")[0]
other_major = f"{int(major) + 1}.0.0"
REFUSED = [
    # (BotVersion's text, function left out, what the sentence says)
    (other_major, "", f"is libbotlink {other_major}, but this botlink package {botlink.__version__} "
                      f"needs libbotlink {major}.x."),
    (None, "", f"is libbotlink older than 1.1 (it has no BotVersion), but this botlink package "
               f"{botlink.__version__} needs libbotlink {major}.x."),
    (f"{major}.0.0", "BotStep", f"is libbotlink {major}.0.0, which lacks BotStep, which this botlink package "
                                f"{botlink.__version__} needs."),
]


@pytest.mark.parametrize("version, leave_out, sentence", REFUSED)
def test_a_library_the_package_cannot_use_is_refused_naming_both_versions(tmp_path, version, leave_out, sentence):
    library = stub_library(tmp_path, version, leave_out)
    env = {k: v for k, v in os.environ.items() if k != "BOTLINK_LIBRARY"}
    env.update(BOTLINK_LIBRARY=str(library), PYTHONPATH=str(PYTHON_DIR))
    loaded = subprocess.run(
        [sys.executable, "-c",
         "import botlink\ntry:\n    botlink.library()\nexcept botlink.LibraryVersionError as error:\n    print(error)"],
        env=env, cwd="/", capture_output=True, text=True, timeout=60)
    assert loaded.returncode == 0, loaded.stderr
    assert loaded.stdout == f"{library} {sentence}\n"


def header_additions() -> dict:
    """The header's list of what each minor version added: "1.1" -> [names]."""
    block = re.search(r"What each minor version added.*?\*/", header_text(), re.DOTALL).group(0)
    entries = re.findall(r"(\d+\.\d+): ([^:]*?)(?=\s+\d+\.\d+:|\s*\*/)", block, re.DOTALL)
    return {version: re.findall(r"\w+", names) for version, names in entries}


def test_the_header_marks_the_version_that_added_each_function():
    from test_library import header_functions
    additions = header_additions()
    marked = [name for names in additions.values() for name in names]
    assert sorted(marked) == sorted(header_functions()), "each declared function is marked once, by one version"
    newest = max(additions, key=lambda version: tuple(map(int, version.split("."))))
    assert newest == header_version().rsplit(".", 1)[0], "the header's minor version is the newest that added"


def test_the_changelog_says_what_each_version_brought():
    headings = re.findall(r"^## (\S+)$", (PYTHON_DIR.parent / "CHANGELOG.md").read_text(), re.MULTILINE)
    assert headings[0] == header_version(), "the newest section is the header's version"
    assert [version.rsplit(".", 1)[0] for version in headings] == sorted(header_additions(), reverse=True)
