#!/usr/bin/env python3
"""Checks that every C++ source of the tree is laid out as .clang-format says.

Usage: check_format.py SOURCE_DIR [CLANG_FORMAT]

Runs clang-format over the sources once, without changing them, and prints where each file's
layout differs; exits 1 when one does. `clang-format -i FILE` lays a file out.
"""
import pathlib
import re
import subprocess
import sys

FOLDERS = ["bench", "cli", "emulator", "fuzz", "hosts", "ispfacade", "platform", "tests", "updater"]
SUFFIXES = {".cpp", ".h"}


def sources(root):
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    tool = sys.argv[2] if len(sys.argv) > 2 else "clang-format"
    files = [str(path) for path in sources(root)]
    if not files:
        print(f"no sources under {root}")
        return 1
    try:
        result = subprocess.run([tool, "--dry-run", "--Werror", f"--style=file:{root / '.clang-format'}", *files],
                                capture_output=True, text=True, errors="replace")
    except OSError:
        print(f"cannot run {tool}: install clang-format (scripts/install-deps does)")
        return 1
    said = result.stdout + result.stderr
    drifted = sorted({match.group(1) for match in re.finditer(r"^(.+?):\d+:\d+: (?:error|warning):", said, re.M)})
    if result.returncode != 0 or drifted:
        print("\n".join(said.splitlines()[:200]))
        print(f"{len(drifted)} file(s) differ from .clang-format: clang-format -i lays them out")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
