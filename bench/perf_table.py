#!/usr/bin/env python3
"""Builds in Release, runs every benchmark, and prints one table: each figure beside its limit
and the ratio between them, all measured in this one run.

    bench/perf_table.py [--no-build] [--filter REGEX] [--min-time SECONDS] [--repetitions N]

A ratio is always time over allowed time, so at most 1 (or at most the stated goal) meets it:
- "Finder/<case>/<n>" is limited by the tight hand-written walk "Hand/<case>/<n>" of the same run, and both must find the same operations;
- the other benchmarks are limited by the absolute goals in ABSOLUTE_LIMITS;
- "Allocations/<case>" prints heap allocations per visited operation (goal: none where nothing
  matches);
- "Calls/<case>" prints leaf calls per visited operation beside the calls that are necessary;
- "Allocations/parseTypical" and the completion rows count heap allocations against a limit;
- "Shell/readAndMatch/<n>", the shell's end-to-end run, stands beside reading the file alone;
- "Print/<mode>", the shell's printing of about 100,000 matches in one output mode, gives the
  time per match against its goal (PRINT_GOALS), beside writing the same bytes alone
  ("PrintBytesAlone/<mode>"), which must be as many;
- "Bounds/letChain..." build (and match) the doubling chain that the size bound refuses, beside
  what it cost before the bound;
- the IR rows (ir_rows) hold reading, dropping and the shell's `-c quit` to the IR goals, and
  "IR/readValues/<n>", reading gen-ir's file with values, stands beside "IR/read/<n>", the same
  operations without (gen-ir --no-values), in time and in tree memory per operation;
- "IR/read/<n>" (reading into a tree) and "Shell/count/<n>" (the shell's whole run of
  `--output count -c 'match hasName("mem.load")'`), on the 1,000,000- and 10,000,000-operation
  files, stand beside `grep -c mem.load` and `wc -l` on the same file ("<prefix>/grepCount/<n>",
  "<prefix>/lineCount/<n>"), which must count what the other side counted: mem.load operations
  and lines. These programs run pinned, as the read trees' rows do;
- "LSP/analyse/<lines>", the editor server's analysis of a query file on each change, stands
  beside the library parsing the same commands alone ("LSP/parseOnly/<lines>"), both
  parsing as many of them, and "LSP/complete/30000", the editor's completion request at the
  end of such a file, beside its goal of 20 ms;
- "Python/match/<case>", tree.match from the Python module, stands beside 1.1 times the
  finder's call it makes, from C++ on the same tree ("Python/collectBoundMatches/<case>"),
  plus 1 us per match, and "Python/matchFiles/..." a corpus on two local Dask workers beside
  one, run in turn, its ratio the goal's speedup of 1.7 over the median of the pairs' speedups;
- "Words/<case>", a word that says more in one query (negation, a pattern, a count), stands
  beside "WordsLimit/<case>" of the same run, held to WORDS_GOALS;
- "Dataflow/<case>", a dataflow matcher on the generated file with values, stands beside
  "DataflowLimit/<case>", a hand-written evaluation of the same question, held to
  DATAFLOW_GOALS;
- "ReadTree/finder/<case>/<size>", the finder over the tree read from a gen-ir file of 1,000,000
  or 10,000,000 operations, stands beside a tight explicit-stack walk ("ReadTree/tightWalk/...",
  with the recursive walk shown too) or, for hasDescendant, a hand-written bottom-up evaluation
  ("ReadTree/handBottomUp/..."); both must find the same operations. "Parallel/1/<case>/10M"
  stands beside "Parallel/8/<case>/10M" as a speedup. These run pinned to cores 0-7, and each
  row shows the load average when its program started;
- "Hostile/<case>" runs the shell on an input built to cost too much (a chain of named values
  that doubles at each link, nested relations on a deep file, an error and a match on every
  operation of a 1 MB line, the trees of 255 nested matches, a 64 KB name in every note) with its time, peak memory and output beside the figure before the
  bound that holds it, and says whether the bound held.
"""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")

# Goals on ratio for the finder's cases; the others have no stated goal.
FINDER_GOALS = {"never": 1.3, "oneInTen": 1.3, "anyOfEight": 1.5}

