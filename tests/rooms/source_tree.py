"""What the core's checks read: the source files under src/, and trees of
their own on which the checks try their rules."""
import contextlib
import os
import tempfile

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")


def source_files(src):
    """Every source file below `src`, relative to it, in order."""
    found = []
    for directory, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), src))
    return sorted(found)


def read_source(src):
    def read(path):
        with open(os.path.join(src, path), encoding="utf-8") as f:
            return f.read()

    return read


@contextlib.contextmanager
def tree_of(files):
    """A temporary source directory holding `files` (path -> text)."""
    with tempfile.TemporaryDirectory() as src:
        for path, text in files.items():
            os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(text)
        yield src
