"""The module answers as the query shell does, on the samples."""

import glob
import json
import os
import subprocess

import pytest

import tavro_query as tq
from conftest import EXAMPLES, SHELL

QUERIES = [
    'hasChild(hasName("mem.load")).extract("load")',
    'hasDescendant(hasName("func.ret")).extract("ret")',
    'allOf(isLeaf(), hasAncestor(hasName("ctl.if"))).extract("if")',
    'allOf(isLeaf(), hasAncestor(hasName("ctl.if")).extract("if"))',
    'allOf(hasName("mem.load").extract("l"), hasAncestor(hasName("func.def")).extract("fn"))',
    'anyOf(hasName("cmp.lt"), hasAttr("slot"))',
    'hasParent(regionCount(2))',
]
SAMPLES = sorted(p for p in glob.glob(os.path.join(EXAMPLES, "*.ir"))
                 if not p.endswith("broken.ir"))


def shell_matches(path, query):
    """The shell's JSON matches, each as (position, op, [(binding, position, op)])."""
    out = subprocess.run([SHELL, path, "--output", "json", "-c", "match " + query],
                         capture_output=True, text=True, check=True).stdout
    records = [json.loads(line) for line in out.splitlines()]
    return [((r["file"], r["line"], r["column"]), r["op"],
             [(b["name"], (r["file"], b["line"], b["column"]), b["op"]) for b in r["bindings"]])
            for r in records if r["type"] == "match"]


def module_matches(path, query):
    found = []
    for match in tq.read_ir(path).match(tq.Query(query)):
        d = match.to_dict()
        bound = [(name, (b["file"], b["line"], b["column"]), b["op"])
                 for name, ops in d["bindings"].items() for b in ops]
        found.append(((d["file"], d["line"], d["column"]), d["op"], bound))
    return found


@pytest.mark.parametrize("path", SAMPLES, ids=os.path.basename)
def test_the_module_finds_what_the_shell_finds(path):
    assert len(SAMPLES) >= 2
    for query in QUERIES:
        shell = shell_matches(path, query)
        module = module_matches(path, query)
        # The shell shows matches in source order; the library's order is post-order.
        assert sorted(module) == sorted(shell), query
        assert len(module) == len(shell)
