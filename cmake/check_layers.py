#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its library may not use, when the
libraries' links form a cycle, or when a library with declared links links others.

The layer file, written by CMake, has one line per library: its folder (relative to the source
root) and the folders of the libraries it links directly. A file may include headers of its own
folder and of every folder its library reaches through those links; tests/ included.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = {".cpp", ".hpp", ".h", ".cc"}
# Libraries whose direct links are fixed by design, whatever their CMake file says: the request
# path knows the framework and no provider folder.
DECLARED = {"agent/request": ["agent/framework"]}


def read_layers(path):
    direct = {}
    for line in Path(path).read_text().splitlines():
        folder, *deps = line.split()
        direct[folder] = deps
    return direct


def reachable(direct, folder, seen=None):
    seen = set() if seen is None else seen
    for dep in direct[folder]:
        if dep not in seen:
            seen.add(dep)
            reachable(direct, dep, seen)
    return seen


def cycle(direct):
    """One cycle of links, as a list of folders, or None."""
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for dep in direct.get(folder, []):
            if state.get(dep) == "open":
                return path[path.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep, path + [dep])
                if found:
                    return found
        state[folder] = "done"
        return None

    for folder in direct:
        if folder not in state:
            found = visit(folder, [folder])
            if found:
                return found
    return None


def owner(folders, path):
    """The deepest registered folder holding `path`, or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    root, layers = Path(sys.argv[1]), sys.argv[2]
    direct = read_layers(layers)
    folders = list(direct)
    violations = []
    looped = cycle(direct)
    if looped:
        violations.append("the links form a cycle: " + " -> ".join(looped))
    for folder, deps in DECLARED.items():
        if folder in direct and sorted(direct[folder]) != sorted(deps):
            violations.append(f"{folder}: links {' '.join(direct[folder])}, declared {' '.join(deps)}")
    for folder in folders:
        allowed = reachable(direct, folder) | {folder}
        for file in sorted((root / folder).rglob("*")):
            if file.suffix not in SOURCES:
                continue
            relative = file.relative_to(root).as_posix()
            if owner(folders, relative) != folder:
                continue  # a nested library's file
            for header in INCLUDE.findall(file.read_text(errors="replace")):
                local = (file.parent / header).resolve()
                if local.is_file():
                    header = local.relative_to(root.resolve()).as_posix()
                target = owner(folders, header)
                if target is not None and target not in allowed:
                    violations.append(f"{relative}: includes {header} ({target} is not below {folder})")
    for violation in violations:
        print(violation)
    print(f"{len(folders)} libraries checked, {len(violations)} violations")
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
