#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Android.bp against the CMake build, as far as it can be checked without a platform tree.

- bpfmt -l prints nothing (the file parses and is formatted as bpfmt formats it);
- each module lists the same source files as its CMake target (one list of sources, checked);
- the library's version script is the one CMake links with, and no module defines the version;
- the licence module is the package's default and names the licence text;
- TEST_MAPPING is JSON and puts the device test module in presubmit.

Usage: check_android_bp.py SOURCE_DIR TARGET_SOURCES VERSION_SCRIPT [BPFMT]
TARGET_SOURCES: lines of `module<TAB>target source dir<TAB>source;source...` (CMake writes it).
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import android_bp  # noqa: E402

source_dir, target_sources, version_script = sys.argv[1:4]
bpfmt = sys.argv[4] if len(sys.argv) > 4 else None
blueprint = os.path.join(source_dir, "Android.bp")
failures = []

if bpfmt:
    result = subprocess.run([bpfmt, "-l", blueprint], capture_output=True, text=True)
    if result.returncode != 0 or result.stdout or result.stderr:
        failures.append(f"bpfmt -l: not as bpfmt formats it: {result.stdout}{result.stderr}")

modules = {properties.get("name"): (kind, properties)
           for kind, properties in android_bp.modules(blueprint)}


def relative(path, base):
    return os.path.relpath(os.path.normpath(os.path.join(base, path)), source_dir)


with open(target_sources, encoding="utf-8") as file:
    for line in file.read().splitlines():
        name, base, sources = line.split("\t")
        cmake = sorted(relative(source, base) for source in sources.split(";")
                       if source.endswith((".c", ".cpp")))
        if name not in modules:
            failures.append(f"Android.bp has no module {name}")
            continue
        bp = sorted(modules[name][1].get("srcs", []))
        if bp != cmake:
            failures.append(f"{name}: Android.bp lists {bp}, CMake {cmake}")

library = modules.get("libzurevave", (None, {}))[1]
if library.get("version_script") != relative(version_script, source_dir):
    failures.append(f"libzurevave's version_script is {library.get('version_script')}, "
                    f"CMake links with {relative(version_script, source_dir)}")
# The version is in one place, tools/common/version.h: no module defines it anew.
for name, (_, properties) in modules.items():
    for flag in properties.get("cflags", []):
        if flag.startswith("-DZUREVAVE_VERSION"):
            failures.append(f"{name}: {flag}; the version is tools/common/version.h's")

package = next((p for kind, p in android_bp.modules(blueprint) if kind == "package"), {})
licences = [name for name, (kind, _) in modules.items() if kind == "license"]
if len(licences) != 1 or package.get("default_applicable_licenses") != licences:
    failures.append(f"licence modules {licences}, the package's default "
                    f"{package.get('default_applicable_licenses')}")
for name in licences:
    for text in modules[name][1].get("license_text", []):
        if not os.path.isfile(os.path.join(source_dir, text)):
            failures.append(f"{name}: no licence text {text}")

try:
    with open(os.path.join(source_dir, "TEST_MAPPING"), encoding="utf-8") as file:
        mapping = json.load(file)
    presubmit = [test.get("name") for test in mapping.get("presubmit", [])]
    tests = [name for name, (kind, _) in modules.items() if kind == "cc_test"]
    if not tests or any(test not in presubmit for test in tests):
        failures.append(f"TEST_MAPPING's presubmit {presubmit} leaves out tests of {tests}")
    for test in presubmit:
        if test not in modules:
            failures.append(f"TEST_MAPPING names {test}, which Android.bp does not define")
except (OSError, ValueError) as error:
    failures.append(f"TEST_MAPPING: {error}")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print("Android.bp: the source lists, version script, version and licence agree with CMake; "
      "TEST_MAPPING is sound")
