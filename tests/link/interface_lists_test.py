#!/usr/bin/env python3
"""The public header's declarations are the one list of the C interface: the
version script the build writes from them and Python's ctypes table must
name the same functions, and Python must declare each with the header's
argument and result types. exports_test and dll_tables_test hold the built
library's own export table to the version script.
Usage: interface_lists_test.py HEADER EXPORTS_MAP NATIVE_PY"""
import ctypes
import importlib.util
import re
import sys

DECLARATION = re.compile(r"^BOTLINK_API\s+([^;]*?)\b([A-Za-z]+)\s*\(([^)]*)\)\s*;", re.MULTILINE | re.DOTALL)

# The ctypes type Python declares for each C type of the header. A byte
# buffer and the cycle hook go as plain pointers: Python passes any buffer
# and a CFUNCTYPE object or None there.
SCALARS = {
    "void": None, "ResultCode": ctypes.c_uint32, "uint8_t": ctypes.c_uint8, "int8_t": ctypes.c_int8,
    "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32, "int32_t": ctypes.c_int32,
    "uint64_t": ctypes.c_uint64, "size_t": ctypes.c_size_t, "float": ctypes.c_float,
    "BotCycleHook": ctypes.c_void_p,
}
POINTERS = {"char": ctypes.c_char_p, "wchar_t": ctypes.c_wchar_p, "void": ctypes.c_void_p, "uint8_t": ctypes.c_void_p}


def header_declarations(header):
    """name -> (result type, [argument types]) as C spells them, without const."""
    with open(header, encoding="utf-8") as source:
        text = source.read()
    declarations = {}
    for result, name, arguments in DECLARATION.findall(text):
        types = [] if arguments.strip() == "void" else [
            re.sub(r"\s*\b\w+$", "", argument.strip()) for argument in arguments.split(",")]
        declarations[name] = (plain(result), [plain(kind) for kind in types])
    return declarations


def plain(kind):
    return re.sub(r"\s+", "", kind.replace("const", ""))


def ctypes_of(kind, structures):
    if not kind.endswith("*"):
        return SCALARS[kind]
    pointee = kind[:-1]
    if pointee in POINTERS:
        return POINTERS[pointee]
    return ctypes.POINTER(structures.get(pointee) or SCALARS[pointee])


def map_names(exports_map):
    with open(exports_map, encoding="utf-8") as source:
        return re.findall(r"^\s+([A-Za-z]+);$", source.read(), re.MULTILINE)


def load_native(path):
    found = importlib.util.spec_from_file_location("botlink_native", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def same_names(failures, what, names, declared):
    if set(names) != set(declared):
        failures.append(f"{what}: missing {sorted(set(declared) - set(names))}, "
                        f"not in the header {sorted(set(names) - set(declared))}")
    if len(names) != len(set(names)):
        failures.append(f"{what}: names listed twice")


def signature_failures(declared, signatures, structures):
    failures = []
    for name in sorted(set(declared) & set(signatures)):
        result, arguments = declared[name]
        expected = (ctypes_of(result, structures), [ctypes_of(kind, structures) for kind in arguments])
        if tuple(signatures[name]) != expected:
            failures.append(f"{name}: Python declares {signatures[name]}, the header {result}({', '.join(arguments)})")
    return failures


def main():
    header, exports_map, native_path = sys.argv[1:4]
    declared = header_declarations(header)
    native = load_native(native_path)
    failures = [] if len(declared) > 20 else [f"only {sorted(declared)} found in {header}"]
    same_names(failures, "the version script", map_names(exports_map), declared)
    same_names(failures, "Python's _SIGNATURES", list(native._SIGNATURES), declared)
    strays = sorted(set(native._NEVER_WAIT) - set(declared))
    if strays:
        failures.append(f"Python's _NEVER_WAIT names functions the header does not declare: {strays}")
    failures += signature_failures(declared, native._SIGNATURES, {"BotLinkInfo": native.BotLinkInfo})
    print(f"{len(declared)} functions declared by the header")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
