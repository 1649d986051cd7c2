"""One query over a corpus: on a two-worker local cluster, and in the calling process."""

import os

import pytest

import tavro_query as tq
from conftest import generate
from tavro_query.dask import match_files

distributed = pytest.importorskip("distributed")

QUERY = 'hasChild(hasName("x")).extract("x")'


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Twelve generated files, one of them twice, and a broken and a missing file among them."""
    folder = tmp_path_factory.mktemp("corpus")
    paths = [generate(folder / f"c{seed}.ir", 1500 + 100 * seed, seed) for seed in range(12)]
    broken = folder / "broken.ir"
    broken.write_text("m {\n  a(\n}\n")
    paths[3:3] = [str(broken)]
    paths.insert(7, str(folder / "missing.ir"))
    paths.append(paths[0])
    return paths


def serial_loop(paths, limit=None):
    records = []
    for path in paths:
        try:
            matches = tq.read_ir(path).match(tq.Query(QUERY))
        except tq.IRError as error:
            records.append({"file": path, "count": 0, "matches": [],
                            "error": {"message": error.message, "line": error.line,
                                      "column": error.column}})
            continue
        shown = matches if limit is None else matches[:limit]
        records.append({"file": path, "count": len(matches),
                        "matches": [m.to_dict() for m in shown], "error": None})
    return records


def test_without_a_client_it_runs_here(corpus):
    records = match_files(corpus, QUERY)
    assert records == serial_loop(corpus)
    assert [r["file"] for r in records] == corpus
    assert sum(r["count"] for r in records) > 0
    errors = [(os.path.basename(r["file"]), r["error"]) for r in records if r["error"]]
    assert errors == [
        ("broken.ir", {"message": "expected an attribute name, found '}'", "line": 3,
                       "column": 1}),
        ("missing.ir", {"message": "cannot open the file: No such file or directory",
                        "line": None, "column": None}),
    ]
    shown = match_files(corpus, tq.Query(QUERY), limit=1)
    assert shown == serial_loop(corpus, limit=1)
    assert any(r["count"] > 1 for r in shown)
    with pytest.raises(tq.QueryError):
        match_files(corpus, "hasChild(")
    with pytest.raises(ValueError):
        match_files(corpus, QUERY, limit=-1)


def test_two_workers_give_what_the_serial_loop_gives(corpus):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        session = tq.Session()
        session.let("leaf", 'hasName("x")')
        query = session.query('hasChild(leaf).extract("x")')
        records = match_files(corpus, query, client=client, limit=2)
        workers = client.run(os.getpid)
    assert records == serial_loop(corpus, limit=2)
    assert len(set(workers.values())) == 2
