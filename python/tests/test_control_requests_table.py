"""botsim's table of control requests against those who name its requests:
the Python client (botlink.sim), sim/README.md's table and the live page.
The table comes from botsim-control-requests, built beside the tests of sim/."""

from __future__ import annotations

import ast
import json
import re
import subprocess
from typing import Dict, List, Set, Tuple

import pytest

from conftest import REPO_DIR, build_dir

# Requests of the table that BotsimControl leaves to its request() on purpose.
NOT_WRAPPED: Set[str] = set()

PYTHON_TYPE = {"whole": "int", "number": "float"}


@pytest.fixture(scope="module")
def table() -> Dict[str, dict]:
    program = build_dir() / "tests" / "sim" / "botsim-control-requests"
    if not program.exists():
        pytest.fail(f"{program} is missing; build the target botsim-control-requests")
    listed = json.loads(subprocess.run([str(program)], check=True, capture_output=True, text=True, timeout=10).stdout)
    return {request["name"]: request for request in listed}


def python_requests() -> Dict[str, Dict[str, Tuple[str, object]]]:
    """Each request that BotsimControl's methods send, with the fields they
    send: field -> (the parameter's annotation, its default or None)."""
    tree = ast.parse((REPO_DIR / "python" / "botlink" / "sim.py").read_text())
    control = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "BotsimControl")
    sent: Dict[str, Dict[str, Tuple[str, object]]] = {}
    for method in (node for node in control.body if isinstance(node, ast.FunctionDef)):
        parameters = method_parameters(method)
        for call in ast.walk(method):
            if is_request_call(call):
                fields = {keyword.arg: parameters[keyword.value.id] for keyword in call.keywords}
                sent[call.args[0].value] = fields
    return sent


def method_parameters(method: ast.FunctionDef) -> Dict[str, Tuple[str, object]]:
    arguments = method.args.args
    defaults = [None] * (len(arguments) - len(method.args.defaults)) + [ast.literal_eval(d) for d in method.args.defaults]
    return {a.arg: (ast.unparse(a.annotation) if a.annotation else "", d) for a, d in zip(arguments, defaults)}


def is_request_call(node: ast.AST) -> bool:
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "request"
            and isinstance(node.func.value, ast.Name) and node.func.value.id == "self"
            and bool(node.args) and isinstance(node.args[0], ast.Constant))


def readme_section(title: str) -> str:
    text = (REPO_DIR / "sim" / "README.md").read_text()
    start = text.index(f"## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def readme_requests() -> Dict[str, Set[str]]:
    """The requests of the table in the README's control channel section,
    each with the fields its example shows."""
    rows: List[str] = [line for line in readme_section("The control channel").splitlines() if line.startswith("| `{")]
    listed: Dict[str, Set[str]] = {}
    for row in rows:
        for example in re.findall(r"`(\{[^`]*\})`", row.split(" | ")[0]):
            fields = json.loads(example)
            name = fields.pop("cmd")
            listed[name] = set(fields)
    return listed


def readme_teacher_requests() -> Set[str]:
    sentence = re.search(r"They act through the control channel's requests \(([^)]*)\)",
                         readme_section("The live page"), re.S).group(1)
    return set(re.findall(r"`(\w+)`", sentence))


def page_requests() -> Set[str]:
    """The commands page.js sends: control({ cmd: '...' }) and its buttons' list."""
    script = (REPO_DIR / "sim" / "transport" / "page" / "page.js").read_text()
    sent = set(re.findall(r"cmd: '(\w+)'", script))
    for listed in re.findall(r"for \(const cmd of \[([^\]]*)\]\)", script):
        sent.update(re.findall(r"'(\w+)'", listed))
    return sent


def test_each_request_the_python_client_sends_is_in_the_table_with_its_fields_kinds_and_defaults(table):
    sent = python_requests()
    assert sent, "no request found in botlink/sim.py"
    for name, fields in sent.items():
        assert name in table, f"botlink.sim sends {name!r}, which botsim does not know"
        known = {field["name"]: field for field in table[name]["fields"]}
        assert set(fields) == set(known), f"{name}: botlink.sim sends {sorted(fields)}, the table has {sorted(known)}"
        for field, (annotation, default) in fields.items():
            assert annotation == PYTHON_TYPE[known[field]["kind"]], f"{name}.{field}: {annotation} for a {known[field]['kind']}"
            if known[field]["default"] is not None and default is not None:
                assert default == known[field]["default"], f"{name}.{field}: default {default} in botlink.sim"


def test_each_request_of_the_table_has_a_python_method_or_is_deliberately_left_to_request(table):
    wrapped = set(python_requests())
    assert not wrapped & NOT_WRAPPED, "a request both wrapped and listed as not wrapped"
    assert set(table) - NOT_WRAPPED == wrapped, f"without a method in botlink.sim: {sorted(set(table) - NOT_WRAPPED - wrapped)}"


def test_the_readme_lists_each_request_of_the_table_with_its_fields(table):
    listed = readme_requests()
    assert set(listed) == set(table), f"README only: {sorted(set(listed) - set(table))}, table only: {sorted(set(table) - set(listed))}"
    for name, fields in listed.items():
        assert fields == {field["name"] for field in table[name]["fields"]}, f"{name}: the README shows {sorted(fields)}"


def test_the_teacher_may_send_what_the_page_sends_and_the_readme_names(table):
    teacher = {name for name, request in table.items() if request["teacher"]}
    assert readme_teacher_requests() == teacher, f"the README's live page names {sorted(readme_teacher_requests())}"
    assert page_requests() == teacher, f"page.js sends {sorted(page_requests())}, the teacher may send {sorted(teacher)}"
