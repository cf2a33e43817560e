#!/usr/bin/env python3
"""Checks that every place that writes tallycard's version agrees with the
project's own (CMakeLists.txt's project()): the Debian changelog, which
versions the package, the manual page, the container image's label and
tags, the Kubernetes labels and the README's commands. A place that no
longer holds its pattern fails too, so the table follows the files.

    check_version.py [--self-test] [REPO]

With --self-test, also proves that a different version in each place is
caught, on a copy of those files. Exits 0 when all agree, 1 otherwise.
"""

import pathlib
import re
import shutil
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
VERSION = r"(\d+\.\d+\.\d+)"
# (file, pattern whose group is a version): every match must be the
# project's version.
PLACES = [
    ("packaging/debian/changelog", r"\Atallycard \(" + VERSION + r"\)"),
    ("packaging/tallycard.1", r'^\.TH TALLYCARD 1 \S+ "tallycard ' + VERSION + '"'),
    ("deploy/Containerfile", r"^ARG VERSION=" + VERSION + "$"),
    ("deploy/Containerfile", r"tallycard:" + VERSION),
    ("deploy/k8s/kustomization.yaml", r'app\.kubernetes\.io/version: "' + VERSION + '"'),
    ("deploy/k8s/kustomization.yaml", r"tallycard:" + VERSION),
    ("README.md", r"tallycard_" + VERSION + "_"),
    ("README.md", r"tallycard-" + VERSION + "/"),
    ("README.md", r"tallycard:" + VERSION),
]


def project_version(repo):
    found = re.search(r"^project\(tallycard VERSION " + VERSION,
                      (repo / "CMakeLists.txt").read_text(), re.M)
    return found.group(1) if found else None


def problems(repo):
    version = project_version(repo)
    if not version:
        return ["CMakeLists.txt: no project(tallycard VERSION ...)"]
    found = []
    for name, pattern in PLACES:
        versions = re.findall(pattern, (repo / name).read_text(), re.M)
        if not versions:
            found.append(f"{name}: nothing matches {pattern!r}")
        found += [f"{name}: {other} where the project is {version} ({pattern!r})"
                  for other in versions if other != version]
    return found


def self_test(repo):
    """Each place given another version, one at a time, must be named."""
    failed = 0
    with tempfile.TemporaryDirectory() as directory:
        copy = pathlib.Path(directory)
        for name in {"CMakeLists.txt", *(name for name, _ in PLACES)}:
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(repo / name, copy / name)
        for name, pattern in PLACES:
            path = copy / name
            text = path.read_text()
            match = re.search(pattern, text, re.M)
            start, end = match.span(1)
            path.write_text(text[:start] + "9.9.9" + text[end:])
            if not any(problem.startswith(f"{name}: 9.9.9 ") for problem in problems(copy)):
                failed += 1
                print(f"FAIL: another version in {name} ({pattern!r}) goes unnoticed")
            path.write_text(text)
    print(f"{len(PLACES) - failed} passed, {failed} failed")
    return failed == 0


def main(argv):
    args = [arg for arg in argv if arg != "--self-test"]
    repo = pathlib.Path(args[0]) if args else REPO
    found = problems(repo)
    for problem in found:
        print(f"FAIL: {problem}")
    if found:
        return 1
    print(f"version {project_version(repo)} agrees in {len(PLACES)} places")
    if "--self-test" in argv and not self_test(repo):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
