#!/usr/bin/env python3
"""lintian finds nothing in the Debian package that cpack builds: no error
and no warning, except those the package's overrides file names, each with
the reason written above it.

Usage: package_lint.py --build BUILD_DIR
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    args = parser.parse_args()
    args.build = args.build.resolve()
    for tool in ("cpack", "lintian"):
        if not shutil.which(tool):
            print("%s is not installed (scripts/install-deps.sh)" % tool)
            return SKIPPED
    # A sanitizer build is for the tests, never packaged.
    cache = (args.build / "CMakeCache.txt").read_text()
    if re.search(r"^VANTRELL_(SANITIZE|FUZZ):BOOL=ON$", cache, re.M):
        print("a sanitizer build is not a package's build")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantrell-lint-") as scratch:
        made = subprocess.run(["cpack", "--config", str(args.build / "CPackConfig.cmake"), "-G", "DEB", "-B", scratch],
                              capture_output=True, timeout=300)
        packages = list(Path(scratch).glob("*.deb"))
        if made.returncode != 0 or len(packages) != 1:
            print("cpack -G DEB failed: %s" % made.stdout.decode()[-2000:])
            return 1
        package = packages[0]
        # Errors and warnings fail the package; the informational tags are
        # shown so that an unused override is seen too. (With the overridden
        # tags shown, lintian would fail on those as well.)
        lint = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", str(package)],
                              capture_output=True, timeout=300)
        report = lint.stdout.decode()
        print(report, end="")
        if lint.returncode != 0:
            failures.append("lintian ended with %d: %s" % (lint.returncode, lint.stderr.decode()[-2000:]))
        # An override without its reason hides a tag nobody can judge: each
        # group of overrides, up to a blank line, has its comment above it.
        unpacked = Path(scratch) / "unpacked"
        subprocess.run(["dpkg-deb", "-x", str(package), str(unpacked)], check=True)
        overrides = unpacked / "usr/share/lintian/overrides/vantrell"
        reason = False
        for line in overrides.read_text().splitlines():
            if line.startswith("#"):
                reason = True
            elif not line.strip():
                reason = False
            elif not reason:
                failures.append("the override %r says no reason above it" % line)
        if re.search(r"^[EW]: ", report, re.M):
            failures.append("lintian reports an error or warning")
    for failure in failures:
        print("FAILED:", failure)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
