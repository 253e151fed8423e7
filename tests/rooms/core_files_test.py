#!/usr/bin/env python3
"""Every descriptor the core writes or closes goes through src/posix/: outside
it no code calls the system's own write, send or close, or writes through a
file stream. A descriptor is owned by posix::Fd (so no other class closes
one), a whole write is posix::write_all (which resumes short and interrupted
writes, on pipes and sockets too), and a file is written with posix's own
functions. Comments and string literals are not code and are not read.

    python3 tests/rooms/core_files_test.py [SOURCE_DIR]
"""
import os
import re
import sys
import unittest

from source_tree import read_source, source_files, tree_of

SOURCE_DIR = os.path.abspath(
    sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]) else os.path.join(os.path.dirname(__file__), "..", "..")
)

FILE_LAYER = "posix/"

# A call of the global function itself ("::write(", "(void)!::write("), not a
# member or namespace function of the same name ("Recent::write(").
GLOBAL = r"(?<![\w:.>])::\s*"
RULES = [
    (re.compile(GLOBAL + r"(write|pwrite|pwrite64|writev|pwritev|send|sendto|sendmsg)\s*\("),
     "writes a descriptor itself (use posix::write_all)"),
    (re.compile(GLOBAL + r"(close)\s*\("), "closes a descriptor itself (own it with posix::Fd)"),
    (re.compile(r"\b(std::(?:basic_)?o?fstream)\b"), "writes through a file stream"),
    (re.compile(r"(?<![\w:.>])(?:::\s*)?(fwrite|eventfd_write)\s*\("), "writes a descriptor itself"),
]

RAW_STRING = re.compile(r'R"([^(\s\\]{0,16})\(')


def code_only(text):
    """The text with comments, string literals and character literals blanked
    out (newlines kept, so that line numbers stay)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif (raw := RAW_STRING.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def violations(src, files, read):
    found = []
    for path in files:
        if path.startswith(FILE_LAYER):
            continue
        code = code_only(read(path))
        for rule, what in RULES:
            for match in rule.finditer(code):
                line = code.count("\n", 0, match.start()) + 1
                found.append((path, line, f"{path}:{line}: {match.group(1)} {what}"))
    return [text for _, _, text in sorted(found)]


class CoreFiles(unittest.TestCase):
    def test_src_writes_through_posix(self):
        src = os.path.join(SOURCE_DIR, "src")
        self.assertEqual(violations(src, source_files(src), read_source(src)), [])


class Rules(unittest.TestCase):
    """The rule on small trees of its own."""

    def check(self, tree):
        with tree_of(tree) as src:
            return violations(src, source_files(src), read_source(src))

    def test_cases(self):
        cases = [
            ("posix itself", {"posix/fd.cpp": "ssize_t n = ::write(fd, p, n);\n::close(fd);\n"}, []),
            ("a write", {"tunnel/ssh.cpp": "int x;\nbool ok = ::write(fd, s.data(), s.size()) == 3;\n"},
             ["tunnel/ssh.cpp:2: write writes a descriptor itself (use posix::write_all)"]),
            ("a write whose result is dropped", {"base/wait.cpp": "(void)!::write(target, &one, 8);\n"},
             ["base/wait.cpp:1: write writes a descriptor itself (use posix::write_all)"]),
            ("a send", {"tunnel/askpass.cpp": "::send (conn, a, n, MSG_NOSIGNAL);\n"},
             ["tunnel/askpass.cpp:1: send writes a descriptor itself (use posix::write_all)"]),
            ("an owner of its own", {"tunnel/relay.cpp": "struct Fd {\n  ~Fd() { if (fd >= 0) ::close(fd); }\n};\n"},
             ["tunnel/relay.cpp:2: close closes a descriptor itself (own it with posix::Fd)"]),
            ("a file stream", {"ai_cli/run.cpp": "std::ofstream out(path);\nstd::fstream both(path);\n"},
             ["ai_cli/run.cpp:1: std::ofstream writes through a file stream",
              "ai_cli/run.cpp:2: std::fstream writes through a file stream"]),
            ("reading streams and closing handles of libraries",
             {"a/b.cpp": "std::ifstream in(p);\nsqlite3_close(db);\nclosedir(d);\nout.close();\nfd.close();\n"}, []),
            ("functions of the same name",
             {"project/recent.cpp": "void Recent::write() const {}\nt.write(bytes);\nhost->send(x);\nposix::write_all(fd, s);\n"}, []),
            ("comments and texts",
             {"a/b.cpp": "// ::write(fd) here\n/* ::close(fd);\n std::ofstream */\nauto s = \"::write(\";\n"
                         "char c = ':';\nauto r = R\"x(::close(3) \" std::ofstream)x\";\n"}, []),
            ("code after a raw text", {"a/b.cpp": "auto r = R\"(a)\";\n::close(fd);\n"},
             ["a/b.cpp:2: close closes a descriptor itself (own it with posix::Fd)"]),
        ]
        for name, tree, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.check(tree), expected)


if __name__ == "__main__":
    unittest.main()
