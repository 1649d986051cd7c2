"""Queries over IR trees from Python.

Read IR into a tree, parse a matcher expression over the host matchers (the same as the query
shell's), and collect its matches::

    import tavro_query as tq
    tree = tq.read_ir("examples/loops.ir")
    for match in tree.match(tq.Query('hasChild(hasName("mem.load")).extract("load")')):
        print(match.operation, match.bindings["load"])

`tavro_query.dask.match_files` runs one query over many files on a Dask cluster.
"""

from ._core import (
    Completion,
    Diagnostic,
    ErrorKind,
    IRError,
    Match,
    Operation,
    Query,
    QueryError,
    Session,
    Tree,
    complete,
    parse_ir,
    read_ir,
)

__all__ = [
    "Completion",
    "Diagnostic",
    "ErrorKind",
    "IRError",
    "Match",
    "Operation",
    "Query",
    "QueryError",
    "Session",
    "Tree",
    "complete",
    "parse_ir",
    "read_ir",
]