# Goals on ratio for the words of one query (bench/query_words_bench.cpp), each over its
# "WordsLimit/<case>": unless(hasName) over hasName, a name pattern over hasName, and
# descendantCount over a hand-written bottom-up count.
WORDS_GOALS = {"unlessName": 1.3, "namePattern": 2.0, "descendantCount": 3.0}

# Goals on ratio for the dataflow matchers (bench/dataflow_bench.cpp), each over its
# "DataflowLimit/<case>": plain loops over operands and use lists, and a breadth-first search
# with an array of distances for the slices.
DATAFLOW_GOALS = {"operandConst": 1.5, "noUses": 1.3, "dependsOnLoad": 3.0, "feedsConst": 3.0}

# Rows held to a limit of the same run: the prefix of a row, the prefix of its limit, the goals.
PAIRED_LIMITS = [("Words/", "WordsLimit/", WORDS_GOALS),
                 ("Dataflow/", "DataflowLimit/", DATAFLOW_GOALS)]

# (benchmark-name regex, limit in nanoseconds per iteration or a throughput, description)
# A throughput limit is given as bytes per second and compared as time for the same bytes.
ABSOLUTE_LIMITS = [
    (r"^Parse/flatList", ("bytes_per_second", 500e6), "500 MB/s"),
]


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, cwd=ROOT, **kwargs)


def build():
    run(["cmake", "--preset", "release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", "release"], stdout=subprocess.DEVNULL)


def benchmark_programs():
    bindir = os.path.join(BUILD, "bin")
    # python_bench runs from python_rows, in turn with the module's side.
    return sorted(
        os.path.join(bindir, name) for name in os.listdir(bindir)
        if name.endswith("_bench") and name != "python_bench"
    )


def run_benchmarks(program, name_filter, min_time, repetitions):
    """Each benchmark's fastest repetition: a burst of load from elsewhere slows a run but never
    speeds one up. (Interleaving the benchmarks would spread the load more evenly, but each
    would then start with cold caches, which favours whichever walks less memory; only the
    INTERLEAVED_PROGRAMS, whose every repetition is long beside warming the caches, do.)"""
    interleaved = os.path.basename(program) in INTERLEAVED_PROGRAMS
    if interleaved:
        repetitions = max(int(repetitions), INTERLEAVED_REPETITIONS)
    cmd = [program, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
           f"--benchmark_repetitions={repetitions}"]
    if os.path.basename(program) in PINNED_PROGRAMS and shutil.which("taskset"):
        cmd = ["taskset", "-c", PINNED_CORES] + cmd
    if interleaved:
        cmd.append("--benchmark_enable_random_interleaving=true")
    load = os.getloadavg()[0]
    if name_filter:
        cmd.append(f"--benchmark_filter={name_filter}")
    out = run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    fastest = {}
    # A program in which the filter matches nothing prints no report.
    for bench in json.loads(out)["benchmarks"] if out.strip() else []:
        if bench.get("run_type", "iteration") != "iteration":
            continue
        name = bench.get("run_name", bench["name"])
        if name not in fastest or ns(bench) < ns(fastest[name]):
            fastest[name] = dict(bench, name=name, load=load)
    # In the order the program declares them, which interleaved repetitions do not keep.
    return sorted(fastest.values(),
                  key=lambda b: (b.get("family_index", 0), b.get("per_family_instance_index", 0)))


# The programs whose rows compare threads or must not move between cores, and the cores they
# run on: eight, for the parallel rows. Reading and the shell run there too, beside grep -c and
# wc -l on the same cores, and so do the finder's rows over the synthetic trees.
PINNED_PROGRAMS = {"relation_bench", "ir_bench", "shell_bench", "match_finder_bench"}
PINNED_CORES = "0-7"

# The programs whose repetitions run in random order, so that the load from elsewhere falls on
# both sides of a row alike. The editor server's analysis and parsing alone, each timed whole
# before the other, gave ratios from 0.77 to 1.86 in four runs on this machine, the analysis at
# times faster than the parsing it contains; interleaved, 1.18 to 1.60. The machine's speed
# changes from one second to the next, so they run at least eight repetitions, for the fastest
# of each side to be taken at a fast moment: 1.20 to 1.27 and 1.30 to 1.59 in five runs.
# The finder's rows over the synthetic trees, a few nanoseconds an operation in the cache, moved
# as much: timed side after side, unpinned, one table printed the any-of of eight at 0.56 and
# 1.58 of its walk, and the never-matching leaf up to 1.9; pinned and interleaved, 0.96 to 1.14
# and 1.01 to 1.26 in two runs, the finder running fewer instructions per operation than its
# walk (20 against 24 for the never-matching leaf).
INTERLEAVED_PROGRAMS = {"lsp_bench", "match_finder_bench"}
INTERLEAVED_REPETITIONS = 8

