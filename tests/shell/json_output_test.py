#!/usr/bin/env python3
"""Validates the shell's JSON output against docs/json-output.schema.json.

    json_output_test.py QUERY_SHELL SCHEMA

Runs the shell from the top of the source tree on the samples and on a file of awkward text,
with queries that give every kind of record, and checks that every line of standard output is
one ASCII JSON object that the schema accepts, with its keys in the schema's order. Exits 77
(skipped) where python3-jsonschema is missing.
"""

import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed; skipped")
    sys.exit(77)


class Pairs(list):
    """A JSON object as the (key, value) pairs it was written with, in their order."""


def records(shell, args):
    run = subprocess.run([shell, "--output", "json"] + args, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    lines = run.stdout.split(b"\n")
    assert lines[-1] == b"", f"the output does not end with a line end: {lines[-1]!r}"
    parsed = []
    for line in lines[:-1]:
        line.decode("ascii")  # raises on any byte outside ASCII
        parsed.append(json.loads(line, object_pairs_hook=Pairs))
    return parsed


def as_dict(pairs):
    """The record with its objects as dicts, and the order of the keys of each object."""
    if isinstance(pairs, Pairs):
        return {key: as_dict(value) for key, value in pairs}
    if isinstance(pairs, list):
        return [as_dict(item) for item in pairs]
    return pairs


def check_key_order(pairs, schema_node, defs, where):
    """Each object's keys come in the order of the schema's properties."""
    while "$ref" in schema_node:
        schema_node = defs[schema_node["$ref"].split("/")[-1]]
    if isinstance(pairs, Pairs):
        properties = schema_node.get("properties")
        if properties:
            keys = [key for key, _ in pairs]
            assert keys == list(properties), f"{where}: keys {keys}"
            for key, value in pairs:
                check_key_order(value, properties[key], defs, f"{where}.{key}")
    elif isinstance(pairs, list) and "items" in schema_node:
        for i, item in enumerate(pairs):
            check_key_order(item, schema_node["items"], defs, f"{where}[{i}]")


def main():
    shell, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    defs = schema["$defs"]

    with tempfile.TemporaryDirectory() as work:
        # Bytes that are not UTF-8, a control byte, a quote, a backslash, characters outside
        # ASCII and past U+FFFF, and a value longer than a record carries.
        odd = os.path.join(work, "odd.ir")
        with open(odd, "wb") as f:
            f.write(b'm {\n  a(s = "\xff\x01\\"\\\\\xc3\xa9\xf0\x9f\x98\x80", n = -12, big = "'
                    + b"x" * 5000 + b'")\n  a(s = "\xe2\x82")\n}\n')
        script = os.path.join(work, "queries.tq")
        with open(script, "w") as f:
            f.write('match hasName("arith.add")\nmatch hasNam("x")\n')
        sessions = [
            ["examples/loops.ir", "examples/dataflow.ir", "-c",
             'match hasChild(hasName("mem.load").extract("ld")).extract("parent")', "-c",
             'match allOf(hasName("mem.load"), hasAncestor(hasName("func.def").extract("fn")), '
             'hasAncestor(hasName("ctl.loop").extract("loop")))', "-c",
             'set max-matches 1\nmatch isLeaf()', "-c", 'match hasName("none")'],
            ["examples/dataflow.ir", "-f", script, "-c", "match anyOf(hasName(\"a\")",
             "-c", "match hasName(1)"],
            [odd, "-c", b'match hasName("a").extract("\xe9t\xe9")'],
            ["examples/loops.ir", "-c", "unload examples/loops.ir", "-c", "match isLeaf()"],
        ]
        seen = {"match": [], "summary": [], "error": []}
        for args in sessions:
            for pairs in records(shell, args):
                record = as_dict(pairs)
                errors = sorted(validator.iter_errors(record), key=str)
                assert not errors, f"{args}: {str(record)[:300]}: {errors[0].message[:300]}"
                check_key_order(pairs, defs[record["type"]], defs, record["type"])
                seen[record["type"]].append(record)

    for kind, found in seen.items():
        assert found, f"no {kind} record"
    matches, errors = seen["match"], seen["error"]
    # Names bound at any depth, each with its own name.
    assert any({b["name"] for b in m["bindings"]} == {"fn", "loop"} for m in matches)
    assert any([b["name"] for b in m["bindings"]] == ["ld", "parent"] for m in matches)
    # Values with their types, and integers as numbers.
    loop = next(m for m in matches if m["op"] == "ctl.loop" and m["file"].endswith("dataflow.ir"))
    assert loop["results"] == [{"name": "%sum", "type": "i32"}], loop
    assert loop["attributes"] == {"lower": 0, "step": 1}, loop
    # The awkward text: escapes, the project's \xNN for bytes that are not UTF-8, and the cut.
    odd_matches = [m for m in matches if m["file"].endswith("odd.ir")]
    first, second = odd_matches[0]["attributes"], odd_matches[1]["attributes"]
    assert first["s"] == "\\xff\x01\"\\\u00e9\U0001f600", first["s"]
    assert first["n"] == -12
    assert first["big"] == "x" * 4096 + "...", len(first["big"])
    assert second["s"] == "\\xe2\\x82", second["s"]
    assert odd_matches[0]["bindings"][0]["name"] == "\\xe9t\\xe9"
    # Errors of the query, of a script's line, and of a session with no file.
    unknown = next(e for e in errors if e["query"] == 'hasNam("x")')
    assert (unknown["file"], unknown["line"], unknown["column"], unknown["message"]) == (
        None, 2, 7, "Matcher not found: hasNam"), unknown
    assert any(e["file"] is None and e["line"] is None and "no IR file" in e["message"]
               for e in errors)
    summaries = [(s["file"], s["matches"], s["shown"]) for s in seen["summary"]]
    assert ("examples/loops.ir", 11, 1) in summaries, summaries
    print(f"{sum(len(v) for v in seen.values())} records valid")


if __name__ == "__main__":
    main()
