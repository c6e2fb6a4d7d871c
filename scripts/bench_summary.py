#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The summary of zurevave_bench's runs, builds side by side (scripts/bench runs them).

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


def print_table(rows, left, groups=()):
    """Columns aligned, those in `left` to the left; `groups` are (first, last, title) headings
    above spans of columns."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for first, last, title in groups:
        span = sum(widths[first:last + 1]) + 2 * (last - first)
        widths[last] += max(0, len(title) - span)
    if groups:
        line = ""
        for first, last, title in groups:
            line = line.ljust(sum(widths[:first]) + 2 * first) + title
        print(line)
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
print(f"zurevave_bench summary: medians of "
      f"{' and '.join(str(build.repetitions) for build in builds)} repetitions, "
      f"{cores} cores (nproc), library at {revision}")
print("/dev/userlog_point is /dev/null; ratios are to case 2 (the reference: a hand-written "
      "formatter of the same bytes), measured by the same build in the same runs")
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
header = ["case"]
groups = []
for build in builds:
    groups.append((len(header), len(header) + 5, build.tag))
    header += ["ns/record", "vs ref", "", "", "allocs/record", ""]
header += ["time", "allocs"]
groups.append((len(header) - 2, len(header) - 1, "target"))
rows = [header]
left = {0, len(header) - 2, len(header) - 1}
for build_index in range(len(builds)):
    left |= {4 + 6 * build_index, 6 + 6 * build_index}
alloc_differences = []
for label, name, limit, most in single:
    row = [label]
    counts = []
    for build in builds:
        run = build.get(name)
        reference_ns = build.get("BM_Reference")["ns"]
        ratio = run["ns"] / reference_ns
        counts.append(allocs(run))
        row += [f"{run['ns']:.1f}", f"{ratio:.2f}x", f"{run['ns'] - reference_ns:+.0f} ns",
                judge(build, label + " time", ratio <= limit) if limit else "", allocs(run),
                judge(build, label + " allocations", allocs_of(run) <= most)
                if most is not None else ""]
    row += [f"<= {limit:.2f}x" if limit else "", f"<= {most}" if most is not None else ""]
    rows.append(row)
    if len(set(counts)) > 1:
        alloc_differences.append(label)
print_table(rows, left, groups if len(builds) > 1 else ())

print()
print("8 threads: records per second of all threads together (wall clock), text entry against "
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
print("9-11 size sweep of the text entry (no paths, one padded member): above the floor = "
      "text entry - bare write of the same record;")
print("copy = one strlen + one memcpy of the JSON text; per copy = above the floor / copy")
rows = [("record", "build", "bare write", "text entry", "above floor", "copy", "per copy",
         "target", "", "allocs", "target", "")]
previous = {}
inline_capacity = builds[0].inline_capacity  # the record buffer kept on the stack
for size in builds[0].sizes("BM_SweepTextEntry"):
    label = f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"
    most = 0 if size <= inline_capacity else 1
    counts = []
    for build in builds:
        bare = build.get("BM_SweepBareWrite", size)["ns"]
        text_run = build.get("BM_SweepTextEntry", size)
        text = text_run["ns"]
        copy = build.get("BM_SweepStrlenMemcpy", size)["ns"]
        above = text - bare
        per_copy = above / copy
        if size >= 64 * 1024:
            target, ok = "<= 2.0", per_copy <= 2.0
        else:
            target, ok = "", True
        # Superlinear growth would show as a cost per copied byte that rises with the size.
        last = previous.get(build.directory)
        if last is not None and last[0] > inline_capacity:
            target = (target + ", " if target else "") + "no rise"
            ok = ok and per_copy <= last[1] * 1.1
        counts.append(allocs(text_run))
        rows.append((label, build.tag, f"{bare:.0f} ns", f"{text:.0f} ns", f"{above:.0f} ns",
                     f"{copy:.0f} ns", f"{per_copy:.2f}x", target,
                     judge(build, f"{label} time", ok) if target else "", allocs(text_run),
                     f"{most}", judge(build, f"{label} allocations", allocs_of(text_run) <= most)))
        previous[build.directory] = (size, per_copy)
    if len(set(counts)) > 1:
        alloc_differences.append(f"the {label} record")
print_table(rows, (1, 7, 8, 10, 11))
print("(no rise: per copy at most 1.1x that of the next smaller size, from the sizes beyond "
      "the stack buffer on)")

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
        print("allocations per record differ between the builds for: " +
              "; ".join(alloc_differences))
    else:
        print("allocations per record: the same in every case in "
              f"{' and '.join(build.tag for build in builds)}")
if misses:
    print(f"targets missed ({len(misses)}): " + "; ".join(misses))
else:
    print("every target holds")

# For the closing line of `make bench` (scripts/bench_count.py --against), beside the counts.
for build in builds:
    with open(f"{build.directory}/bench/{RESULT}", "w") as f:
        json.dump({"text_entry_time": build.get("BM_TextEntry")["ns"] / build.get("BM_Reference")["ns"],
                   "missed": build_misses.get(build.directory, [])}, f)
        f.write("\n")
