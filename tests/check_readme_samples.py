#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the README's samples as a reader would copy them, and compares what they print.

A fenced block right after a line `<!-- sample NAME -->` is a sample: a `c` or `cpp` block is
compiled against the tree and run under userlog-emu (whose output, the records, is what it
prints); a `rust` block is the main.rs of a package that depends on the tree's crate (rust/),
built by cargo against the library and run so (skipped where CARGO is not set); an `sh` block runs in bash -e from a scratch directory in which `build/host` is the
build tree under test, as the README's paths assume. A fenced block right after
`<!-- output NAME -->` is what sample NAME prints, line for line, with every event_time masked;
a sample without one must only succeed.

The fenced block after `<!-- source map -->` must match the tree: every path it names exists,
and every source of the library (src/, tests aside) is named in one of its indented lines, by
its name or as `stem.*`.

In the README and the other documents beside the code (DOCUMENTS), every path of the tree that a
`code span` names (its first word, when that starts with a folder of the tree) must be there, a
`<placeholder>` in it standing for any name; and every `make TARGET` must be a target of the
Makefile.

Usage: check_readme_samples.py README BUILD_DIR USERLOG_EMU LIBRARY INCLUDE_DIR...
The compilers and flags come from CC, CXX, CFLAGS, CXXFLAGS and LDFLAGS (default cc, c++); the
Rust samples' tools from CARGO, RUSTC and RUSTDOC.
"""

import fnmatch
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (sample|output) ([\w-]+) -->$")
FENCE = re.compile(r"^(```+)(\w*)")
EVENT_TIME = re.compile(r'("event_time": ?)[0-9]+')
CODE_SPAN = re.compile(r"`([^`\n]+)`")
PLACEHOLDER = re.compile(r"<[^<>/]+>")
DOCUMENTS = ("README.md", "docs/packaging.md", "bench/README.md", "fuzz/README.md")
MAKE_TARGET = re.compile(r"^make ([a-z][\w-]*)")
MAKEFILE_RULE = re.compile(r"^([a-z][\w-]*(?: +[a-z][\w-]*)*) *:(?!=)", re.MULTILINE)


def blocks(readme_path):
    """Yields (kind, name, language, text, line) for every marked block of the README."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    for number, line in enumerate(lines):
        mark = MARK.match(line)
        if not mark:
            continue
        fence = FENCE.match(lines[number + 1]) if number + 1 < len(lines) else None
        if not fence:
            raise SystemExit(f"README line {number + 1}: {line} is not followed by a fenced block")
        end = lines.index(fence.group(1), number + 2)
        text = "\n".join(lines[number + 2:end]) + "\n"
        yield mark.group(1), mark.group(2), fence.group(2), text, number + 1


def source_map_problems(readme_path):
    """What the README's source map names that is not there, and the library sources it leaves
    out."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    if "<!-- source map -->" not in lines:
        return ["no <!-- source map --> block"]
    start = lines.index("<!-- source map -->") + 1
    end = lines.index(lines[start], start + 1)
    root = os.path.dirname(os.path.abspath(readme_path))
    problems, patterns, parent = [], [], ""
    for line in lines[start + 1:end]:
        if line.startswith("   "):  # a description's second line
            continue
        names = re.split(r" {2,}", line.strip())[0]
        for name in names.split(", "):
            if not line.startswith(" "):
                parent = name
                path = name
            else:
                path = os.path.join(parent, name)
                patterns.append(os.path.basename(path))
            if not glob.glob(os.path.join(root, path)):
                problems.append(f"the source map names {path}, which is not there")
    for source in sorted(os.listdir(os.path.join(root, "src"))):
        if re.search(r"_test\.c(pp)?$", source):
            continue
        if not any(fnmatch.fnmatch(source, pattern) for pattern in patterns):
            problems.append(f"the source map leaves out src/{source}")
    return problems


def document_problems(root):
    """The paths of the tree and the make targets that the documents name and that are not there.
    Paths under build/ are build outputs, and a first word outside the tree's folders is no path
    of it."""
    folders = {entry for entry in os.listdir(root)
               if entry != "build" and os.path.isdir(os.path.join(root, entry))}
    with open(os.path.join(root, "Makefile"), encoding="utf-8") as makefile:
        targets = {target for rule in MAKEFILE_RULE.findall(makefile.read())
                   for target in rule.split()}
    problems = []
    for document in DOCUMENTS:
        path = os.path.join(root, document)
        if not os.path.isfile(path):
            problems.append(f"{document}, which the checks read, is not there")
            continue
        with open(path, encoding="utf-8") as text:
            content = text.read()
        for span in CODE_SPAN.finditer(content):
            target = MAKE_TARGET.match(span.group(1))
            if target and target.group(1) not in targets:
                problems.append(f"{document} names make {target.group(1)}, which the Makefile"
                                " does not have")
            words = span.group(1).split()
            if not words or words[0].split("/")[0] not in folders or "/" not in words[0]:
                continue
            if not glob.glob(os.path.join(root, PLACEHOLDER.sub("*", words[0]))):
                problems.append(f"{document} names {words[0]}, which is not there")
    return problems


def masked(text):
    return EVENT_TIME.sub(r"\g<1>T", text)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)


def rust_steps(name, text, work, scratch, emu, library):
    """Builds sample NAME as the main.rs of a package on the tree's crate, runs it under the
    emulator; each step with the environment it needs."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.mkdir(os.path.join(work, "src"))
    with open(os.path.join(work, "src", "main.rs"), "w", encoding="utf-8") as out:
        out.write(text)
    with open(os.path.join(work, "Cargo.toml"), "w", encoding="utf-8") as out:
        out.write(f'[package]\nname = "{name}"\nversion = "0.1.0"\nedition = "2021"\n\n'
                  f'[dependencies]\nzurevave = {{ path = "{os.path.join(root, "rust")}" }}\n')
    library_dir = os.path.dirname(library)
    env = dict(os.environ, CARGO_HOME=os.path.join(scratch, "cargo-home"),
               CARGO_TARGET_DIR=os.path.join(work, "target"), ZUREVAVE_LIB_DIR=library_dir,
               LD_LIBRARY_PATH=library_dir)
    manifest = os.path.join(work, "Cargo.toml")
    return [([env["CARGO"], "build", "--offline", "--quiet", "--manifest-path", manifest], env),
            ([emu, "--", os.path.join(work, "target", "debug", name)], env)]