# The finder over read trees: its goal against its limit, by case.
READ_TREE_GOALS = {"never": 1.3, "anyOfEight": 1.5, "hasDescendant": 2.0}
PARALLEL_GOAL = 5.0


def read_tree_row(name, bench, by_name):
    """The row of a finder over a read tree or of the parallel finder, or None for any other
    benchmark."""
    parts = name.split("/")
    if name.startswith("ReadTree/finder/"):
        case, size = parts[2], parts[3]
        kind = "handBottomUp" if case == "hasDescendant" else "tightWalk"
        limit = by_name.get(f"ReadTree/{kind}/{case}/{size}")
        if not limit:
            return None
        text = ("hand bottom-up " if kind == "handBottomUp" else "tight walk ") + \
            human_time(ns(limit))
        recursive = by_name.get(f"ReadTree/recursiveWalk/{case}/{size}")
        if recursive:
            text += f" (recursive {human_time(ns(recursive))})"
        text += f", load {bench['load']:.1f}"
        ratio = ns(bench) / ns(limit)
        goal = READ_TREE_GOALS.get(case)
        ok = verdict(ratio, goal) if same_operations(bench, limit) else \
            "MISSED: not the same operations"
        return (name, human_time(ns(bench)), text, f"{ratio:.2f}", f"<= {goal}", ok)
    if name.startswith("Parallel/1/"):
        eight = by_name.get(name.replace("Parallel/1/", "Parallel/8/"))
        if not eight:
            return None
        speedup = ns(bench) / ns(eight)
        ok = ("met" if speedup >= PARALLEL_GOAL else "MISSED") if same_operations(bench, eight) \
            else "MISSED: not the same operations"
        return (name.replace("Parallel/1/", "Parallel/8 threads over 1/"),
                f"{human_time(ns(eight))} on 8",
                f"{human_time(ns(bench))} on 1, load {bench['load']:.1f}",
                f"{speedup:.2f}x", f">= {PARALLEL_GOAL:.0f}x", ok)
    return None


def same_operations(a, b):
    return a.get("results") == b.get("results") and a.get("bound") == b.get("bound")


# Goals on the time to print one shown match, in nanoseconds, by output mode.
PRINT_GOALS = {"location": 400.0, "json": 400.0}


def print_row(name, bench, by_name):
    """The row of a printing benchmark, or None for any other benchmark."""
    if not name.startswith("Print/"):
        return None
    mode = name.split("/")[1]
    alone = by_name.get("PrintBytesAlone/" + mode)
    matches = bench.get("matches", 0.0)
    if not alone or not matches:
        return None
    per_match = ns(bench) / matches
    limit = f"the bytes alone {ns(alone) / matches:.3g} ns/match"
    if bench.get("bytes_per_run") != alone.get("bytes_per_run"):
        return (name + " per match", f"{per_match:.0f} ns", limit, "-", "-",
                "MISSED: not the same bytes")
    goal = PRINT_GOALS.get(mode)
    if goal is None:
        return (name + " per match", f"{per_match:.0f} ns", limit, "-", "-", "")
    ratio = per_match / goal
    return (name + " per match", f"{per_match:.0f} ns", f"{goal:.0f} ns ({limit})",
            f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0))


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench.get("time_unit", "ns")]
    return bench["real_time"] * scale


def human_time(nanos):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if nanos >= size:
            return f"{nanos / size:.3g} {unit}"
    return f"{nanos:.3g} ns"


def paired_row(name, bench, by_name):
    """The row of a benchmark held to a limit of the same run (PAIRED_LIMITS), or None."""
    for prefix, limit_prefix, goals in PAIRED_LIMITS:
        if not name.startswith(prefix):
            continue
        case = name[len(prefix):]
        limit = by_name.get(limit_prefix + case)
        if not limit:
            return None
        goal = goals.get(case)
        ratio = ns(bench) / ns(limit)
        return (name, human_time(ns(bench)), "limit " + human_time(ns(limit)), f"{ratio:.2f}",
                f"<= {goal}" if goal else "-", verdict(ratio, goal))
    return None


