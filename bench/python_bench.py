#!/usr/bin/env python3
"""The Python module's figures, for bench/perf_table.py, as one JSON object on standard output:

    python_bench.py BUILD_DIR

- "match": each case's fastest tree.match over the generated 1,000,000-operation file (without
  values, as its limit's) and its number of matches, beside the fastest call of
  collectBoundMatches from C++ (bench/python_bench.cpp, the same file and queries) and its
  number, measured in turn with it;
- "match_files": match_files over 64 generated files on a local cluster of one worker and of
  two, each worker a process with one thread, run in turn: the median time of each, the median
  of the pairs' speedups, and whether both gave the same records.

Run it with the interpreter the module was built for, the build's package on PYTHONPATH.
"""

import contextlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import tavro_query as tq
from tavro_query.dask import match_files

# As in bench/python_bench.cpp.
CASES = {
    "fewMatches": 'hasName("x")',
    "manyMatches": 'hasAttr("slot")',
    "bound": 'hasChild(hasName("mem.load")).extract("load")',
}
# The most calls of one case in a round, on either side.
MOST_CALLS = 10
CORPUS_FILES = 64
CORPUS_OPERATIONS = 50000
CORPUS_QUERY = 'hasDescendant(hasName("x")).extract("x")'
# Runs of the corpus on each cluster, one after the other in turn.
CORPUS_PAIRS = 5


def fastest(run, repetitions):
    """The fastest of `repetitions` calls of `run`, and what the last returned. What a call
    returned is dropped before the next starts, so that no call pays for freeing another's."""
    best = None
    for _ in range(repetitions):
        result = None
        start = time.perf_counter()
        result = run()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best, result


def generate(gen_ir, path, operations, seed=1, values=True):
    argv = [gen_ir] + ([] if values else ["--no-values"]) + [str(operations), str(seed)]
    with open(path, "wb") as out:
        subprocess.run(argv, stdout=out, check=True)
    return path


def collect_bound_matches(build):
    """Each case's fastest single call of collectBoundMatches from C++ (bench/python_bench.cpp)
    and its number of matches. Single calls, as the module's side is timed: the mean of a run of
    calls, beside the module's fastest call, made the limit the slower side of the two."""
    out = subprocess.run([os.path.join(build, "bin", "python_bench"), "--benchmark_format=json",
                          "--benchmark_filter=^Python/", "--benchmark_min_time=0",
                          f"--benchmark_repetitions={MOST_CALLS}"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         check=True).stdout
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    fastest_calls = {}
    for bench in json.loads(out)["benchmarks"]:
        if bench.get("run_type", "iteration") != "iteration":
            continue
        case = bench.get("run_name", bench["name"]).rsplit("/", 1)[1]
        seconds = bench["real_time"] * unit[bench["time_unit"]]
        if case not in fastest_calls or seconds < fastest_calls[case][0]:
            fastest_calls[case] = (seconds, bench["matches"])
    return fastest_calls


def match_rows(build, work):
    """Rounds of the C++ limit and then the module, each case's fastest kept on both sides: the
    two run in turn, so that the machine's other load falls on both alike."""
    # The limit's file (bench/HostQuery.h), without values: the same operations with values make
    # a larger tree, slower to walk, and the two sides would not be matching the same tree.
    tree = tq.read_ir(generate(os.path.join(build, "bin", "gen-ir"),
                               os.path.join(work, "generated.ir"), 1000000, values=False))
    rows = {case: {"seconds": float("inf"), "limit_seconds": float("inf")} for case in CASES}
    for _ in range(3):
        for case, (seconds, matches) in collect_bound_matches(build).items():
            row = rows[case]
            row["limit_seconds"] = min(row["limit_seconds"], seconds)
            row["limit_matches"] = matches
        for case, text in CASES.items():
            query = tq.Query(text)
            once, _ = fastest(lambda: tree.match(query), 1)
            seconds, matches = fastest(lambda: tree.match(query),
                                       max(3, min(MOST_CALLS, int(0.5 / once))))
            rows[case]["seconds"] = min(rows[case]["seconds"], seconds)
            rows[case]["matches"] = len(matches)
            del matches
    return rows


def corpus_row(build, work):
    """match_files over the corpus on a cluster of one worker and on one of two, in turn, pair
    by pair: the shared machine's other load drifts over seconds, and all the runs of one
    cluster before all those of the other once put it on one side alone, enough to take a
    speedup of 1.9 to 1.6. The speedup is the median of the pairs' ratios."""
    from distributed import Client, LocalCluster

    gen_ir = os.path.join(build, "bin", "gen-ir")
    paths = [generate(gen_ir, os.path.join(work, f"c{seed}.ir"), CORPUS_OPERATIONS, seed)
             for seed in range(1, CORPUS_FILES + 1)]
    with contextlib.ExitStack() as stack:
        clients = {}
        for workers in (1, 2):
            # A free port for each cluster's web server, which would otherwise warn of the other.
            cluster = stack.enter_context(LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"))
            clients[workers] = stack.enter_context(Client(cluster))
            match_files(paths[:workers], CORPUS_QUERY, client=clients[workers])  # they import it
        seconds = {1: [], 2: []}
        records = {}
        for _ in range(CORPUS_PAIRS):
            for workers, client in clients.items():
                start = time.perf_counter()
                records[workers] = match_files(paths, CORPUS_QUERY, client=client, limit=10)
                seconds[workers].append(time.perf_counter() - start)
    speedups = [one / two for one, two in zip(seconds[1], seconds[2])]
    return {"files": CORPUS_FILES, "one": statistics.median(seconds[1]),
            "two": statistics.median(seconds[2]), "speedup": statistics.median(speedups),
            "same": records[1] == records[2],
            "matches": sum(record["count"] for record in records[2])}


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        figures = {"match": match_rows(build, work), "match_files": corpus_row(build, work)}
    json.dump(figures, sys.stdout)
    print()


if __name__ == "__main__":
    main()
