#!/usr/bin/env python3
"""Lists the packages each package and test target includes beside what it links.

The build already fails on an include of a package that a target cannot see;
this also catches one that only compiles because a linked package passes its
own dependencies on. Exits 1 when an include is not declared.
  scripts/check_deps.py [--list]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CALL = re.compile(r"\b(dbpg_package|dbpg_tests)\s*\(([^)]*)\)", re.S)


def calls(cmake_file):
    text = re.sub(r"#[^\n]*", "", cmake_file.read_text())
    for kind, args in CALL.findall(text):
        words = args.split()
        if not words or words[0] == "folder":
            continue  # the function's own definition, or a mention of it
        deps = set()
        if "DEPS" in words:
            deps = {w.removeprefix("dbpg_") for w in words[words.index("DEPS") + 1 :] if w.startswith("dbpg_")}
        yield kind, words[0], deps


def packages():
    """Package name -> (folder below src, declared packages)."""
    found = {}
    for cmake_file in sorted(SRC.rglob("CMakeLists.txt")):
        for kind, name, deps in calls(cmake_file):
            if kind == "dbpg_package":
                found[name] = (cmake_file.parent.relative_to(SRC).as_posix(), deps)
    return found


def owner(path, folders):
    """The package whose folder holds the included path (the deepest one)."""
    best = None
    for name, folder in folders.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(folders[best])):
            best = name
    return best


def included(files, folders):
    out = set()
    for f in files:
        for inc in INCLUDE.findall(f.read_text(errors="replace")):
            pkg = owner(inc, folders)
            if pkg:
                out.add(pkg)
    return out


def sources(folder, nested):
    for f in sorted(folder.rglob("*")):
        if f.suffix in (".cpp", ".hpp") and not any(n in f.parents for n in nested):
            yield f


def main():
    listing = "--list" in sys.argv
    pkgs = packages()
    folders = {name: folder for name, (folder, _) in pkgs.items()}
    targets = []
    for name, (folder, deps) in pkgs.items():
        here = SRC / folder
        nested = [d for d in (SRC / f for f in folders.values()) if here in d.parents]
        targets.append((f"dbpg_{name}", sources(here, nested), deps | {name}))
    tests = ROOT / "tests"
    for kind, folder, deps in calls(tests / "CMakeLists.txt"):
        if kind == "dbpg_tests":
            targets.append((f"tests/{folder}", sources(tests / folder, []), deps))
    bad = 0
    for target, files, declared in targets:
        uses = included(files, folders)
        missing = sorted(uses - declared)
        if listing:
            print(f"{target}: includes {' '.join(sorted(uses))}; links {' '.join(sorted(declared))}")
        for pkg in missing:
            print(f"{target} includes {pkg} without linking dbpg_{pkg}", file=sys.stderr)
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
