"""Reading IR into trees, their operations, the lifetime of what a match hands out, and
matching from several threads."""

import gc
import os
import threading
import time

import pytest

import tavro_query as tq
from conftest import generate

TWO_LOADS = """\
m {
  loop(n = "4") {
    mem.load(slot = 0)
    mem.load(slot = 1)
  }
  mem.load(slot = 2)
}
"""


def test_parse_ir_gives_operations_with_their_positions_and_attributes():
    tree = tq.parse_ir(TWO_LOADS, name="two.ir")
    assert tree.name == "two.ir"
    root = tree.root
    assert (root.name, root.file, root.line, root.column) == ("m", "two.ir", 1, 1)
    loads = tree.match('hasName("mem.load")')
    assert [m.operation.to_dict() for m in loads] == [
        {"op": "mem.load", "file": "two.ir", "line": line, "column": column,
         "attributes": {"slot": slot}, "results": [], "operands": []}
        for line, column, slot in [(3, 5, "0"), (4, 5, "1"), (6, 3, "2")]]
    assert tq.parse_ir("a\n").root.file == "<string>"


VALUES = """\
func.def {
  ^entry(%a: mem.ref, %i: i64):
    %x = mem.load(%a, %i) : i32
    %y = mem.load(%a, %i) : i32
    %s = arith.add(%x, %y) : i32
    %t = arith.add(%s, %s)
    func.ret(%t)
}
"""


def test_operations_give_their_results_and_operands():
    tree = tq.parse_ir(VALUES)
    adds = [m.operation for m in tree.match('hasName("arith.add")')]
    assert [(op.results, op.operands) for op in adds] == [
        ([{"name": "s", "type": "i32"}],
         [{"name": "x", "type": "i32"}, {"name": "y", "type": "i32"}]),
        ([{"name": "t", "type": None}],
         [{"name": "s", "type": "i32"}, {"name": "s", "type": "i32"}]),  # one value used twice
    ]
    load = tree.match('hasName("mem.load")')[0].operation.to_dict()
    assert (load["results"], load["operands"]) == (
        [{"name": "x", "type": "i32"}],
        [{"name": "a", "type": "mem.ref"}, {"name": "i", "type": "i64"}])


def test_a_string_that_is_not_utf8_comes_through_escaped(tmp_path):
    path = tmp_path / "bytes.ir"
    path.write_bytes(b'a(k = "\xff\xfe")\n')
    attributes = tq.read_ir(path).root.attributes
    assert attributes["k"].encode("utf-8", "surrogateescape") == b"\xff\xfe"


@pytest.mark.parametrize("text, message, line, column", [
    ("m {\n  a\n", "expected '}' to close the region opened at line 1, column 3, found end of file",
     3, 1),
    ('m {\n  a(b = "c)\n}\n', "expected '\"' to close the string before the end of the line",
     2, 9),
    ("", "expected an operation name, found end of file", 1, 1),
    ("a b\n", "expected the end of the file after the top-level operation, found name 'b'", 1, 3),
])
def test_text_that_does_not_read_raises_ir_error_with_its_position(text, message, line, column):
    with pytest.raises(tq.IRError) as raised:
        tq.parse_ir(text, name="bad.ir")
    error = raised.value
    assert (error.message, error.file, error.line, error.column) == (message, "bad.ir", line,
                                                                     column)
    assert str(error) == f"bad.ir:{line}:{column}: {message}"
    assert isinstance(error, ValueError)


def test_read_ir_reads_a_sample_and_reports_files_that_do_not_read(examples, tmp_path):
    tree = tq.read_ir(os.path.join(examples, "loops.ir"))
    assert tree.root.file == os.path.join(examples, "loops.ir")
    assert len(tree.match("isLeaf()")) == 11
    broken = os.path.join(examples, "broken.ir")
    with pytest.raises(tq.IRError) as raised:
        tq.read_ir(broken)
    assert (raised.value.line, raised.value.column) == (3, 26)
    assert str(raised.value) == (
        f"{broken}:3:26: expected ',' or ')' after the attribute value, found '{{'")
    for path, message in [(tmp_path / "missing.ir",
                           "cannot open the file: No such file or directory"),
                          (tmp_path, "cannot read the file: Is a directory")]:
        with pytest.raises(tq.IRError) as raised:
            tq.read_ir(path)  # a path object, as os.fspath takes it
        error = raised.value
        assert (error.message, error.line, error.column) == (message, None, None)
        assert str(error) == f"{path}: {message}"
    with pytest.raises(TypeError):  # not the file before the zero byte
        tq.read_ir(broken + "\0.ir")


def test_what_a_match_hands_out_keeps_its_tree_alive():
    tree = tq.parse_ir(TWO_LOADS)
    matches = tree.match('hasChild(hasName("mem.load")).extract("load")')
    root = tree.root
    del tree
    gc.collect()
    match, outer = matches
    assert outer.operation.name == "m"
    del matches, outer
    gc.collect()
    assert match.operation.name == "loop"
    loads = match.bindings["load"]
    del match
    gc.collect()
    assert [(op.name, op.line) for op in loads] == [("mem.load", 3), ("mem.load", 4)]
    assert root.name == "m"


def test_operations_compare_by_identity():
    tree = tq.parse_ir(TWO_LOADS)
    first = tree.match('hasName("loop")')[0].operation
    again = tree.match('hasChild(hasName("mem.load"))')[0].operation
    assert first == again and hash(first) == hash(again)
    assert tree.root != first
    other = tq.parse_ir(TWO_LOADS).match('hasName("loop")')[0].operation
    assert other != first


def test_threads_match_one_query_over_several_trees(generated):
    query = tq.Query('hasDescendant(hasName("mem.load")).extract("load")')
    expected = {}
    for path in generated:
        expected[path] = [m.to_dict() for m in tq.read_ir(path).match(query)]
        assert expected[path]
    found = {}

    def work(path):
        tree = tq.read_ir(path)
        for _ in range(3):
            found.setdefault(path, []).append([m.to_dict() for m in tree.match(query)])

    threads = [threading.Thread(target=work, args=(p,)) for p in generated]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for path in generated:
        assert found[path] == [expected[path]] * 3


def timed_match(tree, query):
    begin = time.monotonic()
    tree.match(query)
    return begin, time.monotonic()


def test_matching_lets_other_threads_run(tmp_path):
    # A thread that ticks while another matches: were the interpreter's lock held through a
    # match, it could not tick at all from the match's start to its end.
    query = tq.Query('hasDescendant(hasName("x"))')
    for operations in (100000, 400000, 1600000):  # a match long enough to tell, built or not
        tree = tq.read_ir(generate(tmp_path / "big.ir", operations, 7))
        begin, end = timed_match(tree, query)
        if end - begin > 0.05:
            break
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    calls = [timed_match(tree, query) for _ in range(3)]
    stop.set()
    ticker.join()
    for begin, end in calls:
        inside = [t for t in ticks if begin <= t <= end]
        gaps = [b - a for a, b in zip([begin] + inside, inside + [end])]
        assert max(gaps) < (end - begin) / 2
