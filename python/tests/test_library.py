"""Finding the library, the C signatures, and the result codes and texts."""

from __future__ import annotations

import ctypes
import os
import re
import subprocess
import sys

import pytest

import botlink
from conftest import PYTHON_DIR, REPO_DIR, header_text


def run_python(code: str, **environment: str) -> subprocess.CompletedProcess:
    """code in a fresh interpreter (the library is loaded once per process)."""
    env = {k: v for k, v in os.environ.items() if k != "BOTLINK_LIBRARY"}
    env.update(environment)
    env["PYTHONPATH"] = str(PYTHON_DIR)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd="/", capture_output=True, text=True, timeout=60)


def test_a_missing_library_is_reported_with_every_place_looked_in(tmp_path):
    missing = tmp_path / "libbotlink.so"
    named = run_python("import botlink; botlink.library()", BOTLINK_LIBRARY=str(missing))
    assert named.returncode != 0
    assert "LibraryNotFoundError" in named.stderr
    assert f"BOTLINK_LIBRARY={missing}: no such file" in named.stderr

    unset = run_python("import botlink; botlink.library()", LD_LIBRARY_PATH=str(tmp_path))
    assert unset.returncode != 0
    assert "BOTLINK_LIBRARY: not set" in unset.stderr
    assert "beside the package: " + str(PYTHON_DIR / "botlink" / "libbotlink.so") in unset.stderr
    assert "the system's loader: libbotlink.so" in unset.stderr


def test_a_library_beside_the_package_is_found(tmp_path):
    package = tmp_path / "botlink"
    package.mkdir()
    for source in (PYTHON_DIR / "botlink").glob("*.py"):
        (package / source.name).write_text(source.read_text())
    os.symlink(os.environ["BOTLINK_LIBRARY"], package / "libbotlink.so")
    env = {k: v for k, v in os.environ.items() if k != "BOTLINK_LIBRARY"}
    env["PYTHONPATH"] = str(tmp_path)
    found = subprocess.run(
        [sys.executable, "-c", "import botlink; print(botlink.library()._name)"],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60,
    )
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == str(package / "libbotlink.so")


def test_every_function_has_its_c_types():
    lib = botlink.library()
    assert lib.GetAngle.restype is ctypes.c_float
    assert lib.GetPhotoSensorValue.restype is ctypes.c_uint32
    assert lib.GetXPos.restype is ctypes.c_int32
    assert lib.Kick.argtypes == [ctypes.c_uint16, ctypes.c_uint8]
    assert lib.Drive.argtypes == [ctypes.c_uint8, ctypes.c_int8, ctypes.c_int8]
    assert lib.BotResultText.restype is ctypes.c_char_p
    assert isinstance(lib.GetAngle(0), float)
    assert ctypes.sizeof(botlink.BotLinkInfo) == 456
    for name in header_functions():
        assert getattr(lib, name).argtypes is not None, name


def header_functions() -> list:
    """The names the header declares with BOTLINK_API, the one list of the C interface."""
    names = re.findall(r"^BOTLINK_API [^(]*?\b(\w+)\(", header_text(), re.MULTILINE)
    assert len(names) > 20
    return names


def header_codes() -> dict:
    """The header's list of result codes: name without BOT_ -> (value, text)."""
    entries = re.findall(r'^\s*XX\(BOT_(\w+), (\d+), "([^"]*)"\)', header_text(), re.MULTILINE)
    return {name: (int(value), text) for name, value, text in entries}


def test_result_codes_match_the_header():
    codes = header_codes()
    assert codes["REFUSED_HELD_BY_OTHER"] == (18, "refused: the bot is held by another client")
    assert {code.name: code.value for code in botlink.ResultCode} == {
        name: value for name, (value, _) in codes.items()}
    for name, (value, text) in codes.items():
        assert botlink.result_text(value) == text, name


@pytest.mark.parametrize("code", list(botlink.ResultCode), ids=lambda code: code.name)
def test_every_code_has_the_librarys_text(code):
    text = botlink.result_text(code)
    assert text == botlink.library().BotResultText(code).decode()
    assert text != "unknown result code"
    error = botlink.BotError(code, "Something(1)")
    assert error.code is code
    assert error.text == text
    assert str(error) == f"Something(1): {text} (code {int(code)})"


def test_numbers_that_are_no_code_are_unknown():
    for number in (1, 4, 33, 255, 2**32 - 1, 2**32, -1):
        assert botlink.result_text(number) == "unknown result code"
    error = botlink.BotError(99)
    assert error.code == 99 and error.text == "unknown result code"
    with pytest.raises(TypeError):
        botlink.result_text("18")


def test_texts_say_what_a_refusal_means():
    assert botlink.result_text(18) == "refused: the bot is held by another client"
    assert botlink.result_text(botlink.ResultCode.SERVER_ENDED) == "the server shut down and ended the link"
