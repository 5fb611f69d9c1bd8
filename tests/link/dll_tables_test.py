#!/usr/bin/env python3
"""botlink.dll exports exactly the names of exports.map and imports only
Windows' own DLLs (FFmpeg, the C++ runtime and winpthread are linked in).
Usage: dll_tables_test.py BOTLINK_DLL OBJDUMP EXPORTS_MAP"""
import re
import subprocess
import sys

# DLLs that every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "winmm.dll", "bcrypt.dll",
               "user32.dll", "ole32.dll", "advapi32.dll", "iphlpapi.dll"}


def tables(dll, objdump):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    names = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    exports = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", names, re.MULTILINE))
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", text)}
    return exports, imports


def main():
    dll, objdump, exports_map = sys.argv[1:4]
    with open(exports_map, encoding="utf-8") as source:
        expected = set(re.findall(r"^\s+([A-Za-z]+);$", source.read(), re.MULTILINE))
    exports, imports = tables(dll, objdump)
    failures = []
    if exports != expected:
        failures.append(f"exports: missing {sorted(expected - exports)}, extra {sorted(exports - expected)}")
    foreign = sorted(name for name in imports
                     if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-"))
    if foreign:
        failures.append(f"imports DLLs that are not Windows' own: {foreign}")
    if not expected:
        failures.append("exports.map lists no names")
    print(f"{len(exports)} exports; imports {sorted(imports)}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
