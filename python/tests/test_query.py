"""Queries and their errors, bindings, named values and completion."""

import pickle

import pytest

import tavro_query as tq
from tavro_query import ErrorKind

# Two loops, the first with two loads (which of them binds?), and a load outside any loop.
TREE = """\
f {
  loop {
    mem.load(slot = 0)
    mem.load(slot = 1)
  }
  loop {
    arith.add
  }
  mem.load(slot = 2)
}
"""


@pytest.fixture
def tree():
    return tq.parse_ir(TREE, name="t.ir")


def positions(ops):
    return [(op.name, op.line) for op in ops]


@pytest.mark.parametrize("text, rendered, errors", [
    ('hasChild(hasNme("x"))',
     ' 1:10: Matcher not found: hasNme\nhasChild(hasNme("x"))\n         ^',
     [(((1, 10), (1, 16)), ErrorKind.MatcherNotFound, "Matcher not found: hasNme")]),
    ("hasName(1)",
     "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)\n"
     "hasName(1)\n        ^",
     [(((1, 9), (1, 10)), ErrorKind.WrongArgumentType,
       "Incorrect type for arg 1. (Expected = String) != (Actual = Signed)")]),
    ('hasName("a"',
     "1:8: Error parsing matcher. Found end-of-code while looking for ')'.\n"
     'hasName("a"\n       ^',
     [(((1, 8), (1, 9)), ErrorKind.MissingCloseParen,
       "Error parsing matcher. Found end-of-code while looking for ')'.")]),
    ("isLeaf() x",
     "1:10: Unexpected end of code.\nisLeaf() x\n         ^",
     [(((1, 10), (1, 11)), ErrorKind.TrailingTokens, "Unexpected end of code.")]),
    ("undefinedName",
     "1:1: Value not found: undefinedName\nundefinedName\n^",
     [(((1, 1), (1, 14)), ErrorKind.ValueNotFound, "Value not found: undefinedName")]),
])
def test_a_text_that_does_not_parse_raises_query_error(text, rendered, errors):
    with pytest.raises(tq.QueryError) as raised:
        tq.Query(text)
    error = raised.value
    assert str(error) == rendered.lstrip()
    assert error.text == text
    assert [(e.range, e.kind, e.message) for e in error.errors] == errors
    assert isinstance(error, ValueError)


def test_a_match_binds_the_extract_name_to_what_its_relation_found(tree):
    query = tq.Query('hasChild(hasName("mem.load")).extract("load")')
    assert query.names == ["load"]
    matches = tree.match(query)
    assert [(m.operation.line, positions(m.bindings["load"])) for m in matches] == [
        (2, [("mem.load", 3), ("mem.load", 4)]),  # both matching children bind, in order
        (1, [("mem.load", 9)]),
    ]
    first = matches[0].to_dict()
    assert (first["bindings"], first["more_bindings"]) == ({"load": [
        {"op": "mem.load", "file": "t.ir", "line": line, "column": 5, "attributes": {"slot": slot},
         "results": [], "operands": []} for line, slot in [(3, "0"), (4, "1")]]}, 0)


def test_names_bind_below_the_top(tree):
    query = tq.Query('allOf(hasName("mem.load").extract("load"),'
                     ' hasParent(hasName("loop")).extract("in"))')
    assert query.names == ["load", "in"]
    assert [{name: positions(ops) for name, ops in m.bindings.items()}
            for m in tree.match(query)] == [
        {"load": [("mem.load", 3)], "in": [("loop", 2)]},
        {"load": [("mem.load", 4)], "in": [("loop", 2)]},
    ]


def test_the_matches_come_in_post_order_and_bind_nothing_without_a_name(tree):
    matches = tree.match('anyOf(hasName("loop"), hasName("mem.load"))')
    assert [m.operation.line for m in matches] == [3, 4, 2, 6, 9]
    assert all(m.bindings == {} for m in matches)
    assert matches[0].to_dict()["bindings"] == {}
    # The first loop binds its load and is then rejected: the load must not reach f's match.
    rejected = tree.match('allOf(hasChild(hasName("mem.load")), hasName("f")).extract("l")')
    assert [(m.operation.line, positions(m.bindings["l"])) for m in rejected] == [
        (1, [("mem.load", 9)])]


