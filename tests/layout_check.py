#!/usr/bin/env python3
"""Fails when an include in src/ points the wrong way.

The folders of src/ depend downwards only: the door's folders on state,
runtime and model; platform on runtime and model; model on nothing. The
table of what each folder may include has no cycle, so no two folders lean
on each other. Only platform includes operating-system headers. An error is
thrown by its name (model::ErrorNumber), never by a bare number. And the
layout map in docs/DEVELOPING.md names every source file of src/, and no file that is
gone. Prints
every offending line.
"""
import pathlib
import re
import sys

# What each folder may include besides itself. term, the door's output, runs
# the call clock's checks through a hook that supervise sets, so it includes
# no folder above it.
DOOR_FLOOR = {"model", "runtime", "state"}
ALLOWED = {
    "model": set(),
    "runtime": {"model"},
    "platform": {"model", "runtime"},
    "state": {"model", "runtime"},
    "term": DOOR_FLOOR,
    "door": DOOR_FLOOR | {"term"},
    "supervise": DOOR_FLOOR | {"term"},
    "setupfiles": DOOR_FLOOR | {"term", "supervise"},
    "hotkeys": DOOR_FLOOR | {"term", "supervise"},
    "console": {"model", "runtime"},
    "start": DOOR_FLOOR | {"term", "supervise", "setupfiles", "hotkeys", "door"},
}
# The file helpers the door's folders open files with (configuration, drop
# and log files, the announcement), without the rest of platform.
PLATFORM_FILES = {"platform/files/text_file.hpp", "platform/files/file_names.hpp"}
FILE_USERS = {"term", "supervise", "setupfiles", "door", "start"}

OS_HEADER = re.compile(
    r"^(sys/|linux/|netinet/|arpa/|ncurses|n?curses\.h|term\.h|termios\.h|poll\.h|"
    r"unistd\.h|fcntl\.h|signal\.h|csignal|pthread\.h|pty\.h|dirent\.h|dlfcn\.h|"
    r"langinfo\.h|time\.h|errno\.h|cerrno|spawn\.h|pwd\.h|grp\.h)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
BARE_ERROR = re.compile(r"RunTimeError\s*[{(]\s*\d")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")
# An entry of the layout map: "startup.*" for every file of that name,
# "number_text.hpp" for that one file.
MAP_ENTRY = re.compile(r"^[A-Za-z0-9_]+\.(\*|[A-Za-z]+)$")


def problems(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src)
        folder = relative.parts[0] if len(relative.parts) > 1 else None
        for number, text in enumerate(path.read_text().splitlines(), 1):
            if BARE_ERROR.search(text):
                yield f"src/{relative}:{number}: a bare error number; use its name in model::ErrorNumber"
            match = INCLUDE.match(text)
            if not match or folder is None:
                continue  # main.cpp may include anything
            kind, name = match.groups()
            where = f"src/{relative}:{number}: {name}"
            if kind == "<":
                if folder != "platform" and OS_HEADER.match(name):
                    yield f"{where}: an OS header outside src/platform"
                continue
            target = name.split("/")[0] if "/" in name else folder
            if target == folder:
                continue
            if target == "platform" and name in PLATFORM_FILES and folder in FILE_USERS:
                continue
            if folder not in ALLOWED:
                yield f"{where}: src/{folder} has no place in the layers yet"
            elif target not in ALLOWED[folder]:
                yield f"{where}: src/{folder} may not include src/{target}"


def cycles(allowed):
    """The cycles a walk of `allowed` meets, each as the folders along it; none
    when it has none."""
    found = []
    done = set()

    def visit(folder, path):
        if folder in path:
            found.append(path[path.index(folder):] + [folder])
            return
        if folder in done:
            return
        for target in sorted(allowed.get(folder, ())):
            visit(target, path + [folder])
        done.add(folder)

    for folder in sorted(allowed):
        visit(folder, [])
    return found


def layout_map(readme):
    """The entries of the developer's guide's layout map: (line number, src-relative
    pattern) pairs, a pattern like "start/startup.*" or "main.cpp"; None when
    the guide has no Layout section."""
    lines = readme.read_text().splitlines()
    try:
        start = lines.index("## Layout")
    except ValueError:
        return None
    entries = []
    folder = None
    heading_indent = 0
    for number, line in enumerate(lines[start + 1 :], start + 2):
        if line.startswith("## "):
            break
        if not line.startswith("    ") or not line.strip():
            continue  # prose around the map
        indent = len(line) - len(line.lstrip(" "))
        first = line.split()[0]
        if first.startswith("src/"):
            if first.endswith("/"):
                folder, heading_indent = first[len("src/") : -1], indent
            else:
                entries.append((number, first[len("src/") :]))
                folder = None
        elif indent <= heading_indent:
            folder = None  # tests/, bench/ and the rest are not held to src/
        elif folder is not None and indent <= heading_indent + 4 and MAP_ENTRY.match(first):
            # Deeper lines would be a description running on.
            entries.append((number, f"{folder}/{first}"))
    return entries


def layout_map_problems(src, readme):
    """Every source file of src/ the guide's layout map leaves out, and
    every entry of the map that names no file."""
    if not readme.is_file():
        yield f"{readme}: missing, so the layout map of src/ cannot be checked"
        return
    entries = layout_map(readme)
    if entries is None:
        yield f"{readme}: no \"## Layout\" section with the map of src/"
        return
    sources = sorted(str(path.relative_to(src)) for path in src.rglob("*") if path.suffix in SOURCE_SUFFIXES)
    listed = set()
    for number, pattern in entries:
        if pattern.endswith(".*"):
            matches = {name for name in sources if name.rsplit(".", 1)[0] == pattern[: -len(".*")]}
        else:
            matches = {pattern} & set(sources)
        if not matches:
            yield f"{readme.name}:{number}: the layout map lists src/{pattern}, which is no file of src/"
        listed |= matches
    for name in sources:
        if name not in listed:
            yield f"{readme.name}: src/{name} is missing from the layout map"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    found = [f"tests/layout_check.py: ALLOWED has a cycle: {' -> '.join(cycle)}" for cycle in cycles(ALLOWED)]
    found += problems(src)
    found += layout_map_problems(src, src.parent / "docs" / "DEVELOPING.md")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