def rows_for(benches):
    by_name = {b["name"]: b for b in benches if b.get("run_type", "iteration") == "iteration"}
    rows = []
    for name, bench in by_name.items():
        if name.startswith(("Hand/", "IR/lineSplit/", "IR/grepCount/", "IR/lineCount/",
                            "Shell/grepCount/", "Shell/lineCount/", "WordsLimit/", "DataflowLimit/",
                            "ReadTree/tightWalk/", "ReadTree/recursiveWalk/",
                            "ReadTree/handBottomUp/", "Parallel/8/")):
            continue
        read_tree = read_tree_row(name, bench, by_name)
        if read_tree is not None:
            rows.append(read_tree)
            continue
        if name.startswith("LSP/parseOnly/") or name.startswith("PrintBytesAlone/"):
            continue
        printed = print_row(name, bench, by_name)
        if printed is not None:
            rows.append(printed)
            continue
        lsp = lsp_row(name, bench, by_name)
        if lsp is not None:
            rows.append(lsp)
            continue
        ir = ir_rows(name, bench, by_name)
        if ir is not None:
            rows += ir
            continue
        counted = counted_rows(name, bench)
        if counted is not None:
            rows += counted
            continue
        bound = value_bound_row(name, bench)
        if bound is not None:
            rows.append(bound)
            continue
        if name.startswith("Finder/"):
            hand = by_name.get("Hand/" + name[len("Finder/"):])
            if not hand:
                continue
            case = name.split("/")[2]
            goal = FINDER_GOALS.get(case)
            ratio = ns(bench) / ns(hand)
            ok = verdict(ratio, goal) if same_operations(bench, hand) else \
                "MISSED: not the same operations"
            rows.append((name, human_time(ns(bench)), "hand " + human_time(ns(hand)),
                         f"{ratio:.2f}", f"<= {goal}" if goal else "-", ok))
            continue
        paired = paired_row(name, bench, by_name)
        if paired is not None:
            rows.append(paired)
            continue
        if name.startswith("Shell/readAndMatch"):
            read = by_name.get(name.replace("readAndMatch", "read"))
            if read:
                ratio = ns(bench) / ns(read)
                rows.append((name, f"{human_time(ns(bench))}, {bench.get('peak_MiB', 0):.0f} MiB",
                             "reading alone " + human_time(ns(read)), f"{ratio:.2f}", "-", ""))
                continue
        if name.startswith("Allocations/"):
            allocs = bench.get("allocs_per_op", 0.0)
            matches = bench.get("matches_per_op", 0.0)
            goal = "0 when nothing matches" if matches == 0 else "-"
            ok = "" if matches else ("met" if allocs < 1e-3 else "MISSED")
            rows.append((name, f"{allocs:.5f} allocs/op", f"{matches:.2f} matches/op", "-",
                         goal, ok))
            continue
        for pattern, (kind, value), text in ABSOLUTE_LIMITS:
            if not re.search(pattern, name):
                continue
            if kind == "ns":
                ratio = ns(bench) / value
                figure = human_time(ns(bench))
            else:
                rate = bench.get(kind, 0.0)
                ratio = value / rate if rate else float("inf")
                figure = f"{rate / 1e6:.1f} MB/s"
            rows.append((name, figure, text, f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0)))
            break
        else:
            extra = ""
            if "bytes_per_second" in bench:
                extra = f" ({bench['bytes_per_second'] / 1e6:.1f} MB/s)"
            rows.append((name, human_time(ns(bench)) + extra, "-", "-", "-", ""))
    return rows


# Counted figures against their limits: (name regex, counter, limit counter or fixed limit,
# what the figure counts). Each gives one row whose ratio is figure over limit, goal at most 1.
COUNTED_LIMITS = [
    (r"^Calls/", "calls_per_op", "necessary_per_op", "leaf calls/op"),
    (r"^Allocations/parseTypical", "allocs_per_parse", 8.0, "allocs/parse"),
    (r"^BM_MatcherCompletions/1000$", "allocs_per_candidate", 1.0, "allocs/candidate"),
]


