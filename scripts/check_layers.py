#!/usr/bin/env python3
"""Checks that packages include only packages below them, and that each package's CMake
DEPS name exactly the packages its sources include.

Usage: scripts/check_layers.py [ROOT]. Prints every back edge and DEPS mismatch; exit 1 if any.
"""
import pathlib
import re
import sys

# Layers from the bottom; a package may include its own headers and those of lower layers.
LAYERS = [
    ["kwz-core"],
    ["kwz-demux"],
    ["kwz-codec-h264", "kwz-codec-hevc", "kwz-codec-audio", "kwz-codec-vp9", "kwz-codec-av1", "kwz-subs"],
    ["kwz-par", "kwz-platform-video"],
    ["kwz-player"],
    ["kwz-library", "kwz-tagwrite", "kwz-update", "kwz-viz"],
    ["kwz-ui"],
    ["kwz-host-desktop"],
    ["kwz-app"],
    ["sonderquay"],  # the executable: its entry, window loop and scripted runs
    ["tools", "bench"],
]
LEVEL = {name: i for i, layer in enumerate(LAYERS) for name in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(kwz-[a-z0-9-]+|sonderquay)/', re.M)
SOURCES = ("*.cpp", "*.h")


def unit_of(root, path):
    """The layer unit a file belongs to and whether it is test code."""
    parts = path.relative_to(root).parts
    if parts[0] in ("tools", "bench"):
        return parts[0], False
    return parts[0], parts[1] in ("tests", "fuzz")


def deps_of(cmake):
    """The kwz packages named by kwz_package's DEPS and TEST_DEPS."""
    m = re.search(r"kwz_package\((.*?)\)", cmake.read_text(), re.S)
    if not m:
        return None, None
    words = m.group(1).split()[1:]
    deps, test_deps, into = set(), set(), None
    for w in words:
        if w in ("DEPS", "TEST_DEPS", "TEST_PCH"):
            into = {"DEPS": deps, "TEST_DEPS": test_deps}.get(w)
        elif w.startswith("kwz-") and into is not None:
            into.add(w)
    return deps, test_deps


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    used = {}  # package -> (set used by sources, set used by tests)
    for top in sorted(root.glob("kwz-*")) + [root / "sonderquay", root / "tools", root / "bench"]:
        for pattern in SOURCES:
            for f in top.rglob(pattern):
                unit, test = unit_of(root, f)
                for target in INCLUDE.findall(f.read_text(errors="replace")):
                    if target == unit:
                        continue
                    if target not in LEVEL:
                        faults.append(f"{f.relative_to(root)}: unknown package {target}")
                    elif LEVEL[target] >= LEVEL[unit]:
                        faults.append(f"{f.relative_to(root)}: {unit} includes {target}, which is not below it")
                    used.setdefault(unit, (set(), set()))[1 if test else 0].add(target)
    for cmake in sorted(root.glob("kwz-*/CMakeLists.txt")):
        package = cmake.parent.name
        deps, test_deps = deps_of(cmake)
        if deps is None:
            faults.append(f"{package}: CMakeLists.txt builds no package (no kwz_package call)")
            continue
        src, tests = used.get(package, (set(), set()))
        if deps != src:
            faults.append(f"{package}: DEPS name {sorted(deps)}, sources include {sorted(src)}")
        extra = tests - src - deps - test_deps
        if extra:
            faults.append(f"{package}: tests include {sorted(extra)}, missing from TEST_DEPS")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
