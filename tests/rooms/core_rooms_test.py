#!/usr/bin/env python3
"""The core's folders and modules ("rooms") stand in the order of the rank
table in ARCHITECTURE.md: a file includes only its own room and rooms of a
lower or the same rank, and no files or rooms include each other in a circle.
The table is read from ARCHITECTURE.md itself, so that the order is written
down once; a new root module or folder of src/ must be given its place there.

    python3 tests/rooms/core_rooms_test.py [SOURCE_DIR]
"""
import os
import re
import sys
import unittest

from source_tree import read_source, source_files, tree_of

SOURCE_DIR = os.path.abspath(
    sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]) else os.path.join(os.path.dirname(__file__), "..", "..")
)

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TABLE_ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|")
NAME = re.compile(r"`([^`]+)`")


def read_ranks(architecture_text):
    """Room name -> rank, from the table of "### Rooms" under "## Core".
    A name ending in "/" is a folder of src/; any other is a module at the
    root of src/ (its .hpp and .cpp)."""
    core = architecture_text.split("\n## Core", 1)[1].split("\n## ", 1)[0]
    rooms = core.split("\n### Rooms", 1)[1].split("\n### ", 1)[0]
    ranks = {}
    for line in rooms.splitlines():
        row = TABLE_ROW.match(line)
        if not row:
            continue
        for name in NAME.findall(row.group(2)):
            if name in ranks:
                raise ValueError(f"{name} has two ranks in the table")
            ranks[name] = int(row.group(1))
    if not ranks:
        raise ValueError("no rank table under '## Core', '### Rooms'")
    return ranks


def room_of(path):
    """The room of a path relative to src/: its first folder, or the module
    name of a file at the root."""
    parts = path.split(os.sep)
    if len(parts) > 1:
        return parts[0] + "/"
    return os.path.splitext(parts[0])[0]


def resolve(src, including, target):
    """Where the compiler finds a quoted include: beside the including file
    first, then under src/. None when neither has it."""
    for candidate in (os.path.join(os.path.dirname(including), target), target):
        path = os.path.normpath(candidate)
        if not path.startswith("..") and os.path.isfile(os.path.join(src, path)):
            return path
    return None


def includes(src, files, read):
    """(file, target) for each quoted include, both relative to src/; target
    None when it cannot be found."""
    return [(f, resolve(src, f, t)) for f in files for t in INCLUDE.findall(read(f))]


def circles(edges):
    """The strongly connected parts of more than one node."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        # Tarjan's algorithm; the graphs here are a few hundred nodes.
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def violations(src, ranks, files, read):
    """Every breach of the rooms' order, as lines of text."""
    found = []
    unranked = sorted({room_of(f) for f in files} - set(ranks))
    found += [f"{room} has no rank in the table" for room in unranked]
    stale = sorted(set(ranks) - {room_of(f) for f in files})
    found += [f"{room} is in the table but not in src/" for room in stale]
    edges = includes(src, files, read)
    same_rank_files, same_rank_rooms = [], []
    for f, target in edges:
        if target is None:
            found.append(f"{f} includes a file that is not in src/")
            continue
        a, b = room_of(f), room_of(target)
        if a not in ranks or b not in ranks:
            continue
        if ranks[b] > ranks[a]:
            found.append(f"{f} (rank {ranks[a]}) includes {target} (rank {ranks[b]})")
        elif ranks[b] == ranks[a]:
            same_rank_files.append((f, target))
            if a != b:
                same_rank_rooms.append((a, b))
    found += ["files include each other: " + ", ".join(c) for c in circles(same_rank_files)]
    found += ["rooms include each other: " + ", ".join(c) for c in circles(same_rank_rooms)]
    return found


class CoreRooms(unittest.TestCase):
    def test_src_keeps_the_order(self):
        with open(os.path.join(SOURCE_DIR, "ARCHITECTURE.md"), encoding="utf-8") as f:
            ranks = read_ranks(f.read())
        src = os.path.join(SOURCE_DIR, "src")
        self.assertEqual(violations(src, ranks, source_files(src), read_source(src)), [])


