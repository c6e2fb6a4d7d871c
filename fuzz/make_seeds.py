#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus under fuzz/corpus/<target>/, in each target's input format (see the
comment at the top of each fuzz_*.cpp). Run it again after changing a format or a seed here."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i8(v): return struct.pack("<q", v)
def i4(v): return struct.pack("<i", v)
def u8(v): return struct.pack("<Q", v)
def u2(v): return struct.pack("<H", v)
def text(s): return bytes([len(s)]) + s
def op(n, *fields): return bytes([n]) + b"".join(fields)


SEEDS = {
    "fuzz_event_write": {
        "members": i8(7) + b"x,y\0" + b'{"a":1}',
        "empty-object": i8(-3) + b"\0{}",
        "nested-with-text-around": i8(-2**63) + b",,a,,b,\0" + b'pre{"o":{"p":[1,2.5,true,null]}}post',
        "null-json": i8(0) + b"/data/a.log",
        "blank-body": i8(42) + b" a , b\0{ \n}",
        "brace-order": i8(9) + b"/data/a.log\0x}y{z",
        # A record just past the 4096 bytes the library keeps inline before it moves to the heap.
        "past-inline-buffer": i8(1) + b"p\0" + b'{"big":"' + b"x" * 4040 + b'"}',
    },
    "fuzz_file_paths": {
        "one": b"/data/a.log",
        "runs": b",,a,,b,",
        "spaces": b" a , b",
        "only-commas": b",,,",
        "two": b"/data/a b.log;c,/data/x.log",
    },
    "fuzz_writers": {
        "text-and-hex": text(b"pre,") + op(0, text(b"k"), text(b"v")) + op(1, text(b"h"), u8(255)),
        "headers": text(b"") + op(3, text(b"42"), bytes([3]), text(b"a"), text(b""), text(b"b"))
                   + op(4, i8(-5), bytes([1]), text(b"/data/x.log"), text(b"")),
        "flags-locale-seek": text(b"ab,") + op(6, u2(0xffff), b"*", bytes([12])) + op(7, b"\x01")
                             + op(5, u2(2)) + op(1, text(b"h"), u8(0xDEADBEEFCAFEF00D))
                             + op(2, text(b"APP"), text(b"boot"), b"\x00"),
        "failed-stream": text(b"x") + op(8, b"\x04") + op(0, text(b"k"), text(b"v")) + op(9)
                         + op(0, text(b"k"), text(b"v")),
        "long-value": text(b"") + op(10, text(b"big"), u2(5000), b"x"),
    },
    "fuzz_event_object": {
        "members": i8(5) + op(1, text(b"a"), i4(1)) + op(0, text(b"b"), text(b"x")),
        "paths-and-arrays": i8(5) + op(6, text(b"/data/x.log")) + op(6, text(b"a,b"))
                            + op(2, text(b"n"), i8(-1))
                            + op(3, text(b"t"), bytes([3]), text(b"a"), text(b""), text(b"b"))
                            + op(4, text(b"v"), bytes([2]), i4(-2**31), i4(2**31 - 1))
                            + op(5, text(b"l"), bytes([0])),
        "report-twice": i8(-5) + op(1, text(b"a"), i4(1)) + op(9) + op(1, text(b"b"), i4(2)),
        "nul-cut": i8(5) + op(0, text(b"s"), text(b"ab\0cd")) + op(1, text(b"after"), i4(1)),
        "long-path-and-value": i8(1) + op(7, u2(300), b"p") + op(8) + op(10, text(b"k"), u2(5000), b"v"),
    },
}

for target, seeds in SEEDS.items():
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