def counted_rows(name, bench):
    """The rows of the counted benchmarks, or None for any other benchmark. Completion over
    1,000 descriptors gives two: time per candidate (limit 60 ns) and allocations per
    candidate."""
    rows = []
    if name == "BM_MatcherCompletions/1000":
        per_candidate = ns(bench) / 1000
        ratio = per_candidate / 60.0
        rows.append((name + " time", f"{per_candidate:.3g} ns/candidate", "60 ns/candidate",
                     f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0)))
    for pattern, counter, limit, unit in COUNTED_LIMITS:
        if not re.search(pattern, name) or counter not in bench:
            continue
        figure = bench[counter]
        allowed = bench.get(limit, 0.0) if isinstance(limit, str) else limit
        ratio = figure / allowed if allowed else float("inf")
        rows.append((name + (" allocs" if rows else ""), f"{figure:.3g} {unit}",
                     f"{allowed:.3g} {unit}", f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0)))
    return rows or None


def value_bound_row(name, bench):
    """The row of a doubling chain of named values, or None for any other benchmark. Its limit
    is what the same chain cost before the size bound refused it: matching a24 in the shell
    took 58 s and 4.7 GB."""
    if not name.startswith("Bounds/letChain"):
        return None
    figure = human_time(ns(bench))
    if "kept" in bench:
        figure += f", kept a{bench['kept']:.0f}"
    return (name, figure, "before the bound: 58 s, 4.7 GB", "-", "-", "")


# The IR layer's goals: reading at least 150 MB/s and at least half as fast as reading the same
# file into lines, dropping the 1,000,000-operation tree in under 5 ms, and the shell's `-c quit`
# on that file in under 250 ms at a peak of at most 100 bytes per operation.
IR_READ_MIN_RATE = 150e6
IR_READ_MAX_SLOWDOWN = 2.0
# Reading the same generated operations with values: at most 1.35 times the time of reading them
# without, and at most 60 bytes more per operation in the tree.
IR_VALUES_MAX_SLOWDOWN = 1.35
IR_VALUES_MAX_EXTRA_BYTES = 60.0
IR_DROP_LIMIT_NS = 5e6
SHELL_QUIT_LIMIT_NS = 250e6
SHELL_PEAK_BYTES_PER_OP = 100.0


# The shell's count of hasName("mem.load") on the 10,000,000-operation file, over grep -c.
SHELL_COUNT_GOALS = {"10000000": 3.0}


def named_with_options(by_name, name):
    """The benchmark `name`, or `name` with the options the library adds to it
    ("/iterations:3/manual_time"); None when there is none."""
    for candidate, bench in by_name.items():
        if candidate == name or candidate.startswith(name + "/"):
            return bench
    return None


def reading_limit_rows(name, bench, by_name, answers):
    """The rows of a reader or a shell run (`name` is "<prefix>/<kind>/<operations>") beside
    grep -c mem.load and wc -l on the same file, each checked by `answers`: for each limit, the
    counter of `bench` that must equal the limit's count."""
    prefix, kind, size = name.split("/")[:3]
    rows = []
    for tool, limit_kind, counter in (("grep -c", "grepCount", answers[0]),
                                      ("wc -l", "lineCount", answers[1])):
        limit = named_with_options(by_name, f"{prefix}/{limit_kind}/{size}")
        if not limit:
            continue
        ratio = ns(bench) / ns(limit)
        goal = SHELL_COUNT_GOALS.get(size) if prefix == "Shell" and tool == "grep -c" else None
        same = bench.get(counter) == limit.get("count") and limit.get("count", -1) >= 0
        rows.append((f"{prefix}/{kind}/{size} / {tool}", human_time(ns(bench)),
                     f"{tool} {human_time(ns(limit))}, load {bench['load']:.1f}", f"{ratio:.2f}",
                     f"<= {goal}" if goal else "-",
                     verdict(ratio, goal) if same else "MISSED: not the same count"))
    return rows


