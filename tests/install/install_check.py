#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix and `cpack -G DEB` give the door,
its manual page and the sample files, and those samples make a node that
serves a caller.

Usage: install_check.py --build BUILD_DIR --source SOURCE_DIR
"""
import argparse
import gzip
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
PATIENCE = 60.0

EXPECTED = {
    "bin/vantrell",
    "libexec/vantrell/vantrell-web",
    "share/man/man1/vantrell.1.gz",
    "share/doc/vantrell/README.md",
    "share/doc/vantrell/changelog.gz",
    "share/doc/vantrell/copyright",
    "share/lintian/overrides/vantrell",
    "share/doc/vantrell/van20.cfg",
    "share/doc/vantrell/DOOR.SYS",
    "share/doc/vantrell/vantrell.txt",
    "share/doc/vantrell/vantrell.ports",
    "share/doc/vantrell/ansi-announcement.txt",
    "share/doc/vantrell/socat-node.sh",
    "share/doc/vantrell/docs/console-protocol.md",
    "share/doc/vantrell/docs/images/ansi-caller.svg",
    "share/doc/vantrell/docs/images/ansi-sysop.svg",
    "share/doc/vantrell/docs/images/web-page.png",
    "libexec/vantrell/socat-node.sh",
    "lib/systemd/system/vantrell.socket",
    "lib/systemd/system/vantrell@.service",
    "lib/systemd/system/vantrell-web@.service",
    "etc/logrotate.d/vantrell",
    "etc/default/vantrell-web",
}
# Files whose text names where the install put things.
PLACED = {
    "lib/systemd/system/vantrell@.service",
    "lib/systemd/system/vantrell-web@.service",
}

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)
        print("FAILED:", what)


def run(*command, **options):
    return subprocess.run(command, capture_output=True, timeout=300, **options)


def files_under(root):
    return {str(p.relative_to(root)) for p in Path(root).rglob("*") if not p.is_dir()}


def packaged_name(name):
    # The package installs under /usr, and /usr's files for /etc go in /etc.
    return name if name.startswith("etc/") else "usr/" + name


def check_manual_page(page, source):
    # groff's warnings (-ww) catch roff mistakes; every error number the door
    # knows must have its entry.
    text = gzip.decompress(page.read_bytes()).decode()
    lint = run("groff", "-man", "-Tutf8", "-ww", "-z", input=text.encode())
    check(lint.returncode == 0 and lint.stderr == b"", "the manual page has roff warnings: %r" % lint.stderr)
    errors = (source / "src/model/errors.hpp").read_text()
    numbers = re.findall(r"^\s*k\w+ = (\d+),", errors, re.M)
    check(numbers, "no error numbers found in errors.hpp")
    errors_section = text.split(".SH ERRORS", 1)[-1].split(".SH ", 1)[0]
    for number in numbers:
        check(re.search(r"\b%s\b" % number, errors_section), "error %s is not in the manual page" % number)


def heading_anchor(heading):
    # As the usual Markdown viewers make them: lower case, punctuation
    # dropped, blanks as hyphens.
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def check_readme_links(readme, where):
    # Every link of the README reaches a file beside it, inside its own
    # tree, or a heading of its own: the installed copy as well as the
    # source tree's.
    text = readme.read_text()
    prose = re.sub(r"^(    |\t).*$", "", text, flags=re.M)
    anchors = {heading_anchor(h) for h in re.findall(r"^#+ (.*)$", prose, re.M)}
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if target.startswith("#"):
            check(target[1:] in anchors, "%s README: no heading for the link %s" % (where, target))
            continue
        outside = "://" in target or target.startswith("/") or ".." in Path(target).parts
        check(not outside, "%s README links outside its tree: %s" % (where, target))
        check(outside or (readme.parent / target.split("#")[0]).is_file(),
              "%s README links to %s, which is not there" % (where, target))


def read_until(fd, wanted, received):
    deadline = time.monotonic() + PATIENCE
    while wanted not in received:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        received.extend(chunk)
    return True


def check_sample_node(binary, docs, scratch):
    # The sample files as a node directory, its COM1 a pty the test answers.
    node = scratch / "node"
    node.mkdir()
    for name in ("van20.cfg", "DOOR.SYS", "vantrell.txt"):
        shutil.copy(docs / name, node / name)
    master, slave = os.openpty()
    try:
        (node / "vantrell.ports").write_text("COM1=%s\n" % os.ttyname(slave))
        door = subprocess.Popen([str(binary), "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        received = bytearray()
        prompted = read_until(master, b"] to continue...", received)
        check(prompted, "the sample node never asked for ENTER: %r" % bytes(received[-300:]))
        if prompted:
            os.write(master, b"\r")
            check(read_until(master, b"Meeoow", received), "no closing banner after ENTER")
        try:
            out, err = door.communicate(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            door.kill()
            out, err = door.communicate()
        check(door.returncode == 0, "the sample node's run ended with %s: %r" % (door.returncode, err))
        first_line = (docs / "vantrell.txt").read_bytes().split(b"\r\n")[0]
        check(b"\x1b[1;33;40m" + first_line + b"\r\n" in received, "the caller did not get the sample announcement")
        check(not (node / "vantrell.err").exists(), "the sample node's run logged an error")
    finally:
        os.close(master)
        os.close(slave)


def check_package(build, prefix, scratch, version):
    if not shutil.which("dpkg-deb"):
        print("dpkg-deb is not installed: the Debian package is not checked")
        return
    made = run("cpack", "--config", str(build / "CPackConfig.cmake"), "-G", "DEB", "-B", str(scratch / "deb"))
    check(made.returncode == 0, "cpack -G DEB failed: %s" % made.stdout.decode()[-2000:])
    packages = list((scratch / "deb").glob("*.deb"))
    check(len(packages) == 1, "cpack made %d packages" % len(packages))
    if len(packages) != 1:
        return
    package = packages[0]
    fields = {}
    for field in ("Package", "Version", "Architecture", "Depends", "Maintainer"):
        fields[field] = run("dpkg-deb", "-f", str(package), field).stdout.decode().strip()
    check(fields["Package"] == "vantrell", "package name %r" % fields["Package"])
    check(fields["Version"] == version, "package version %r, the door says %r" % (fields["Version"], version))
    check(package.name == "vantrell_%s_%s.deb" % (version, fields["Architecture"]), "file name %s" % package.name)
    check("libc6" in fields["Depends"], "Depends names no C library: %r" % fields["Depends"])
    unpacked = scratch / "unpacked"
    check(run("dpkg-deb", "-x", str(package), str(unpacked)).returncode == 0, "dpkg-deb -x failed")
    check(files_under(unpacked) == {packaged_name(name) for name in EXPECTED},
          "the package holds %s" % sorted(files_under(unpacked)))
    # The package's programs are stripped; every other file is the install's,
    # with /usr and /etc where the install names its prefix.
    for name in EXPECTED - {"bin/vantrell", "libexec/vantrell/vantrell-web"}:
        packaged = unpacked / packaged_name(name)
        if not packaged.exists():
            continue
        wanted = (prefix / name).read_bytes()
        if name in PLACED:
            wanted = wanted.replace(str(prefix / "etc").encode(), b"/etc").replace(str(prefix).encode(), b"/usr")
        check(packaged.read_bytes() == wanted, "%s differs" % name)
        check(packaged.stat().st_mode & 0o777 == (prefix / name).stat().st_mode & 0o777, "%s's mode differs" % name)
    conffiles = run("dpkg-deb", "--ctrl-tarfile", str(package)).stdout
    listed = run("tar", "-xOf", "-", "./conffiles", input=conffiles).stdout.decode().split()
    check(sorted(listed) == sorted("/" + packaged_name(name) for name in EXPECTED if name.startswith("etc/")),
          "the package's conffiles are %r" % listed)
    packaged = unpacked / "usr/bin/vantrell"
    check(run(str(packaged), "--version").stdout.decode().split()[-1] == version, "the packaged door's version")
    # WEB is run by the helper the door finds from its own directory.
    web = run(str(packaged), "WEB")
    check(b"neither is there" not in web.stderr and web.returncode != 0,
          "the packaged door's WEB: status %d, %r" % (web.returncode, web.stderr[-200:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--source", required=True, type=Path)
    args = parser.parse_args()
    for tool in ("cmake", "cpack", "groff"):
        if not shutil.which(tool):
            print("%s is not installed (scripts/install-deps.sh)" % tool)
            return SKIPPED

    with tempfile.TemporaryDirectory(prefix="vantrell-install-") as scratch_name:
        scratch = Path(scratch_name)
        prefix = scratch / "prefix"
        installed = run("cmake", "--install", str(args.build), "--prefix", str(prefix))
        check(installed.returncode == 0, "cmake --install failed: %r" % installed.stderr)
        check(files_under(prefix) == EXPECTED, "installed %s" % sorted(files_under(prefix)))
        binary = prefix / "bin/vantrell"
        if not binary.exists():
            return 1
        check(os.access(binary, os.X_OK), "bin/vantrell is not executable")
        for launcher in ("share/doc/vantrell/socat-node.sh", "libexec/vantrell/socat-node.sh"):
            check(os.access(prefix / launcher, os.X_OK), "%s is not executable" % launcher)
        # The units run the programs of this install.
        for unit in PLACED:
            for command in re.findall(r"^(?:ExecStart|Environment=VANTRELL)=(\S+)", (prefix / unit).read_text(), re.M):
                check(command.startswith(str(prefix) + "/") and os.access(command, os.X_OK),
                      "%s runs %s, not a program of the install" % (unit, command))
        check_manual_page(prefix / "share/man/man1/vantrell.1.gz", args.source)
        check_readme_links(args.source / "README.md", "the source tree's")
        check_readme_links(prefix / "share/doc/vantrell/README.md", "the installed")
        shown = run(str(binary), "--version")
        check(shown.returncode == 0, "--version ended with %d" % shown.returncode)
        version = shown.stdout.decode().split()[-1]
        # The changelog's latest entry is the version the door says it is.
        changelog = gzip.decompress((prefix / "share/doc/vantrell/changelog.gz").read_bytes()).decode()
        check(changelog.startswith("vantrell (%s) " % version), "changelog begins %r" % changelog[:40])
        check_sample_node(binary, prefix / "share/doc/vantrell", scratch)
        check_package(args.build, prefix, scratch, version)

    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
