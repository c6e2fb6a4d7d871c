#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Instructions per record of each single-thread bench case, counted by callgrind.

Usage: bench_count.py [--emu USERLOG_EMU] [--check FILE | --against FILE | --write FILE]
                      BUILD_DIR...

Runs each build's zurevave_count under callgrind with /dev/userlog_point bound to /dev/null
(userlog-emu --null), and splits each case's instructions by the object that ran them: the
library, the program (where the reference formatter and the comparison libraries run), the C++
library and the C library. The program and the library are counted on copies stripped of their
debug information: valgrind 3.19 cannot read clang's DWARF 5, and the instructions are the same.

The library's own instructions per record and its calls out of itself (into the C and C++
libraries) depend on the compiler and the sources alone: not on the machine, its load or the C
library's variant for the CPU (glibc picks memchr and memcpy by the CPU valgrind reports), which
the totals do depend on. --check FILE fails when a case's own count in any build moves from the
figure in FILE by more than FILE's tolerance, up or down, or its calls out change; --write FILE
rewrites FILE from this run (`make bench-baseline`), with the package versions it was taken on;
--against FILE compares as --check does and exits 0 all the same, then closes `make bench` with
one line: each build's text entry against the reference in instructions (its target, at most
1.2x, judged here) and in time (from the times of scripts/bench, which judged their targets), and
every target missed, or that every one was met.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

# The cases held against the committed figures: the reference, which the ratios are to, and
# every road into the library. The floor and the JSON libraries are shown, not held: their
# instructions are the C library's and those libraries'.
LIBRARY_CASES = ("3 ", "4 ", "5 ", "10 ")
REFERENCE = "2 reference formatter + write"
TEXT_ENTRY = "3 text entry"
# The text entry's target: its total instructions per record against the reference's.
TEXT_ENTRY_LIMIT = 1.2
# What scripts/bench_summary.py leaves in BUILD_DIR/bench for the closing line.
TIMES = "zurevave_bench.result.json"
# The packages whose versions decide the counts.
PACKAGES = ("g++-12", "libstdc++-12-dev", "clang-16", "libc++-16-dev", "lld-16", "libc6",
            "valgrind")
CXX_LIBRARIES = ("libstdc++.so", "libc++.so", "libc++abi.so", "libunwind.so", "libgcc_s.so")
C_LIBRARIES = ("libc.so", "ld-linux", "libm.so")


def kind(obj):
    name = os.path.basename(obj)
    if name.startswith("libzurevave.so"):
        return "library"
    if name == "zurevave_count":
        return "program"
    if name.startswith(CXX_LIBRARIES):
        return "c++"
    if name.startswith(C_LIBRARIES):
        return "c"
    return "other"


def parse(path):
    """Self instructions by kind of object, and the calls from the library to other objects."""
    names = {}
    costs = {}
    calls_out = 0
    obj = call_obj = None
    skip_next = False

    def named(value):
        # "(3) /path" names the id, "(3)" refers to it.
        if value.startswith("("):
            ident, _, rest = value.partition(")")
            if rest.strip():
                names[ident] = rest.strip()
            return names[ident]
        return value

    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if skip_next:  # the inclusive cost of a call, not the caller's own
                skip_next = False
                call_obj = obj
                continue
            if line.startswith("ob="):
                obj = call_obj = named(line[3:])
            elif line.startswith("fn="):
                call_obj = obj
            elif line.startswith("cob="):
                call_obj = named(line[4:])
            elif line.startswith("calls="):
                if kind(obj) == "library" and kind(call_obj) != "library":
                    calls_out += int(line[6:].split()[0])
                skip_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                fields = line.split()
                if len(fields) > 1:
                    costs[kind(obj)] = costs.get(kind(obj), 0) + int(fields[-1])
    return costs, calls_out


