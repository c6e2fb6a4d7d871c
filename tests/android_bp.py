#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads an Android.bp: its modules, each a type and its properties.

Blueprint is a small language (modules of `type { name: value, ... }`, values being strings,
booleans, integers, lists and maps, comments in // and /* */); this reads what the project's
Android.bp uses of it, variables and `+` aside, and fails loudly on anything else.

As a command: android_bp.py FILE srcs MODULE... prints the source files of the modules, one a line.
"""
import re
import sys

TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.)*"|-?\d+|\w+|[{}\[\]:,=]', re.S)


def tokens(text):
    position = 0
    while position < len(text):
        match = TOKEN.match(text, position)
        if not match:
            raise ValueError(f"cannot read Android.bp at offset {position}: {text[position:][:20]!r}")
        position = match.end()
        token = match.group()
        if not (token.isspace() or token.startswith("//") or token.startswith("/*")):
            yield token


class Reader:
    def __init__(self, text):
        self.tokens = list(tokens(text))
        self.index = 0

    def next(self, expected=None):
        token = self.tokens[self.index]
        if expected is not None and token != expected:
            raise ValueError(f"Android.bp: expected {expected!r}, found {token!r}")
        self.index += 1
        return token

    def peek(self):
        return self.tokens[self.index] if self.index < len(self.tokens) else None

    def value(self):
        token = self.next()
        if token.startswith('"'):
            return bytes(token[1:-1], "utf-8").decode("unicode_escape")
        if token in ("true", "false"):
            return token == "true"
        if re.fullmatch(r"-?\d+", token):
            return int(token)
        if token == "[":
            items = []
            while self.peek() != "]":
                items.append(self.value())
                if self.peek() == ",":
                    self.next()
            self.next("]")
            return items
        if token == "{":
            return self.properties("}")
        raise ValueError(f"Android.bp: unexpected {token!r}")

    def properties(self, end):
        result = {}
        while self.peek() != end:
            key = self.next()
            self.next(":")
            result[key] = self.value()
            if self.peek() == ",":
                self.next()
        self.next(end)
        return result

    def modules(self):
        while self.peek() is not None:
            kind = self.next()
            self.next("{")
            yield kind, self.properties("}")


def modules(path):
    """The modules of the file at `path`: a list of (type, properties)."""
    with open(path, encoding="utf-8") as file:
        return list(Reader(file.read()).modules())


def module(path, name):
    """The properties of the module called `name`."""
    for _, properties in modules(path):
        if properties.get("name") == name:
            return properties
    raise KeyError(f"{path}: no module {name}")


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[2] != "srcs":
        sys.exit("usage: android_bp.py FILE srcs MODULE...")
    for name in sys.argv[3:]:
        for source in module(sys.argv[1], name).get("srcs", []):
            print(source)
