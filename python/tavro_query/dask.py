"""One query over many IR files: on a Dask cluster, or in the calling process.

    from distributed import Client
    from tavro_query.dask import match_files
    records = match_files(paths, 'hasName("mem.load")', client=Client("tcp://scheduler:8786"))

Each task reads its files and matches on its worker and hands back plain records, so nothing
but the query's texts goes out and nothing but dicts, strings and numbers comes back.
"""

import os
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import IRError, Query, read_ir

# Small files share a task, so that the scheduler's cost per task (3 to 4 ms between one task
# and the next on a local worker, tasks that do nothing included) stays small beside the work:
# consecutive files go into one task until it holds a sixty-fourth of all the bytes (so that
# there are tasks enough to spread), at most BATCH_BYTES, or BATCH_FILES files. A file whose
# size the caller cannot see has a task of its own.
BATCH_BYTES = 4 << 20
BATCH_FILES = 64
BATCHES = 64

Record = Dict[str, Any]


def match_files(paths: Sequence[Union[str, "os.PathLike[str]"]], query: Union[Query, str],
                client: Any = None, limit: Optional[int] = None) -> List[Record]:
    """Matches `query` (a Query or its text) over every IR file in `paths` and returns one
    record per path, in the order of `paths`:

        {"file": path, "count": number of matches,
         "matches": the first `limit` matches (all when None) as Match.to_dict() gives them,
         "error": None}

    A file that cannot be read or is not valid IR gets "count" 0, "matches" [] and "error"
    {"message", "line", "column"} as IRError has them, and the other files go on.

    With a `client` (a distributed.Client) the files are read and matched on its workers, one
    task per file or per batch of small files, and the workers must see the paths as given.
    Without one, they are read and matched here, one after the other. The query travels as its
    text and the texts of its named values, and is parsed again in each task.
    """
    if isinstance(query, str):
        query = Query(query)
    if limit is not None and limit < 0:
        raise ValueError("limit must be None or at least 0")
    batches = _batches([os.fspath(path) for path in paths])
    if client is None:
        done = [_match_batch(batch, query.text, query.values, limit) for batch in batches]
    else:
        futures = client.map(_match_batch, batches, text=query.text, values=query.values,
                             limit=limit, pure=False)
        done = client.gather(futures)
    return [record for batch in done for record in batch]


def _batches(paths: List[str]) -> List[List[str]]:
    sizes = [_size_or_none(path) for path in paths]
    known = sum(size for size in sizes if size is not None)
    target = max(1, min(BATCH_BYTES, -(-known // BATCHES)))
    batches: List[List[str]] = []
    held = target  # the bytes in the last batch: none yet, so the first file starts one
    for path, size in zip(paths, sizes):
        alone = size is None
        if alone or held + size > target or len(batches[-1]) >= BATCH_FILES:
            batches.append([])
            held = 0
        batches[-1].append(path)
        held = target if alone else held + size
    return batches


def _size_or_none(path: str) -> Optional[int]:
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def _match_batch(paths: List[str], text: str, values: List[Tuple[str, str]],
                 limit: Optional[int]) -> List[Record]:
    query = Query(text, values)
    return [_match_file(path, query, limit) for path in paths]


def _match_file(path: str, query: Query, limit: Optional[int]) -> Record:
    try:
        tree = read_ir(path)
    except IRError as error:
        return {"file": path, "count": 0, "matches": [],
                "error": {"message": error.message, "line": error.line, "column": error.column}}
    matches = tree.match(query)
    shown = matches if limit is None else matches[:limit]
    return {"file": path, "count": len(matches), "matches": [m.to_dict() for m in shown],
            "error": None}
