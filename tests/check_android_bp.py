#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Android.bp against the CMake build, as far as it can be checked without a platform tree.

- bpfmt -l prints nothing (the file parses and is formatted as bpfmt formats it);
- each module lists the same source files as its CMake target (one list of sources, checked);
- the library's version script is the one CMake links with, and no module defines the version;
- the licence module is the package's default and names the licence text;
- TEST_MAPPING is JSON and puts the device test module in presubmit, which needs no root;
- no vendor (or product) variant; the defaults compile with -Wthread-safety and
  -fvisibility=hidden and fail on tidy findings, and every module takes them;
- liblog and libcutils only in the modules whose sources call them, each once; no module but the
  library reaches into src/ by local_include_dirs, the reporter's private headers come from a
  headers module visible to this project only;
- each fuzz target (fuzz/targets.txt) that delivers nothing to the device is a cc_fuzz module
  with its corpus, dictionary and fuzz_config and without the JSON check; one that delivers is
  none;
- the Rust crate's library and test modules build rust/'s crate, host and device, and the
  test's cases write nothing.

Usage: check_android_bp.py SOURCE_DIR TARGET_SOURCES VERSION_SCRIPT [BPFMT]
TARGET_SOURCES: lines of `module<TAB>target source dir<TAB>source;source...` (CMake writes it).
"""
import json
import os
import re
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
# The version is in one place, src/version.h: no module defines it anew.
for name, (_, properties) in modules.items():
    for flag in properties.get("cflags", []):
        if flag.startswith("-DZUREVAVE_VERSION"):
            failures.append(f"{name}: {flag}; the version is src/version.h's")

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


cc_kinds = ("cc_library_shared", "cc_binary", "cc_test", "cc_fuzz")
defaults = {name: properties for name, (kind, properties) in modules.items()
            if kind == "cc_defaults"}


def chain(properties):
    """The module's properties followed by those of its defaults, nearest first."""
    found = [properties]
    for name in properties.get("defaults", []):
        found += chain(defaults.get(name, {}))
    return found


def sources_call(properties, pattern):
    for source in properties.get("srcs", []):
        path = os.path.join(source_dir, source)
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as file:
                if re.search(pattern, file.read()):
                    return True
    return False


for name, (kind, properties) in modules.items():
    for variant in ("vendor_available", "product_available", "vendor", "vndk", "odm_available"):
        if variant in properties:
            failures.append(f"{name}: {variant}; no vendor user exists (docs/packaging.md)")
    if kind not in cc_kinds:
        continue
    layers = chain(properties)
    if not any(layer is defaults.get("libzurevave_defaults") for layer in layers):
        failures.append(f"{name} does not take libzurevave_defaults")
    if "require_root" in properties:
        failures.append(f"{name}: require_root; the module needs no privilege")
    if any("src" in layer.get("local_include_dirs", []) for layer in layers):
        failures.append(f"{name} reaches into src/ with local_include_dirs")
    listed = [lib for layer in layers for lib in layer.get("shared_libs", [])]
    for lib in sorted(set(listed)):
        if listed.count(lib) > 1:
            failures.append(f"{name} lists {lib} {listed.count(lib)} times")
    for lib, call in (("liblog", r"\b__android_log_\w*\s*\("),
                      ("libcutils", r"\bsocket_local_client\s*\(")):
        if (lib in listed) != sources_call(properties, call):
            failures.append(f"{name}: {lib} {'listed' if lib in listed else 'not listed'}, "
                            f"its sources {'do not ' if lib in listed else ''}call it")
    for header_lib in properties.get("header_libs", []):
        header_kind, header = modules.get(header_lib, (None, {}))
        if header_kind != "cc_library_headers" or header.get("visibility") not in (
                [":__subpackages__"], ["//visibility:private"]):
            failures.append(f"{name}: {header_lib} is no headers module of this project alone")

