#!/usr/bin/env python3
"""The dissector and the report page as shipped hold protocol/'s fields as
botlink-wire-tables writes them now, followed by their own code unchanged:
the dissector the build writes and the one cmake --install puts where
Wireshark looks, and the script of a report botlink-dump writes.
Usage: wire_tables_test.py GENERATOR DISSECTOR_BODY PAGE_BODY BUILD_DIR BOTLINK_DUMP RECORDING"""
import pathlib
import re
import subprocess
import sys
import tempfile


def table(generator, format):
    return subprocess.run([generator, format], check=True, capture_output=True, text=True).stdout


def installed_dissector(build_dir, prefix):
    subprocess.run(["cmake", "--install", build_dir, "--component", "tools", "--prefix", prefix],
                   check=True, capture_output=True)
    found = sorted(pathlib.Path(prefix).glob("lib*/**/wireshark/plugins/botlink.lua"))
    return found[0].read_text() if found else None


def report_script(dump, recording, out):
    subprocess.run([dump, "--report", out, recording], check=True, capture_output=True)
    scripts = re.findall(r"<script>(.*?)</script>", pathlib.Path(out).read_text(), re.DOTALL)
    return scripts[-1] if scripts else None


def main():
    generator, dissector_body, page_body, build_dir, dump, recording = sys.argv[1:7]
    lua = table(generator, "lua") + pathlib.Path(dissector_body).read_text()
    js = table(generator, "js") + pathlib.Path(page_body).read_text()
    failures = []
    if "local wire = {" not in lua or "held by other" not in lua or "const wire = " not in js:
        failures.append("the generator's tables lack protocol/'s fields")
    with tempfile.TemporaryDirectory() as scratch:
        shipped = [
            ("the built dissector", pathlib.Path(build_dir, "tools", "wireshark", "botlink.lua").read_text(), lua),
            ("the installed dissector", installed_dissector(build_dir, scratch + "/prefix"), lua),
            ("the report's script", report_script(dump, recording, scratch + "/report.html"), js),
        ]
    for what, text, expected in shipped:
        if text != expected:
            failures.append(f"{what} is not protocol/'s table followed by its code")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
