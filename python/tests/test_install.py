"""pip installs the package into a venv, offline, with Debian's setuptools."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

from conftest import PYTHON_DIR


def test_pip_installs_the_package_and_a_library_put_beside_it(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    shutil.copy(os.environ["BOTLINK_LIBRARY"], source / "botlink" / "libbotlink.so")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("BOTLINK_LIBRARY", "PYTHONPATH")}
    env.update(PIP_NO_INDEX="1", PIP_FIND_LINKS="", PIP_DISABLE_PIP_VERSION_CHECK="1")
    installed = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-build-isolation", str(source)],
        env=env, capture_output=True, text=True, timeout=300,
    )
    assert installed.returncode == 0, installed.stdout + installed.stderr

    used = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import botlink, botlink.sim; print(botlink.__file__); print(botlink.library()._name); "
         "print(botlink.result_text(18)); print(botlink.sim.__file__)"],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60,
    )
    assert used.returncode == 0, used.stderr
    package_file, library, text, sim_file = used.stdout.splitlines()
    assert package_file.startswith(str(venv))
    assert sim_file.startswith(str(venv)), "botsim's control helper is installed with the package"
    assert library.startswith(str(venv)) and library.endswith("botlink/libbotlink.so")
    assert text == "refused: the bot is held by another client"

    grader = subprocess.run([str(venv / "bin" / "botlink-grade"), "--help"],
                            env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert grader.returncode == 0 and grader.stdout.startswith("usage: botlink-grade "), grader.stderr