common = defaults.get("libzurevave_defaults", {})
for flag in ("-Wthread-safety", "-fvisibility=hidden", "-Werror"):
    if flag not in common.get("cflags", []):
        failures.append(f"libzurevave_defaults: no {flag}")
if common.get("tidy") is not True or not common.get("tidy_checks_as_errors"):
    failures.append("libzurevave_defaults: tidy with tidy_checks_as_errors")
if common.get("shared_libs"):
    failures.append("libzurevave_defaults: shared_libs belong to the modules that call them")

with open(os.path.join(source_dir, "fuzz", "targets.txt"), encoding="utf-8") as file:
    targets = re.findall(r"^([a-z_]+)$", file.read(), re.M)
delivery = r"__android_event_write\(|Kelvane::report\(|\bwrite_event\("
for target in targets:
    delivers = sources_call({"srcs": [f"fuzz/{target}.cpp"]}, delivery)
    kind, fuzz = modules.get(target, (None, {}))
    if delivers:
        if kind is not None:
            failures.append(f"{target} delivers records: no module for the device")
        continue
    if kind != "cc_fuzz":
        failures.append(f"{target} delivers nothing: Android.bp has no cc_fuzz module for it")
        continue
    for source in fuzz.get("srcs", []):
        if not os.path.isfile(os.path.join(source_dir, source)) or source.endswith("json_check.cpp"):
            failures.append(f"{target}: source {source} missing or the JSON check")
    if f"fuzz/{target}.cpp" not in fuzz.get("srcs", []):
        failures.append(f"{target}: srcs without fuzz/{target}.cpp")
    if fuzz.get("corpus") != [f"fuzz/corpus/{target}/*"] or not os.listdir(
            os.path.join(source_dir, "fuzz", "corpus", target)):
        failures.append(f"{target}: corpus {fuzz.get('corpus')}, not its seeds")
    dictionary = fuzz.get("dictionary", "")
    if not dictionary or not os.path.isfile(os.path.join(source_dir, dictionary)):
        failures.append(f"{target}: no dictionary")
    if not any("fuzz_config" in layer for layer in chain(fuzz)):
        failures.append(f"{target}: no fuzz_config")

# The Rust crate: the library and its test on the crate root and edition of rust/Cargo.toml,
# linking the C++ module, host and device; the test's cases (the crate's `mod tests`) call
# nothing that writes a record, so that the test delivers nothing on a device.
with open(os.path.join(source_dir, "rust", "Cargo.toml"), encoding="utf-8") as file:
    cargo = file.read()
crate = re.search(r'^name = "([^"]+)"', cargo, re.M).group(1)
edition = re.search(r'^edition = "([^"]+)"', cargo, re.M).group(1)
for name, kind in (("libzurevave_rust", "rust_library"), ("libzurevave_rust_test", "rust_test")):
    found, rust = modules.get(name, (None, {}))
    expected = {"crate_name": crate, "edition": edition, "srcs": ["rust/src/lib.rs"],
                "shared_libs": ["libzurevave"], "host_supported": True}
    if found != kind:
        failures.append(f"Android.bp has no {kind} {name}")
        continue
    for key, value in expected.items():
        if rust.get(key) != value:
            failures.append(f"{name}: {key} is {rust.get(key)}, not {value}")
with open(os.path.join(source_dir, "rust", "src", "lib.rs"), encoding="utf-8") as file:
    cases = file.read().partition("#[cfg(test)]")[2]
writes = re.findall(r"\.report\(|\bwrite_text_event\(|\bwrite_record\(|ffi::", cases)
if not cases or writes:
    failures.append(f"libzurevave_rust_test: its cases call {writes or 'nothing found'}: they "
                    "would write records on a device")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print("Android.bp: the source lists, version script, version and licence agree with CMake; "
      "TEST_MAPPING is sound; no vendor variant; the defaults, libraries, headers, fuzz and "
      "Rust modules are as they should be")