def ir_rows(name, bench, by_name):
    """The rows of the IR benchmarks and of the shell's `-c quit` and count, or None for any
    other."""
    if name.startswith("Shell/count/"):
        return reading_limit_rows(name, bench, by_name, ("count", "lines"))
    if name.startswith("IR/read/"):
        rate = bench.get("bytes_per_second", 0.0)
        # The rate's goal is the 1,000,000-operation file's; the larger one's rate is shown.
        if name.split("/")[2] != "1000000":
            rows = [(name, f"{rate / 1e6:.0f} MB/s", "-", "-", "-", "")]
        else:
            rows = [(name, f"{rate / 1e6:.0f} MB/s", f"{IR_READ_MIN_RATE / 1e6:.0f} MB/s",
                     f"{IR_READ_MIN_RATE / rate:.2f}" if rate else "inf", "<= 1",
                     verdict(IR_READ_MIN_RATE / rate if rate else float("inf"), 1.0))]
        rows += reading_limit_rows(name, bench, by_name, ("mem_loads", "lines"))
        lines = by_name.get(name.replace("IR/read/", "IR/lineSplit/"))
        if lines:
            ratio = ns(bench) / ns(lines)
            rows.append((name + " vs lines", f"{human_time(ns(bench))} ({rate / 1e6:.0f} MB/s)",
                         f"lines {human_time(ns(lines))} "
                         f"({lines.get('bytes_per_second', 0) / 1e6:.0f} MB/s)",
                         f"{ratio:.2f}", f"<= {IR_READ_MAX_SLOWDOWN}",
                         verdict(ratio, IR_READ_MAX_SLOWDOWN)))
        return rows
    if name.startswith("IR/readValues/"):
        plain = by_name.get(name.replace("IR/readValues/", "IR/read/"))
        if not plain:
            return []
        ratio = ns(bench) / ns(plain)
        extra = bench.get("tree_bytes_per_op", 0.0) - plain.get("tree_bytes_per_op", 0.0)
        return [(name + " vs no values", human_time(ns(bench)),
                 f"{IR_VALUES_MAX_SLOWDOWN} x no values {human_time(ns(plain))}",
                 f"{ratio / IR_VALUES_MAX_SLOWDOWN:.2f}", "<= 1",
                 verdict(ratio / IR_VALUES_MAX_SLOWDOWN, 1.0)),
                (name + " tree memory", f"+{extra:.0f} B/op "
                 f"({bench.get('tree_bytes_per_op', 0):.0f} vs {plain.get('tree_bytes_per_op', 0):.0f})",
                 f"+{IR_VALUES_MAX_EXTRA_BYTES:.0f} B/op", f"{extra / IR_VALUES_MAX_EXTRA_BYTES:.2f}",
                 "<= 1", verdict(extra / IR_VALUES_MAX_EXTRA_BYTES, 1.0))]
    if name.startswith("IR/drop/"):
        ratio = ns(bench) / IR_DROP_LIMIT_NS
        return [(name, human_time(ns(bench)), human_time(IR_DROP_LIMIT_NS), f"{ratio:.2f}",
                 "<= 1", verdict(ratio, 1.0))]
    if name.startswith("Shell/read/"):
        ratio = ns(bench) / SHELL_QUIT_LIMIT_NS
        peak_bytes = bench.get("peak_MiB", 0.0) * 1024 * 1024
        per_op = peak_bytes / bench.get("operations", 1.0)
        peak_ratio = per_op / SHELL_PEAK_BYTES_PER_OP
        return [(name + " -c quit", human_time(ns(bench)), human_time(SHELL_QUIT_LIMIT_NS),
                 f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0)),
                (name + " peak", f"{per_op:.0f} B/op ({bench.get('peak_MiB', 0):.0f} MiB)",
                 f"{SHELL_PEAK_BYTES_PER_OP:.0f} B/op", f"{peak_ratio:.2f}", "<= 1",
                 verdict(peak_ratio, 1.0))]
    return None


# ---- Hostile inputs: each run of the release shell as a process of its own -----------------

# A run that the bounds do not hold is stopped here rather than let it take minutes and
# gigabytes.
HOSTILE_TIMEOUT_SECONDS = 30
HOSTILE_MEMORY_BYTES = 4 << 30


# The editor server's analysis of a whole file over the library's parsing of the same commands.
LSP_ANALYSIS_GOAL = 2.0
# The editor's completion request at the end of a 30,000-line query file, answered whole.
LSP_COMPLETION_GOAL_NS = 20e6


def lsp_row(name, bench, by_name):
    """The row of an editor-server benchmark, or None for any other benchmark."""
    if name.startswith("LSP/analyse/"):
        parse = by_name.get(name.replace("analyse", "parseOnly"))
        if not parse:
            return None
        ratio = ns(bench) / ns(parse)
        ok = verdict(ratio, LSP_ANALYSIS_GOAL) if bench.get("parsed") == parse.get("parsed") \
            else "MISSED: not the same commands parsed"
        return (name, human_time(ns(bench)), "parsing alone " + human_time(ns(parse)),
                f"{ratio:.2f}", f"<= {LSP_ANALYSIS_GOAL}", ok)
    if name == "LSP/complete/30000":
        ratio = ns(bench) / LSP_COMPLETION_GOAL_NS
        return (name, human_time(ns(bench)), "goal " + human_time(LSP_COMPLETION_GOAL_NS),
                f"{ratio:.2f}", "<= 1", verdict(ratio, 1.0))
    if name.startswith("LSP/complete/"):
        return (name, human_time(ns(bench)), "-", "-", "-", "")
    return None


