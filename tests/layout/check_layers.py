#!/usr/bin/env python3
"""Checks that dependencies point down and that the core carries no platform conditional.

Every quoted include of a source file must come from a folder that its own folder may use, and
no file outside the platform backends may spell a platform or compiler conditional. Prints each
offence and exits 1 when there is one.
"""
import pathlib
import re
import sys

# What each folder may include, besides itself. Longest prefix wins.
ALLOWED = {
    "platform/": ["platform/"],
    "updater/log/": ["platform/"],
    "updater/hid/": ["platform/"],
    "updater/config/": ["platform/"],
    "updater/release/": ["platform/", "updater/config/"],
    "updater/ota/": ["platform/", "updater/hid/", "updater/log/"],
    "updater/isp/": ["platform/", "updater/config/", "updater/log/", "updater/ota/channels.h", "updater/ota/checksum.h",
                     "ispfacade/plugin/"],
    "updater/app/": ["platform/", "updater/", "ispfacade/plugin/"],
    "hosts/": ["platform/", "updater/", "ispfacade/plugin/"],
    # The picture library knows the canvas's pictures and nothing of the windows that show them.
    "hosts/pictures/": ["platform/", "updater/app/canvas.h"],
    "ispfacade/plugin/": [],
    "ispfacade/": ["platform/", "ispfacade/"],
    "emulator/": ["platform/", "ispfacade/plugin/"],
    "cli/": ["platform/", "updater/", "hosts/", "emulator/", "ispfacade/plugin/"],
}
# The program's front door (the command line's entry) sits above everything, the rest of cli/
# included: only the program's main() and its own source include it.
FRONT_DOORS = {"cli/cli.h": ("cli/main.cpp", "cli/cli.cpp")}
# Backend folders may spell their platform; nothing else may.
CONDITIONAL = re.compile(r"^\s*#\s*if.*\b(_WIN32|_MSC_VER|__linux__|__GNUC__|__clang__|__APPLE__)\b|__attribute__|__declspec")
BACKENDS = ("platform/posix/", "platform/win32/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_rule(path):
    best = None
    for prefix in ALLOWED:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    offences = []
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        rule = folder_rule(rel)
        if rule is None:
            continue  # tests, benchmarks, fuzz targets and the build may use anything
        own = rel.rsplit("/", 1)[0] + "/"
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                target = match.group(1)
                if "/" in target and not target.startswith(rule) and not target.startswith(own) and not any(
                    target.startswith(allowed) for allowed in ALLOWED[rule]
                ):
                    offences.append(f"{rel}:{number}: includes {target}, which {rule} may not use")
                if target in FRONT_DOORS and rel not in FRONT_DOORS[target]:
                    offences.append(f"{rel}:{number}: includes {target}, the program's front door, from below it")
            if CONDITIONAL.search(line) and not rel.startswith(BACKENDS):
                offences.append(f"{rel}:{number}: platform conditional outside a backend: {line.strip()}")
    for offence in offences:
        print(offence)
    print(f"{len(offences)} offences")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