def count(build, emu):
    """The cases of one build: name -> figures per record."""
    program = os.path.join(build, "bench", "zurevave_count")
    library = os.path.realpath(os.path.join(build, "libzurevave.so"))
    for path in (program, library, emu):
        if not os.access(path, os.X_OK if path != library else os.R_OK):
            sys.exit(f"scripts/bench_count.py: {path} is not built")
    with tempfile.TemporaryDirectory(prefix="zurevave-count.") as scratch:
        for source, name in ((program, "zurevave_count"), (library, "libzurevave.so.1")):
            subprocess.run(["objcopy", "--strip-debug", source, os.path.join(scratch, name)],
                           check=True)
        shutil.copymode(program, os.path.join(scratch, "zurevave_count"))
        out = os.path.join(scratch, "callgrind.out")
        env = dict(os.environ, LD_LIBRARY_PATH=scratch)
        run = subprocess.run(
            [emu, "--null", "--", "valgrind", "-q", "--tool=callgrind", "--instr-atstart=no",
             f"--callgrind-out-file={out}", os.path.join(scratch, "zurevave_count")],
            env=env, stdout=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit(f"scripts/bench_count.py: zurevave_count of {build} failed "
                     f"(status {run.returncode})")
        info = {}
        cases = []
        for line in run.stdout.splitlines():
            key, _, value = line.partition(": ")
            if key == "case":
                name, _, records = value.rpartition("|")
                cases.append((name, int(records)))
            else:
                info[key] = value
        figures = {}
        for number, (name, records) in enumerate(cases, 1):
            costs, calls_out = parse(f"{out}.{number}")
            per = {k: v / records for k, v in costs.items()}
            figures[name] = {
                "library": round(per.get("library", 0)),
                "program": round(per.get("program", 0)),
                "c++": round(per.get("c++", 0)),
                "c": round(per.get("c", 0) + per.get("other", 0)),
                "total": round(sum(per.values())),
                "calls_out": calls_out // records if calls_out % records == 0
                else calls_out / records,
            }
        return info.get("build", build), info.get("toolchain", "?"), figures


def held(name):
    return name == REFERENCE or name.startswith(LIBRARY_CASES)


def own(name, figures):
    """What a case holds against its figure: the reference's own instructions are the program's,
    every other held case's the library's."""
    return figures["program"] if name == REFERENCE else figures["library"]


def package_versions():
    # The native architecture's package: libc6 may be installed for arm64 too.
    native = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    versions = {}
    for package in PACKAGES:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", f"{package}:{native}"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        versions[package] = result.stdout if result.returncode == 0 else "not installed"
    return versions


def print_table(builds):
    print("Instructions per record (callgrind, user space, counted over a fixed number of records;")
    print("the same on every run): total, against the reference's total in the same build, and the")
    print("library's own (the reference's: the program's) with its calls into the C and C++ "
          "libraries")
    # A case on a line of its own, each build's figures on a line below it: within 100 columns
    # however many builds there are.
    rows = [["case / build", "total", "vs ref", "own", "calls"]]
    for case in builds[0][2]:
        rows.append([case, "", "", "", ""])
        for name, _, figures in builds:
            f = figures[case]
            ref = figures[REFERENCE]["total"]
            ratio = "" if case.startswith("10 ") else f"{f['total'] / ref:.2f}x"
            rows.append(["  " + name, f"{f['total']}", ratio,
                         f"{own(case, f)}" if held(case) else "",
                         f"{f['calls_out']:g}" if case.startswith(LIBRARY_CASES) else ""])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    for name, toolchain, _ in builds:
        print(f"  {name}: {toolchain}")


def check(builds, path):
    with open(path) as f:
        committed = json.load(f)
    tolerance = committed["tolerance_percent"]
    failures = []
    for name, _, figures in builds:
        expected = committed["builds"].get(name)
        if expected is None:
            failures.append(f"{name}: no committed figures")
            continue
        for case, f in figures.items():
            if not held(case):
                continue
            want = expected.get(case)
            if want is None:
                failures.append(f"{name}, {case}: no committed figure")
                continue
            got = own(case, f)
            change = 100.0 * (got - want["own"]) / want["own"]
            if abs(change) > tolerance:
                failures.append(f"{name}, {case}: {got} own instructions per record, committed "
                                f"{want['own']} ({change:+.1f}%, tolerance {tolerance}%)")
            if case != REFERENCE and f["calls_out"] != want["calls_out"]:
                failures.append(f"{name}, {case}: {f['calls_out']:g} calls out of the library "
                                f"per record, committed {want['calls_out']:g}")
    if failures:
        versions = package_versions()
        moved = [f"{p} {committed['packages'].get(p)} -> {v}" for p, v in versions.items()
                 if committed["packages"].get(p) != v]
        print(f"instruction counts moved from {path}:")
        for failure in failures:
            print(textwrap.fill(failure, width=100, initial_indent="  ", subsequent_indent="    "))
        if moved:
            print(textwrap.fill("the packages differ from those the figures were taken on: " +
                                "; ".join(moved), width=100, subsequent_indent="  "))
        print("a deliberate change rewrites the figures with `make bench-baseline`")
        return False
    print(f"instruction counts: every case within {tolerance}% of {path}, calls out unchanged")
    return True


def write(builds, path, tolerance):
    document = {
        "about": "Instructions per record of the bench cases (scripts/bench_count.py); "
                 "rewritten by `make bench-baseline`",
        "tolerance_percent": tolerance,
        "packages": package_versions(),
        "builds": {
            name: {case: {"own": own(case, f),
                          **({"calls_out": f["calls_out"]} if case != REFERENCE else {}),
                          "total": f["total"]}
                   for case, f in figures.items() if held(case)}
            for name, _, figures in builds
        },
    }
    with open(path, "w") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    print(f"wrote {path}")


def closing_line(builds, directories):
    """Per build: the text entry's instructions and time against the reference's; then the
    targets missed, by build, or that every one was met."""
    ratios = []
    missed = []
    for (name, _, figures), directory in zip(builds, directories):
        instructions = figures[TEXT_ENTRY]["total"] / figures[REFERENCE]["total"]
        if instructions > TEXT_ENTRY_LIMIT:
            missed.append(f"{name}: instructions")
        try:
            with open(os.path.join(directory, "bench", TIMES)) as f:
                times = json.load(f)
            time = f"{times['text_entry_time']:.2f}x"
            missed += [f"{name}: {label}" for label in times["missed"]]
        except FileNotFoundError:
            time = "not timed"
        ratios.append(f"{name} {instructions:.2f}x, {time}")
    verdict = f"targets missed: {'; '.join(missed)}" if missed else "every target met"
    return f"text entry/reference (instructions, time): {'; '.join(ratios)}. {verdict}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--emu",
                        default=os.path.join(root, "build/host/tools/userlog-emu/userlog-emu"))
    parser.add_argument("--check", metavar="FILE")
    parser.add_argument("--against", metavar="FILE")
    parser.add_argument("--write", metavar="FILE")
    parser.add_argument("--tolerance", type=float, default=2.0,
                        help="for --write: the tolerance, in percent (default 2)")
    parser.add_argument("builds", nargs="+", metavar="BUILD_DIR")
    args = parser.parse_args()
    builds = [count(build, args.emu) for build in args.builds]
    if len({name for name, _, _ in builds}) < len(builds):
        sys.exit("scripts/bench_count.py: two builds of one name")
    print_table(builds)
    print()
    if args.write:
        write(builds, args.write, args.tolerance)
    if args.check and not check(builds, args.check):
        sys.exit(1)
    if args.against:
        check(builds, args.against)
        print(closing_line(builds, args.builds))


if __name__ == "__main__":
    main()