def hostile_cases():
    """(name, IR text, shell command, the figure before the bounds, check of the run). A check
    takes the run and says whether its bound held."""
    chain = ['let a0 anyOf(hasName("z"),hasName("z"))']
    chain += [f"let a{n} anyOf(a{n - 1},a{n - 1})" for n in range(1, 25)] + ["match a24"]
    nested = "hasDescendant(" * 5 + 'hasName("zz")' + ")" * 5
    deep = "a{" * 255 + "a" + "}" * 255 + "\n"
    leaves = 524288
    # 255 operations nested around 5,000 leaves: each prints as up to 201 lines of its tree,
    # none wider than the deepest indentation and a name.
    nest, nest_leaves = 255, 5000
    nested_tree = "a{" * nest + "b " * nest_leaves + "}" * nest + "\n"
    # A name of 64 KB bound at each of 10,000 leaves, each with a note that quotes it.
    named_leaves, long_name = 10000, "x" * 65536
    leaf_lines = "m {\n" + "  a\n" * named_leaves + "}\n"
    return [
        ("Hostile/letChainOf24", "module\n", "\n".join(chain), "58 s, 4.7 GB",
         lambda run: (run["status"] != 0 and b"size limit" in run["stderr"] and run["seconds"] < 1,
                      "refused, < 1 s")),
        ("Hostile/fiveNestedRelations/256deep", deep, "match " + nested,
         "> 2 min (four levels: 3.2 s)",
         lambda run: (run["status"] == 0 and run["seconds"] < 0.1, "< 0.1 s")),
        ("Hostile/errorOn1MBLine", "m{" + "a " * leaves + "}}\n", "", "1.1 s, 1,048,598 writes",
         lambda run: (run["status"] != 0 and len(run["stderr"]) <= 1024, "<= 1 KiB shown")),
        ("Hostile/treeOfNestedMatches/255deep", nested_tree,
         "set output tree\nmatch hasDescendant(isLeaf())", "343 MB out",
         lambda run: (run["status"] == 0 and run["stdout_bytes"] <= nest * 201 * 520,
                      "<= 201 lines of 520 B per match")),
        ("Hostile/longBindingName/64KB", leaf_lines,
         f'match isLeaf().extract("{long_name}")', "655 MB out (64 KB a note)",
         lambda run: (run["status"] == 0 and run["stdout_bytes"] <= 1024 * named_leaves,
                      "<= 1 KB per match")),
        ("Hostile/isLeafOn1MBLine/524288", "m{" + "a " * (leaves - 1) + "a}\n",
         "match isLeaf()", "8.5 GB in 10 s, ~1 TB in all",
         lambda run: (run["status"] == 0 and run["stdout_bytes"] <= 400 * leaves,
                      "<= 400 B/match")),
    ]


def run_hostile(shell, path, command):
    """Time, peak memory, exit status and output of one run; status None when it was stopped."""

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (HOSTILE_MEMORY_BYTES, HOSTILE_MEMORY_BYTES))

    argv = [shell, path] + (["-c", command] if command else [])
    with tempfile.TemporaryFile() as stderr:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=stderr, preexec_fn=limit_memory)
        watchdog = threading.Timer(HOSTILE_TIMEOUT_SECONDS, proc.kill)
        watchdog.start()
        # Counted as it comes, so that a run that writes gigabytes costs no memory here.
        stdout_bytes = 0
        while chunk := proc.stdout.read(1 << 20):
            stdout_bytes += len(chunk)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        stopped = not watchdog.is_alive()
        watchdog.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)  # reaped by wait4, for its usage
        proc.stdout.close()
        stderr.seek(0)
        return {"status": None if stopped else proc.returncode, "seconds": seconds,
                "peak_MiB": usage.ru_maxrss / 1024, "stdout_bytes": stdout_bytes,
                "stderr": stderr.read(1 << 20)}


