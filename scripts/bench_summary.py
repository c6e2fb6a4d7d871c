#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The summary of zurevave_bench's runs, the builds' figures together (scripts/bench runs them).

Usage: bench_summary.py CORES REVISION BUILD_DIR=ROUND_FILE,ROUND_FILE... [BUILD_DIR=...]...

Each case's median time per record is held against the reference measured by the same build in
the same runs: a hand-written formatter of the same bytes from the same inputs, with one write()
(case 2). The floor (case 1, a bare write() of the record built once) moves with the machine and
its load; the reference moves with it, so a target is a ratio to the reference. Beside the times:
heap allocations per record, against their targets; the thread sweep's throughput against as many
threads of bare writes; the size sweep's cost above the floor against one strlen + memcpy; where
the builds' allocations per record differ. The last line names every target missed, by build;
each build's text entry against the reference and its targets missed also go to
BUILD_DIR/bench/zurevave_bench.result.json, for the closing line of `make bench`.
"""
import json
import statistics
import sys
import textwrap

cores, revision = sys.argv[1], sys.argv[2]
NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
FIELDS = ("ns", "items_per_second", "allocs_per_record", "mallocs_per_record")
# What a build's runs came to, for the closing line of `make bench`: in BUILD_DIR/bench.
RESULT = "zurevave_bench.result.json"


class Build:
    """One build's repetitions from all rounds, and the medians over them."""

    def __init__(self, directory, paths):
        self.directory = directory
        self.toolchain = directory
        self.name = directory
        self.runs = {}
        for path in paths:
            with open(path) as f:
                report = json.load(f)
            self.toolchain = report["context"].get("toolchain", directory)
            self.name = report["context"].get("build", directory)
            self.inline_capacity = int(report["context"]["inline_capacity"])
            for run in report["benchmarks"]:
                if run.get("run_type") != "iteration":
                    continue
                if run.get("error_occurred"):
                    sys.exit(f"scripts/bench: {run['name']} failed in {path}: "
                             f"{run.get('error_message')}")
                parts = run["run_name"].split("/")
                arg = next((int(p) for p in parts[1:] if p.isdigit()), None)
                key = (parts[0], arg, run.get("threads", 1), "real_time" in parts)
                run = dict(run, ns=run["real_time"] * NS[run["time_unit"]])
                self.runs.setdefault(key, []).append(run)
        self.repetitions = min(len(runs) for runs in self.runs.values())
        self.tag = self.name

    def sizes(self, name):
        return sorted(arg for (n, arg, _, _) in self.runs if n == name)

    def get(self, name, arg=None, threads=None):
        """The median of every field over the repetitions, as Google Benchmark's own median."""
        key = (name, arg, threads or 1, threads is not None)
        runs = self.runs.get(key)
        if not runs:
            sys.exit(f"scripts/bench: no repetitions of {key} in {self.directory}")
        return {field: statistics.median(run.get(field, 0) for run in runs) for field in FIELDS}


builds = []
for argument in sys.argv[3:]:
    directory, paths = argument.split("=", 1)
    builds.append(Build(directory, paths.split(",")))
if len({build.tag for build in builds}) < len(builds):
    for build in builds:
        build.tag = build.directory


def allocs_of(run):
    return run["allocs_per_record"] + run["mallocs_per_record"]


def allocs(run):
    text = f"{run['allocs_per_record']:g}"
    if run["mallocs_per_record"]:
        text += f" new + {run['mallocs_per_record']:g} malloc"
    return text


def say(text):
    """Prose, wrapped to the 100 columns of a terminal."""
    print(textwrap.fill(text, width=100, break_long_words=False, break_on_hyphens=False))