def main():
    readme, build, emu, library, *include_dirs = sys.argv[1:]
    build, emu, library = (os.path.abspath(p) for p in (build, emu, library))
    includes = [f"-I{os.path.abspath(d)}" for d in include_dirs]
    env = os.environ
    cc, cxx = shlex.split(env.get("CC") or "cc"), shlex.split(env.get("CXX") or "c++")
    cflags, cxxflags = shlex.split(env.get("CFLAGS", "")), shlex.split(env.get("CXXFLAGS", ""))
    link = [library, f"-Wl,-rpath,{os.path.dirname(library)}"] + shlex.split(env.get("LDFLAGS", ""))

    samples, outputs = {}, {}
    for kind, name, language, text, line in blocks(readme):
        table = samples if kind == "sample" else outputs
        if name in table:
            raise SystemExit(f"README line {line}: a second {kind} {name}")
        table[name] = (language, text, line)
    for name in outputs:
        if name not in samples:
            raise SystemExit(f"README line {outputs[name][2]}: output {name} of no sample")

    if not samples:
        raise SystemExit(f"{readme}: no marked samples")
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        os.makedirs(os.path.join(scratch, "build"))
        os.symlink(build, os.path.join(scratch, "build", "host"))
        for name, (language, text, line) in samples.items():
            work = os.path.join(scratch, name)
            os.mkdir(work)
            if language in ("c", "cpp"):
                source = os.path.join(work, f"{name}.{language}")
                program = os.path.join(work, name)
                with open(source, "w", encoding="utf-8") as out:
                    out.write(text)
                # The C sample is linked by the C++ driver, which brings the library's runtime.
                if language == "c":
                    steps = [cc + cflags + includes + ["-c", source, "-o", program + ".o"],
                             cxx + cxxflags + [program + ".o", "-o", program] + link]
                else:
                    steps = [cxx + cxxflags + includes + [source, "-o", program] + link]
                steps.append([emu, "--", program])
            elif language == "rust":
                if not env.get("CARGO"):
                    print(f"skipped: sample {name} (README line {line}): no CARGO")
                    continue
                steps = rust_steps(name, text, work, scratch, emu, library)
            elif language == "sh":
                steps = [["bash", "-e", "-c", text]]
            else:
                raise SystemExit(f"README line {line}: sample {name} in '{language}'")
            for step in steps:
                command, step_env = step if isinstance(step, tuple) else (step, None)
                result = run(command, cwd=scratch, env=step_env)
                if result.returncode != 0:
                    break
            if result.returncode != 0:
                print(f"FAIL: sample {name} (README line {line}): status {result.returncode} from"
                      f" {shlex.join(step)}\n{result.stdout}{result.stderr}")
                failures += 1
                continue
            if name in outputs:
                expected, actual = masked(outputs[name][1]), masked(result.stdout)
                if expected != actual:
                    print(f"FAIL: sample {name} (README line {line}) prints, event_time masked:\n"
                          f"{actual}but its output (README line {outputs[name][2]}) says:\n"
                          f"{expected}{result.stderr}")
                    failures += 1
                    continue
            print(f"ok: sample {name} (README line {line})"
                  + (", output as shown" if name in outputs else ""))
    root = os.path.dirname(os.path.abspath(readme))
    for problem in source_map_problems(readme) + document_problems(root):
        print(f"FAIL: {problem}")
        failures += 1
    print(f"{len(samples)} samples, {len(outputs)} with their output shown, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