def human_bytes(count):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if count >= size:
            return f"{count / size:.3g} {unit}"
    return f"{count} B"


def hostile_rows(name_filter):
    """One row per hostile input: the fastest of three runs, with its peak memory and output,
    beside the figure the same input gave before its bound."""
    shell = os.path.join(BUILD, "bin", "query-shell")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, text, command, before, check in hostile_cases():
            if name_filter and not re.search(name_filter, name):
                continue
            path = os.path.join(work, "input.ir")
            with open(path, "w") as f:
                f.write(text)
            runs = []
            for _ in range(3):
                runs.append(run_hostile(shell, path, command))
                if runs[-1]["status"] is None:
                    break  # stopped at the time bound: once is enough
            best = min(runs, key=lambda r: r["seconds"])
            held, goal = check(best) if best["status"] is not None else (False, "stopped")
            output = human_bytes(best["stdout_bytes"] + len(best["stderr"]))
            figure = f"{human_time(best['seconds'] * 1e9)}, {best['peak_MiB']:.0f} MiB, {output} out"
            rows.append((name, figure, "before: " + before, "-", goal,
                         "met" if held else "MISSED"))
    return rows


# ---- The Python module: its matching beside the same finder call from C++, and a corpus on a
# local cluster of two workers beside one ---------------------------------------------------

PYTHON_MATCH_SLOWDOWN = 1.1
PYTHON_SECONDS_PER_MATCH = 1e-6
PYTHON_TWO_WORKER_SPEEDUP = 1.7


def python_interpreter():
    """The interpreter the release build's module is for, or None where it has none."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("TQ_PYTHON:INTERNAL="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def python_rows(name_filter):
    """tree.match from Python beside 1.1 times the finder's call it makes, from C++ over the
    same tree ("Python/collectBoundMatches/<case>", run in turn with it by python_bench.py),
    plus 1 us per match, and match_files over 64 files on two workers, whose median speedup
    over one worker, run in turn with it, must be at least 1.7."""
    if name_filter and not re.search(name_filter, "Python/"):
        return []
    python = python_interpreter()
    if not python:
        return [("Python/*", "no module in this build", "-", "-", "-", "")]
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    out = run([python, os.path.join(ROOT, "bench", "python_bench.py"), BUILD], env=env,
              stdout=subprocess.PIPE, text=True).stdout
    figures = json.loads(out)
    rows = []
    for case, figure in figures["match"].items():
        limit_ns = figure["limit_seconds"] * 1e9
        allowed = PYTHON_MATCH_SLOWDOWN * limit_ns + PYTHON_SECONDS_PER_MATCH * 1e9 * figure[
            "matches"]
        ratio = figure["seconds"] * 1e9 / allowed
        same = figure["matches"] == figure["limit_matches"]
        rows.append((f"Python/match/{case}",
                     f"{human_time(figure['seconds'] * 1e9)}, {figure['matches']} matches",
                     f"1.1 x C++ {human_time(limit_ns)} + 1 us/match", f"{ratio:.2f}", "<= 1",
                     verdict(ratio, 1.0) if same else "DIFFERENT ANSWER"))
    corpus = figures["match_files"]
    ratio = PYTHON_TWO_WORKER_SPEEDUP / corpus["speedup"]
    rows.append((f"Python/matchFiles/{corpus['files']}files/2workers",
                 f"{human_time(corpus['two'] * 1e9)}, {corpus['speedup']:.2f} x faster",
                 f"one worker {human_time(corpus['one'] * 1e9)} / 1.7", f"{ratio:.2f}", "<= 1",
                 verdict(ratio, 1.0) if corpus["same"] else "DIFFERENT ANSWER"))
    return rows


def verdict(ratio, goal):
    if goal is None:
        return ""
    return "met" if ratio <= goal else "MISSED"


def print_table(rows):
    header = ("benchmark", "figure", "limit", "ratio", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print(line(tuple("-" * w for w in widths)))
    for r in rows:
        print(line(r))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--filter", default="")
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--repetitions", default="3")
    args = parser.parse_args()
    if not args.no_build:
        build()
    rows = []
    for program in benchmark_programs():
        rows += rows_for(run_benchmarks(program, args.filter, args.min_time, args.repetitions))
    rows += hostile_rows(args.filter)
    rows += python_rows(args.filter)
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