TABLE = """
## Core

### Rooms

| rank | room | holds |
|---|---|---|
| 0 | base: `error`, `posix/` | errors |
| 1 | `platform/` | the desktop |
| 2 | framework: `app`, `command_table` | the application |
| 3 | features: `project/`, `ai/` | features |

### Files

## Page

| 0 | `later` | not read |
"""


class Rules(unittest.TestCase):
    """The rule on small trees of its own."""

    def check(self, tree):
        with tree_of(tree) as src:
            return violations(src, read_ranks(TABLE), source_files(src), read_source(src))

    BASE = {
        "error.hpp": "#pragma once\n",
        "posix/fd.hpp": '#include "error.hpp"\n',
        "platform/host.hpp": "",
        "platform/http.cpp": '#include "http.hpp"\n',
        "platform/http.hpp": '#include "posix/fd.hpp"\n',
        "app.hpp": '#include "platform/host.hpp"\n',
        "command_table.cpp": '#include "app.hpp"\n',
        "command_table.hpp": "",
        "project/file.hpp": '#include "command_table.hpp"\n',
        "ai/keys.hpp": '#include "project/file.hpp"\n',
    }

    def test_cases(self):
        cases = [
            ("lower rooms and a relative include", {}, []),
            ("a room of the same rank", {"ai/pelk.cpp": '#include "ai/keys.hpp"\n#include "project/file.hpp"\n'}, []),
            (
                "an upward include",
                {"platform/dialogs.cpp": '#include "command_table.hpp"\n'},
                ["platform/dialogs.cpp (rank 1) includes command_table.hpp (rank 2)"],
            ),
            (
                "an upward include from a nested folder, relatively",
                {"platform/updater/x.cpp": '#include "../../app.hpp"\n'},
                ["platform/updater/x.cpp (rank 1) includes app.hpp (rank 2)"],
            ),
            (
                "an upward include from base",
                {"error.cpp": '#include "error.hpp"\n#include "platform/host.hpp"\n'},
                ["error.cpp (rank 0) includes platform/host.hpp (rank 1)"],
            ),
            (
                "two headers of one room",
                {"project/a.hpp": '#include "project/b.hpp"\n', "project/b.hpp": '#include "project/a.hpp"\n'},
                ["files include each other: project/a.hpp, project/b.hpp"],
            ),
            (
                "two rooms of one rank in a circle",
                {"project/git.cpp": '#include "ai/keys.hpp"\n'},
                ["rooms include each other: ai/, project/"],
            ),
            (
                "three headers in a circle",
                {
                    "project/a.hpp": '#include "project/b.hpp"\n',
                    "project/b.hpp": '#include "project/c.hpp"\n',
                    "project/c.hpp": '#include "project/a.hpp"\n',
                },
                ["files include each other: project/a.hpp, project/b.hpp, project/c.hpp"],
            ),
            (
                "two modules of one rank",
                {"command_table.hpp": '#include "app.hpp"\n', "app.hpp": '#include "command_table.hpp"\n'},
                [
                    "files include each other: app.hpp, command_table.hpp",
                    "rooms include each other: app, command_table",
                ],
            ),
            ("a module without a rank", {"left_over.cpp": ""}, ["left_over has no rank in the table"]),
            ("a folder without a rank", {"routes/a.cpp": ""}, ["routes/ has no rank in the table"]),
            ("a name that is gone", {"ai/keys.hpp": None}, ["ai/ is in the table but not in src/"]),
            ("an include that is not there", {"app.cpp": '#include "gone.hpp"\n'}, ["app.cpp includes a file that is not in src/"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                tree = {**self.BASE, **change}
                tree = {path: text for path, text in tree.items() if text is not None}
                self.assertEqual(self.check(tree), expected)

    def test_table_is_read_from_the_core_section_only(self):
        ranks = read_ranks(TABLE)
        self.assertEqual(ranks["command_table"], 2)
        self.assertEqual(ranks["posix/"], 0)
        self.assertNotIn("later", ranks)


if __name__ == "__main__":
    unittest.main()
