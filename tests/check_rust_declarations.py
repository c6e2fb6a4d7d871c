#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The crate's hand-written declarations of the C interface against the public header.

Every function the crate declares (rust/src/ffi.rs) is declared in include/zurevave.h with the
same parameter and return types (as std::os::raw spells them on the 64-bit targets the library
is built for), every function of the header's C interface is declared in the crate, and the
crate's version is the library's (src/shared/version.h).

Usage: check_rust_declarations.py SOURCE_DIR
"""
import os
import re
import sys

source_dir = sys.argv[1]


def read(path):
    with open(os.path.join(source_dir, path), encoding="utf-8") as file:
        return file.read()


# The C types of the interface and their Rust names.
C_TO_RUST = {
    "void": None,
    "int": "c_int",
    "long": "c_long",
    "size_t": "usize",
    "const char*": "*const c_char",
    "const char* const*": "*const *const c_char",
    "const int*": "*const c_int",
    "const long*": "*const c_long",
    "zurevave_event*": "*mut zurevave_event",
    "const zurevave_event*": "*const zurevave_event",
}


def c_type(declaration):
    """The type of `const char* key` (its name dropped), spaced as C_TO_RUST spells it."""
    text = re.sub(r"\s*\*\s*", "* ", declaration.strip())
    text = re.sub(r"\s+", " ", text).strip()
    if text != "void" and not text.endswith("*"):
        text = text.rsplit(" ", 1)[0]  # the parameter's name
    return re.sub(r"\* (\w+)$", "*", text).replace("* ", "*").replace("*const", "* const")


header = re.sub(r"/\*.*?\*/", "", read("include/zurevave.h"), flags=re.S)
header = header.split("#if defined(__cplusplus) && !defined(ZUREVAVE_C_ONLY)")[0]
c_functions = {}
for result, name, parameters in re.findall(
        r"ZUREVAVE_EXPORT\s+([\w\s*]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", header):
    types = [c_type(p) for p in parameters.split(",")] if parameters.strip() != "void" else []
    c_functions[name] = (c_type(result + " x") if "*" not in result else c_type(result), types)

ffi = re.sub(r"//.*", "", read("rust/src/ffi.rs"))
rust_functions = {}
for name, parameters, result in re.findall(
        r"pub fn (\w+)\s*\(([^)]*)\)\s*(?:->\s*([^;]+?))?\s*;", ffi):
    types = [re.sub(r"\s+", " ", p.split(":", 1)[1]).strip()
             for p in parameters.split(",") if p.strip()]
    rust_functions[name] = (result.strip() if result else None, types)

failures = []
for name, (result, types) in sorted(rust_functions.items()):
    if name not in c_functions:
        failures.append(f"the crate declares {name}, which the header does not")
        continue
    c_result, c_types = c_functions[name]
    expected = ([C_TO_RUST.get(t, f"<no Rust type for {t}>") for t in c_types],
                C_TO_RUST.get(c_result, f"<no Rust type for {c_result}>"))
    if (types, result) != expected:
        failures.append(f"{name}: the crate has ({', '.join(types)}) -> {result}, the header"
                        f" ({', '.join(c_types)}) -> {c_result}, in Rust"
                        f" ({', '.join(expected[0])}) -> {expected[1]}")
for name in sorted(set(c_functions) - set(rust_functions)):
    failures.append(f"the header declares {name}, which the crate does not")

version = re.search(r'#define ZUREVAVE_VERSION "([^"]+)"', read("src/shared/version.h")).group(1)
crate_version = re.search(r'^version = "([^"]+)"', read("rust/Cargo.toml"), re.M).group(1)
if crate_version != version:
    failures.append(f"the crate's version is {crate_version}, the library's {version}")

for failure in failures:
    print(f"FAIL: {failure}")
if failures:
    sys.exit(1)
print(f"{len(rust_functions)} declarations of the crate match the header; version {version}")
