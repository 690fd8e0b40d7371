#!/usr/bin/env python3
"""Fails when git tracks a file over 1 MB outside a fixtures folder (tests/data, fuzz/corpus).

Large media belongs in a script that makes it at test time; a stray benchmark stream or log
committed by mistake bloats every clone for good.
"""
import subprocess
import sys
from pathlib import Path

LIMIT = 1 << 20
FIXTURE_FOLDERS = ("/tests/data/", "/fuzz/corpus/")


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True, capture_output=True).stdout
    bad = []
    for name in filter(None, listed.decode("utf-8", "surrogateescape").split("\0")):
        path = root / name
        if path.is_symlink() or not path.is_file():
            continue
        size = path.stat().st_size
        if size > LIMIT and not any(f in "/" + name for f in FIXTURE_FOLDERS):
            bad.append(f"{name}: {size} bytes")
    for line in bad:
        print(f"check_large_files: over 1 MB outside a fixtures folder: {line}", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