def test_session_values_keep_what_they_were_defined_from(tree):
    session = tq.Session()
    session.let("name", '"mem.load"')
    session.let("load", "hasName(name)")
    session.let("inLoop", 'allOf(load, hasParent(hasName("loop")))')
    assert len(tree.match(session.query("inLoop"))) == 2
    session.let("name", '"arith.add"')
    assert len(tree.match(session.query("load"))) == 3  # load kept "mem.load"
    assert len(tree.match(session.query("hasName(name)"))) == 1
    with pytest.raises(tq.QueryError) as raised:
        session.let("load", "hasName(")
    assert raised.value.text == "hasName("
    assert len(tree.match(session.query("load"))) == 3  # unchanged by the failed let
    with pytest.raises(ValueError, match="^'2x' cannot be used in an expression: a name is "
                                         "letters and digits, starting with a letter, and not "
                                         "true or false$"):
        session.let("2x", "isLeaf()")
    assert session.values == [("name", '"mem.load"'), ("load", "hasName(name)"),
                              ("inLoop", 'allOf(load, hasParent(hasName("loop")))'),
                              ("name", '"arith.add"')]
    # The same values, given to a Query, and through a pickle, give the same matches.
    query = session.query('allOf(inLoop, hasName(name)).extract("n")')
    assert query.values == session.values
    again = pickle.loads(pickle.dumps(query))
    assert (again.text, again.values) == (query.text, query.values)
    made = tq.Query(query.text, values=query.values)
    for other in (again, made):
        assert [m.to_dict() for m in tree.match(other)] == [m.to_dict() for m in tree.match(query)]


def test_values_may_be_a_dict_or_pairs_and_their_errors_are_raised(tree):
    by_dict = tq.Query("hasChild(l)", values={"n": '"mem.load"', "l": "hasName(n)"})
    assert [m.operation.line for m in tree.match(by_dict)] == [2, 1]
    assert by_dict.values == [("n", '"mem.load"'), ("l", "hasName(n)")]
    with pytest.raises(tq.QueryError) as raised:
        tq.Query("isLeaf()", values=[("a", "nope(")])
    assert raised.value.text == "nope("
    assert [e.kind for e in raised.value.errors] == [ErrorKind.MatcherNotFound,
                                                   ErrorKind.MissingCloseParen]
    with pytest.raises(ValueError):
        tq.Query("isLeaf()", values={"true": "isLeaf()"})
    with pytest.raises(tq.QueryError) as raised:
        tree.match("hasChild(")
    assert raised.value.text == "hasChild("
    with pytest.raises(tq.QueryError):
        tq.Session().query("nope")


@pytest.mark.parametrize("text, offset, expected", [
    ("hasCh", None, [("ild(", "Matcher: hasChild(Matcher)")]),
    ("hasCh", 3, [("Attr(\"", "Matcher: hasAttr(String)"),
                  ("Child(", "Matcher: hasChild(Matcher)")]),
    ('hasName("é", isL', None, []),
    ('hasChild(isL', None, [("eaf()", "Matcher: isLeaf()")]),
    ('anyOf("é", isL)', 14, [("eaf()", "Matcher: isLeaf()")]),  # 14 characters, 15 bytes
])
def test_complete_offers_what_fits_at_the_offset(text, offset, expected):
    got = [(c.insert, c.display) for c in tq.complete(text, offset)]
    assert [c for c in got if c in expected] == expected
    if not expected:
        assert got == []


def test_session_completion_offers_its_values():
    session = tq.Session()
    session.let("loads", 'hasName("mem.load")')
    session.let("label", '"x"')
    got = [(c.insert, c.display) for c in session.complete("hasChild(l")]
    assert ("oads", "Matcher loads") in got
    assert all(display != "String label" for _, display in got)
    assert tq.Completion  # the type of each candidate
    assert session.complete("hasChild(l")[0] == session.complete("hasChild(l")[0]