def print_table(rows, left):
    """Columns aligned, those in `left` to the left. Each table puts a case on a line of its own,
    with its targets, and each build's figures on a line below it, so that it keeps within 100
    columns however many builds there are."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(w) if i in left else cell.rjust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))).rstrip())


misses = []
build_misses = {}


def judge(build, label, ok):
    if not ok:
        misses.append(f"{build.tag}: {label}")
        build_misses.setdefault(build.directory, []).append(label)
    return "pass" if ok else "MISS"


print()
say(f"zurevave_bench summary: medians of "
    f"{' and '.join(str(build.repetitions) for build in builds)} repetitions, "
    f"{cores} cores (nproc), library at {revision}")
say("/dev/userlog_point is /dev/null; ratios are to case 2 (the reference: a hand-written "
    "formatter of the same bytes), measured by the same build in the same runs. A case's line "
    "gives its targets, each build's line below it the figures, pass or MISS.")
for build in builds:
    print(f"  {build.tag}: {build.toolchain} ({build.directory})")
print()

single = [
    ("1 bare write (floor)", "BM_BareWrite", None, None),
    ("2 reference formatter + write", "BM_Reference", None, None),
    ("3 text entry", "BM_TextEntry", 1.10, 0),
    ("4 report of a built event", "BM_ReportBuiltEvent", 1.15, 0),
    # It builds the event too: its constructor, the stream's growth and the path vector.
    ("5 build + report", "BM_BuildAndReport", 2.0, 2),
    ("6 nlohmann::json + write", "BM_NlohmannJson", None, None),
    ("7 RapidJSON + write", "BM_RapidJson", None, None),
]
# On libstdc++ the event object's std::stringstream alone costs more to construct than a whole
# record does (basic_ios::init, three times a stream: about 2,770 instructions; bench/README.md).
# The stream is part of the object's ABI, so a libstdc++ build's target allows for it.
LIBSTDCXX_LIMITS = {"5 build + report": 3.0}


def limit_of(build, label, limit):
    if limit and "libstdc++" in build.toolchain:
        return LIBSTDCXX_LIMITS.get(label, limit)
    return limit


rows = [["case / build", "ns/record", "vs ref", "", "time", "allocs/record", "allocs"]]
alloc_differences = []
for label, name, limit, most in single:
    target = f"<= {limit:.2f}x" if limit else ""
    if label in LIBSTDCXX_LIMITS:
        target += "*"
    rows.append([label, "", "", "", target, "", f"<= {most}" if most is not None else ""])
    counts = []
    for build in builds:
        run = build.get(name)
        reference_ns = build.get("BM_Reference")["ns"]
        ratio = run["ns"] / reference_ns
        counts.append(allocs(run))
        build_limit = limit_of(build, label, limit)
        rows.append(["  " + build.tag, f"{run['ns']:.1f}", f"{ratio:.2f}x",
                     f"{run['ns'] - reference_ns:+.0f} ns",
                     judge(build, label + " time", ratio <= build_limit) if limit else "",
                     allocs(run),
                     judge(build, label + " allocations", allocs_of(run) <= most)
                     if most is not None else ""])
    if len(set(counts)) > 1:
        alloc_differences.append(label)
print_table(rows, {0, 4, 6})
for label, limit in LIBSTDCXX_LIMITS.items():
    say(f"* {label}: at most {limit:.2f}x on libstdc++, whose stream the event object holds "
        "(bench/README.md)")

print()
say("8 threads: records per second of all threads together (wall clock), text entry against "
    "bare writes on one descriptor")
rows = [("threads", "build", "bare writes", "text entry", "ratio", "target", "")]
for threads in (1, 2, 4, 8, 16):
    counts = []
    for build in builds:
        bare, text = build.get("BM_BareWrite", threads=threads), build.get("BM_TextEntry",
                                                                             threads=threads)
        ratio = text["items_per_second"] / bare["items_per_second"]
        target = threads >= 8
        counts.append(allocs(text))
        rows.append((str(threads), build.tag, f"{bare['items_per_second'] / 1e6:.2f} M/s",
                     f"{text['items_per_second'] / 1e6:.2f} M/s", f"{ratio:.2f}",
                     ">= 0.95" if target else "",
                     judge(build, f"{threads} threads", ratio >= 0.95) if target else ""))
    if len(set(counts)) > 1:
        alloc_differences.append(f"{threads} threads")
print_table(rows, (1, 5, 6))

print()
say("9-11 size sweep of the text entry (no paths, one padded member), times in ns: above = text "
    "entry - bare write of the same record (the floor); copy = one strlen + one memcpy of the "
    "JSON text; per copy = above / copy")
rows = [("record / build", "bare", "text", "above", "copy", "per copy", "time", "allocs", "")]
previous_size = None
inline_capacity = builds[0].inline_capacity  # the record buffer kept on the stack
previous = {}
for size in builds[0].sizes("BM_SweepTextEntry"):
    label = f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"
    most = 0 if size <= inline_capacity else 1
    # Superlinear growth would show as a cost per copied byte that rises with the size.
    rise_checked = previous_size is not None and previous_size > inline_capacity
    targets = (["<= 2.0"] if size >= 64 * 1024 else []) + (["no rise"] if rise_checked else [])
    rows.append((label, "", "", "", "", "", ", ".join(targets), "", f"<= {most}"))
    counts = []
    for build in builds:
        bare = build.get("BM_SweepBareWrite", size)["ns"]
        text_run = build.get("BM_SweepTextEntry", size)
        text = text_run["ns"]
        copy = build.get("BM_SweepStrlenMemcpy", size)["ns"]
        above = text - bare
        per_copy = above / copy
        ok = per_copy <= 2.0 if size >= 64 * 1024 else True
        if rise_checked:
            ok = ok and per_copy <= previous[build.directory] * 1.1
        counts.append(allocs(text_run))
        rows.append(("  " + build.tag, f"{bare:.0f}", f"{text:.0f}", f"{above:.0f}",
                     f"{copy:.0f}", f"{per_copy:.2f}x",
                     judge(build, f"{label} time", ok) if targets else "", allocs(text_run),
                     judge(build, f"{label} allocations", allocs_of(text_run) <= most)))
        previous[build.directory] = per_copy
    previous_size = size
    if len(set(counts)) > 1:
        alloc_differences.append(f"the {label} record")
print_table(rows, (0, 6, 8))
say("(no rise: per copy at most 1.1x that of the next smaller size, from the sizes beyond the "
    "stack buffer on)")

print()
print("Against RapidJSON: RapidJSON's time / the library's time, both built alike,")
print("for the whole record and for the part above the floor (formatting alone)")
for build in builds:
    floor_ns = build.get("BM_BareWrite")["ns"]
    rapid_ns = build.get("BM_RapidJson")["ns"]
    for label, name in [("3 text entry", "BM_TextEntry"),
                        ("4 report of a built event", "BM_ReportBuiltEvent"),
                        ("5 build + report", "BM_BuildAndReport")]:
        mine = build.get(name)["ns"]
        whole = rapid_ns / mine
        above = (rapid_ns - floor_ns) / (mine - floor_ns) if mine > floor_ns else float("inf")
        tag = build.tag + " " if len(builds) > 1 else ""
        print(f"  {tag + label:<{max(len(b.tag) for b in builds) + 28}}"
              f"{whole:5.2f}x   above the floor {above:5.2f}x")

print()
if len(builds) > 1:
    if alloc_differences:
        say("allocations per record differ between the builds for: " +
            "; ".join(alloc_differences))
    else:
        say("allocations per record: the same in every case in "
            f"{' and '.join(build.tag for build in builds)}")
if misses:
    say(f"targets missed ({len(misses)}): " + "; ".join(misses))
else:
    print("every target holds")

# For the closing line of `make bench` (scripts/bench_count.py --against), beside the counts.
for build in builds:
    with open(f"{build.directory}/bench/{RESULT}", "w") as f:
        json.dump({"text_entry_time": build.get("BM_TextEntry")["ns"] / build.get("BM_Reference")["ns"],
                   "missed": build_misses.get(build.directory, [])}, f)
        f.write("\n")
