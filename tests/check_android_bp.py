#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Android.bp against the CMake build, as far as it can be checked without a platform tree.

- bpfmt -l prints nothing (the file parses and is formatted as bpfmt formats it);
- each module lists the same source files as its CMake target (one list of sources, checked);
- the library's version script is the one CMake links with, and no module defines the version;
- the licence module is the package's default and names the licence text;
- TEST_MAPPING is JSON and puts the device test module in presubmit, which needs no root;
- no module builds for an API level below 29 (min_sdk_version, sdk_version): src/owner_tags.h
  calls bionic's android_fdsan_get_owner_tag, which is not weak, without a null check;
- ZUREVAVE_TEST_DEVICE_PATH (the delivery test's device, a relative name, the one CMake sets) in
  libzurevave_test_path alone, for itself and what links it; that library is this project's
  only, and only tests and fuzz targets link it;
- no vendor (or product) variant; the defaults compile with -Wthread-safety and
  -fvisibility=hidden and fail on tidy findings, and every module takes them;
- liblog, libcutils and libjsoncpp only in the modules whose sources call them, each once,
  libbase_headers only in those whose sources include android-base's headers; no module but the
  library reaches into src/ by local_include_dirs, the private headers (src/shared) come from a
  headers module visible to this project only;
- each fuzz target (fuzz/targets.txt) is a cc_fuzz module with its corpus, its dictionary (where
  fuzz/NAME.dict is), fuzz_config and without the JSON check; one that delivers records links
  the test-path build of the library (libzurevave_test_path), never libzurevave, so its records
  never reach the device;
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


cmake_sources = {}
with open(target_sources, encoding="utf-8") as file:
    for line in file.read().splitlines():
        name, base, sources = line.split("\t")
        cmake_sources.setdefault(name, []).extend(
            relative(source, base) for source in sources.split(";")
            if source.endswith((".c", ".cpp")))
for name, cmake in cmake_sources.items():
    if name not in modules:
        failures.append(f"Android.bp has no module {name}")
        continue
    bp = sorted(modules[name][1].get("srcs", []))
    if bp != sorted(cmake):
        failures.append(f"{name}: Android.bp lists {bp}, CMake {sorted(cmake)}")

library = modules.get("libzurevave", (None, {}))[1]
if library.get("version_script") != relative(version_script, source_dir):
    failures.append(f"libzurevave's version_script is {library.get('version_script')}, "
                    f"CMake links with {relative(version_script, source_dir)}")
# The version is in one place, src/shared/version.h: no module defines it anew.
for name, (_, properties) in modules.items():
    for flag in properties.get("cflags", []):
        if flag.startswith("-DZUREVAVE_VERSION"):
            failures.append(f"{name}: {flag}; the version is src/shared/version.h's")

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


cc_kinds = ("cc_library_shared", "cc_library_static", "cc_binary", "cc_test", "cc_fuzz")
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


# The lowest API level with fdsan (android_fdsan_get_owner_tag and the rest).
FDSAN_API = 29


def api_levels(properties):
    """Every min_sdk_version and sdk_version in the properties, nested maps (target, arch) too."""
    for key, value in properties.items():
        if key in ("min_sdk_version", "sdk_version"):
            yield key, value
        elif isinstance(value, dict):
            yield from api_levels(value)


for name, (kind, properties) in modules.items():
    for key, level in api_levels(properties):
        if level == "current":
            continue
        number = level if isinstance(level, int) else int(level) if str(level).isdigit() else None
        if number is None or number < FDSAN_API:
            failures.append(f"{name}: {key} {level!r}; the library needs API {FDSAN_API} "
                            "(bionic's fdsan, called without a null check)")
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
    # Log(Diagnostic::...) of diagnostics.h calls liblog in the source that calls it.
    for lib, call in (("liblog", r"\b__android_log_\w*\s*\(|\bLog\(Diagnostic::"),
                      ("libcutils", r"\bsocket_local_client\s*\("),
                      ("libjsoncpp", r"#include <json/")):
        if (lib in listed) != sources_call(properties, call):
            failures.append(f"{name}: {lib} {'listed' if lib in listed else 'not listed'}, "
                            f"its sources {'do not ' if lib in listed else ''}call it")
    header_libs = properties.get("header_libs", [])
    if ("libbase_headers" in header_libs) != sources_call(properties, r"#include <android-base/"):
        failures.append(f"{name}: libbase_headers "
                        f"{'listed' if 'libbase_headers' in header_libs else 'not listed'}, its "
                        f"sources {'do not ' if 'libbase_headers' in header_libs else ''}include "
                        "android-base's headers")
    for header_lib in header_libs:
        if header_lib == "libbase_headers":  # the platform's, android-base's header-only parts
            continue
        header_kind, header = modules.get(header_lib, (None, {}))
        if header_kind != "cc_library_headers" or header.get("visibility") not in (
                [":__subpackages__"], ["//visibility:private"]):
            failures.append(f"{name}: {header_lib} is no headers module of this project alone")

# The delivery test's build of the library: its device path is a relative name, set in that
# module alone; every module that links the module is a test or a fuzz target.
TEST_PATH_DEFINE = "-DZUREVAVE_TEST_DEVICE_PATH="
TEST_PATH_MODULE = "libzurevave_test_path"
with open(os.path.join(source_dir, "tests", "CMakeLists.txt"), encoding="utf-8") as file:
    cmake_name = re.search(r"^set\(ZUREVAVE_TEST_DEVICE_NAME (\S+)\)", file.read(), re.M)
expected_define = f'{TEST_PATH_DEFINE}"{cmake_name.group(1) if cmake_name else "?"}"'
for name, (kind, properties) in modules.items():
    for key in ("cflags", "export_cflags", "asflags", "cppflags"):
        for flag in properties.get(key, []):
            if "ZUREVAVE_TEST_DEVICE_PATH" in flag and name != TEST_PATH_MODULE:
                failures.append(f"{name}: {key} {flag}; only {TEST_PATH_MODULE} sets the test's "
                                "device path")
    if TEST_PATH_MODULE in properties.get("static_libs", []) + properties.get(
            "whole_static_libs", []) and kind not in ("cc_test", "cc_fuzz", "cc_defaults"):
        failures.append(f"{name} ({kind}) links {TEST_PATH_MODULE}: only tests and fuzz targets")
for name, (kind, properties) in modules.items():
    if kind in cc_kinds and kind not in ("cc_test", "cc_fuzz") and any(
            TEST_PATH_MODULE in layer.get("static_libs", []) for layer in chain(properties)):
        failures.append(f"{name} ({kind}) links {TEST_PATH_MODULE} through its defaults")
test_path_kind, test_path = modules.get(TEST_PATH_MODULE, (None, {}))
if test_path_kind != "cc_library_static":
    failures.append(f"{TEST_PATH_MODULE}: no cc_library_static")
else:
    for key in ("cflags", "export_cflags"):
        if test_path.get(key) != [expected_define]:
            failures.append(f"{TEST_PATH_MODULE}: {key} {test_path.get(key)}, not "
                            f"[{expected_define}] (CMake's name)")
    if test_path.get("visibility") not in ([":__subpackages__"], ["//visibility:private"]):
        failures.append(f"{TEST_PATH_MODULE}: visible beyond this project")
    if test_path.get("srcs") != library.get("srcs"):
        failures.append(f"{TEST_PATH_MODULE}: not the library's sources")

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
    if kind != "cc_fuzz":
        failures.append(f"{target}: Android.bp has no cc_fuzz module for it")
        continue
    layers = chain(fuzz)
    static = [lib for layer in layers for lib in layer.get("static_libs", [])]
    shared = [lib for layer in layers for lib in layer.get("shared_libs", [])]
    if delivers and (TEST_PATH_MODULE not in static or "libzurevave" in shared):
        failures.append(f"{target} delivers records: it links {TEST_PATH_MODULE} alone, never "
                        f"libzurevave (static_libs {static}, shared_libs {shared})")
    for source in fuzz.get("srcs", []):
        if not os.path.isfile(os.path.join(source_dir, source)) or source.endswith("json_check.cpp"):
            failures.append(f"{target}: source {source} missing or the JSON check")
    if f"fuzz/{target}.cpp" not in fuzz.get("srcs", []):
        failures.append(f"{target}: srcs without fuzz/{target}.cpp")
    if fuzz.get("corpus") != [f"fuzz/corpus/{target}/*"] or not os.listdir(
            os.path.join(source_dir, "fuzz", "corpus", target)):
        failures.append(f"{target}: corpus {fuzz.get('corpus')}, not its seeds")
    dictionary = fuzz.get("dictionary")
    own = f"fuzz/{target}.dict"
    if dictionary != (own if os.path.isfile(os.path.join(source_dir, own)) else None):
        failures.append(f"{target}: dictionary {dictionary}, not its own ({own}, where it is)")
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
