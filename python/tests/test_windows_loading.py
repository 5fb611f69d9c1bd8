"""What of the package's Windows side runs here without Windows: the places
it looks for botlink.dll and for botsim, in order, with the platform set to
Windows, and its ctypes declarations against the header as compilers with a
2-byte wchar_t (MinGW for Windows, gcc -fshort-wchar) and a 4-byte one read it."""

from __future__ import annotations

import ctypes
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from botlink import _native, programs
from conftest import REPO_DIR

PACKAGE_DIR = Path(_native.__file__).resolve().parent


@pytest.mark.parametrize("platform, found, expected", [
    ("win32", None, [str(PACKAGE_DIR / "botlink.dll"), "botlink.dll"]),
    # find_library searches the PATH on Windows and gives the whole path.
    ("win32", r"C:\tools\botlink.dll", [str(PACKAGE_DIR / "botlink.dll"), r"C:\tools\botlink.dll", "botlink.dll"]),
    ("linux", None, [str(PACKAGE_DIR / "libbotlink.so"), str(PACKAGE_DIR / "libbotlink.so.1"),
                     "libbotlink.so", "libbotlink.so.1"]),
])
def test_the_library_beside_the_package_is_tried_first(monkeypatch, platform, found, expected):
    monkeypatch.delenv(_native.LIBRARY_VARIABLE, raising=False)
    monkeypatch.setattr("sys.platform", platform)
    monkeypatch.setattr("ctypes.util.find_library", lambda name: found if name == "botlink" else None)
    assert [path for _, path in _native._candidates()] == expected


# The C type each ctypes type stands for, as a C++ trait the header's
# declaration must meet; c_wchar_p is the platform's wchar_t, as ctypes'
# c_wchar is, whatever its size; c_void_p is any pointer (a buffer, the hook).
C_TYPES = {
    ctypes.c_uint8: "std::uint8_t", ctypes.c_int8: "std::int8_t", ctypes.c_uint16: "std::uint16_t",
    ctypes.c_uint32: "std::uint32_t", ctypes.c_int32: "std::int32_t", ctypes.c_uint64: "std::uint64_t",
    ctypes.c_float: "float", ctypes.c_size_t: "std::size_t", None: "void",
}
POINTEES = {ctypes.c_wchar_p: "wchar_t", ctypes.c_char_p: "char"}


def type_check(ctype, expression: str) -> str:
    if ctype is ctypes.c_void_p:
        return f"std::is_pointer_v<{expression}>"
    if ctype in POINTEES:
        return f"points_to<{expression}, {POINTEES[ctype]}>()"
    if hasattr(ctype, "_type_") and not isinstance(ctype._type_, str):
        return f"points_to<{expression}, {C_TYPES.get(ctype._type_, ctype._type_.__name__)}>()"
    return f"std::is_same_v<{expression}, {C_TYPES[ctype]}>"


def signature_checks() -> str:
    lines = []
    for name, (result, arguments) in _native._SIGNATURES.items():
        lines.append(f"static_assert(arity(&{name}) == {len(arguments)}, \"{name}: number of arguments\");")
        lines.append(f"static_assert({type_check(result, f'Result<decltype(&{name})>')}, \"{name}: result\");")
        for index, argument in enumerate(arguments):
            check = type_check(argument, f"Argument<{index}, decltype(&{name})>")
            lines.append(f"static_assert({check}, \"{name}: argument {index}\");")
    for field, ctype in _native.BotLinkInfo._fields_:
        offset = getattr(_native.BotLinkInfo, field).offset
        lines.append(f"static_assert(offsetof(BotLinkInfo, {field}) == {offset}, \"BotLinkInfo.{field}\");")
    lines.append(f"static_assert(sizeof(BotLinkInfo) == {ctypes.sizeof(_native.BotLinkInfo)}, \"BotLinkInfo\");")
    return "\n".join(lines)


CHECK_PREAMBLE = """
#include <botlink/botlink.h>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
template <class F> struct Parts;
template <class R, class... A> struct Parts<R (*)(A...)> { using result = R; using arguments = std::tuple<A...>; };
template <class F> using Result = typename Parts<F>::result;
template <std::size_t I, class F> using Argument = std::tuple_element_t<I, typename Parts<F>::arguments>;
template <class R, class... A> constexpr std::size_t arity(R (*)(A...)) { return sizeof...(A); }
template <class P, class T> constexpr bool points_to() {
  return std::is_pointer_v<P> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, T>;
}
"""

COMPILERS = [
    ("x86_64-w64-mingw32-g++-posix", [], 2),
    ("g++", ["-fshort-wchar"], 2),
    ("g++", [], 4),
]


@pytest.mark.parametrize("compiler, options, wchar_size", COMPILERS)
def test_the_ctypes_declarations_are_the_headers(tmp_path, compiler, options, wchar_size):
    if not shutil.which(compiler):
        pytest.skip(f"{compiler} is not installed (the Windows stage installs it)")
    source = tmp_path / "signatures.cpp"
    source.write_text(CHECK_PREAMBLE + f"static_assert(sizeof(wchar_t) == {wchar_size});\n" + signature_checks() + "\n")
    compiled = subprocess.run([compiler, "-std=c++17", "-fsyntax-only", *options, "-I", str(REPO_DIR / "include"),
                               str(source)], capture_output=True, text=True, timeout=120)
    assert compiled.returncode == 0, compiled.stderr


def executable(path: Path) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(os.environ["BOTSIM"], path)
    return path


@pytest.mark.parametrize("platform, variable, beside, on_path, expected", [
    ("linux", "named/botsim", "scripts/botsim", "bin/botsim", "named/botsim"),
    ("linux", None, "scripts/botsim", "bin/botsim", "scripts/botsim"),
    ("win32", None, "scripts/botsim.exe", "bin/botsim", "scripts/botsim.exe"),
    ("win32", None, "scripts/botsim", None, None),
    ("linux", None, None, "bin/botsim", "bin/botsim"),
    ("linux", None, None, None, None),
])
def test_botsim_is_found_named_then_beside_the_grader_then_on_the_path(
        tmp_path, monkeypatch, platform, variable, beside, on_path, expected):
    if beside:
        executable(tmp_path / beside)
    if on_path:
        executable(tmp_path / on_path)
    monkeypatch.setattr("sys.argv", [str(tmp_path / "scripts" / "botlink-grade")])
    monkeypatch.setenv("PATH", str(tmp_path / "bin"))
    if variable:
        monkeypatch.setenv("BOTSIM", str(tmp_path / variable))
    else:
        monkeypatch.delenv("BOTSIM", raising=False)
    monkeypatch.setattr("sys.platform", platform)
    assert programs.find_botsim() == (str(tmp_path / expected) if expected else None)
