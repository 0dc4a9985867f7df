#!/usr/bin/env python3
"""Lists the packages each package and test target includes beside what it links.

The build already fails on an include of a package that a target cannot see;
this also catches one that only compiles because a linked package passes its
own dependencies on, a package linked PRIVATE that a header of the package
includes (its users could not compile that header), and a package linked
PUBLIC (DEPS) that no header includes (it should be PRIVATE). Exits 1 on any.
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
        public, private, into = set(), set(), None
        for w in words[1:]:
            if w in ("DEPS", "PRIVATE"):
                into = public if w == "DEPS" else private
            elif into is not None and w.startswith("dbpg_"):
                into.add(w.removeprefix("dbpg_"))
        yield kind, words[0], public, private


def packages():
    """Package name -> (folder below src, packages linked PUBLIC, packages linked PRIVATE)."""
    found = {}
    for cmake_file in sorted(SRC.rglob("CMakeLists.txt")):
        for kind, name, public, private in calls(cmake_file):
            if kind == "dbpg_package":
                found[name] = (cmake_file.parent.relative_to(SRC).as_posix(), public, private)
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


def with_test_headers(files, tests):
    """`files` and the test-support headers of other test folders they include, transitively."""
    out, todo = set(files), list(files)
    while todo:
        for inc in INCLUDE.findall(todo.pop().read_text(errors="replace")):
            header = tests / inc
            if header.is_file() and header not in out:
                out.add(header)
                todo.append(header)
    return sorted(out)


def main():
    listing = "--list" in sys.argv
    pkgs = packages()
    folders = {name: folder for name, (folder, _, _) in pkgs.items()}
    problems = []
    for name, (folder, public, private) in pkgs.items():
        here = SRC / folder
        nested = [d for d in (SRC / f for f in folders.values()) if here in d.parents]
        files = list(sources(here, nested))
        uses = included(files, folders) - {name}
        in_headers = included([f for f in files if f.suffix == ".hpp"], folders) - {name}
        if listing:
            print(f"dbpg_{name}: includes {' '.join(sorted(uses))}; links {' '.join(sorted(public))}"
                  f" PRIVATE {' '.join(sorted(private))}")
        problems += [f"dbpg_{name} includes {p} without linking dbpg_{p}" for p in sorted(uses - public - private)]
        problems += [f"dbpg_{name}: a header includes {p}, linked PRIVATE: link it in DEPS"
                     for p in sorted(in_headers & private)]
        problems += [f"dbpg_{name}: no header includes {p}, linked in DEPS: link it PRIVATE"
                     for p in sorted(public - in_headers)]
    tests = ROOT / "tests"
    for kind, folder, public, private in calls(tests / "CMakeLists.txt"):
        if kind != "dbpg_tests":
            continue
        declared = public | private
        uses = included(with_test_headers(list(sources(tests / folder, [])), tests), folders)
        if listing:
            print(f"tests/{folder}: includes {' '.join(sorted(uses))}; links {' '.join(sorted(declared))}")
        problems += [f"tests/{folder} includes {p} without linking dbpg_{p}" for p in sorted(uses - declared)]
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
