#!/usr/bin/env python3
"""Prints where a CI run's time went and which tests passed only on their second try.

Usage: ci_report.py FOLDER

FOLDER holds what the test scripts wrote when KIVU_CI_DIR named it: "phases" (one line per
phase, its fields apart by tabs: name, seconds, exit code and the second it began at) and
"ctest-<suite>.log" (CTest's output). The kernel VMs are tests
of their suites; their times are read from CTest's lines. A test that failed and then passed
under --repeat until-pass is named with the first lines of its first failure, so that a flaky
test is seen instead of hidden by the retry.
"""
import pathlib
import re
import sys

RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test +#\d+: (\S+) \.+\s*(\*+)?(\w[\w ]*?)\s+([\d.]+) sec")
VM_TEST = re.compile(r"\.BootAndRunTheChecks$")
REASON_LINES = 8
BOILERPLATE = re.compile(r"^(Running main\(\)|Note: Google Test filter|\[(=+|-+| RUN +)\])")


PHASE = re.compile(r"^([^\t]+)\t(\d+)\t(\d+)\t(-?\d+)$")


def read_phases(folder):
    """Returns (name, seconds, exit code, start), in the order the phases began."""
    phases = []
    path = folder / "phases"
    if path.exists():
        for line in path.read_text(errors="replace").splitlines():
            match = PHASE.match(line)
            if match:
                name, seconds, code, start = match.groups()
                phases.append((name, int(seconds), code, int(start)))
    return sorted(phases, key=lambda phase: phase[3])


def minutes(seconds):
    return f"{seconds // 60:3d} min {seconds % 60:02d} s"


def read_suite(log):
    """Returns the VM tests' times and the tests that passed after a failure, with its reason."""
    vms, first_failure, flaky = [], {}, []
    lines = log.read_text(errors="replace").splitlines()
    for index, line in enumerate(lines):
        match = RESULT.match(line)
        if not match:
            continue
        name, _, status, seconds = match.groups()
        if status == "Passed" and name in first_failure and name not in (f[0] for f in flaky):
            flaky.append((name, first_failure[name]))
        if status != "Passed" and name not in first_failure:
            reason = []
            for following in lines[index + 1:]:
                if RESULT.match(following) or re.match(r"^\s+Start +\d+:", following):
                    break
                # GoogleTest's own lines before the failure say nothing of it.
                if following.strip() and not BOILERPLATE.match(following):
                    reason.append(following.rstrip())
            first_failure[name] = "; ".join(reason[:REASON_LINES]) or status
        # A boot's second part (the 32-bit checks) reads its verdict in no time: not a VM.
        if VM_TEST.search(name) and float(seconds) >= 1:
            vms.append((name, float(seconds), status))
    return vms, flaky


def main():
    folder = pathlib.Path(sys.argv[1])
    print("\n== Where the time went ==")
    phases = read_phases(folder)
    for name, seconds, code, start in phases:
        mark = "" if code == "0" else f"  (exit {code})"
        print(f"{name:<32} {minutes(seconds)}  from {start // 60:3d}:{start % 60:02d}{mark}")
    if phases:
        # Side by side, the run's length is where its last phase ended, not the phases' sum.
        wall = max(start + seconds for _, seconds, _, start in phases) - phases[0][3]
        print(f"{'the whole run':<32} {minutes(wall)}")
    flaky_all = []
    for log in sorted(folder.glob("ctest-*.log")):
        vms, flaky = read_suite(log)
        for name, seconds, status in vms:
            whole = int(round(seconds))
            print(f"  of which VM {name:<30} {whole // 60:3d} min {whole % 60:02d} s  {status}")
        flaky_all += [(log.stem[len("ctest-"):], name, reason) for name, reason in flaky]
    if flaky_all:
        print("\n== Passed only on the second try ==")
        for suite, name, reason in flaky_all:
            # A failure may print a whole picture's bytes: its start says what failed.
            if len(reason) > 400:
                reason = reason[:400] + " [...]"
            print(f"{suite}: {name}: first failure: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
