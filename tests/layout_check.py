#!/usr/bin/env python3
"""Fails when an include in src/ points the wrong way.

The folders of src/ depend downwards only: the door's folders on state,
runtime and model; platform on runtime and model; model on nothing. The
table of what each folder may include has no cycle, so no two folders lean
on each other. Only platform includes operating-system headers. An error is
thrown by its name (model::ErrorNumber), never by a bare number. And the
layout map in docs/DEVELOPING.md names every source file of src/, and no file that is
gone. Inside src/platform each concern includes only the concerns below it.
Given the build's link graph, each library links only what it may include,
curses and libtelnet have one library each, and the page server reaches
neither; given the built programs, nm and ldd show the page server without
them. Prints every offending line.
"""
import argparse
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
# What each concern of src/platform may include from the others. The
# restorers a fatal signal runs register themselves with process/, so
# process reaches no line, terminal or console; machine composes them all;
# web, the page server's, stays clear of the screen and the lines.
PLATFORM_ALLOWED = {
    "base": set(),
    "files": {"base"},
    "terminal": set(),
    "screen": {"terminal"},
    "line": {"base", "terminal"},
    "console": {"base"},
    "process": {"base"},
    "web": {"base", "console", "process"},
    "machine": {"base", "files", "terminal", "screen", "line", "console", "process"},
}
# The libraries each program may reach through its links (besides the
# system's, which are held to FORBIDDEN_SYSTEM): the page server is started
# beside doors and draws on no terminal, so it carries neither curses nor
# libtelnet. The door carries none of the page server.
PROGRAM_REACH = {
    "vantrell-web": {
        "vantrell_platform_web",
        "vantrell_platform_console",
        "vantrell_platform_process",
        "vantrell_platform_base",
        "vantrell_runtime",
        "vantrell_model",
    },
}
PROGRAM_NEVER = {"vantrell": {"vantrell_platform_web"}}
# A system library only one platform library may link.
SYSTEM_OWNER = {"curses": "vantrell_platform_screen", "telnet": "vantrell_platform_line"}
SYSTEM_LIBRARY = {"curses": re.compile(r"n?curses|tinfo|formw?\b|panelw?\b|menuw?\b"), "telnet": re.compile(r"telnet")}
# Entry points of ncurses (and its internal _nc_ names) and of libtelnet: a
# program that has none of these, defined or wanted, carries neither.
CURSES_SYMBOL = re.compile(r"^(_nc_\w+|newterm|initscr|endwin|doupdate|wrefresh|setupterm|tigetstr|tputs|curs_set)$")
TELNET_SYMBOL = re.compile(r"^telnet_\w+$")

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
                if folder == "platform":
                    yield from platform_include_problems(relative, name, where)
                continue
            if target == "platform" and name in PLATFORM_FILES and folder in FILE_USERS:
                continue
            if folder not in ALLOWED:
                yield f"{where}: src/{folder} has no place in the layers yet"
            elif target not in ALLOWED[folder]:
                yield f"{where}: src/{folder} may not include src/{target}"


def platform_include_problems(relative, name, where):
    """An include inside src/platform that crosses to a concern its own may
    not include, or a file outside the concerns' sub-folders."""
    if len(relative.parts) < 3 or relative.parts[1] not in PLATFORM_ALLOWED:
        yield f"{where}: src/{relative.parent} is no concern of src/platform (see PLATFORM_ALLOWED)"
        return
    concern = relative.parts[1]
    parts = name.split("/")
    target = parts[1] if len(parts) > 2 else None
    if target is None or target not in PLATFORM_ALLOWED:
        yield f"{where}: names no concern of src/platform"
    elif target != concern and target not in PLATFORM_ALLOWED[concern]:
        yield f"{where}: platform/{concern} may not include platform/{target}"


def read_link_graph(path):
    """The build's link graph: {target: [what it links]} from the
    "target: a;b;c" lines CMake writes."""
    graph = {}
    for line in path.read_text().splitlines():
        if ":" not in line:
            continue
        target, links = line.split(":", 1)
        graph[target.strip()] = [link for link in dict.fromkeys(links.strip().split(";")) if link]
    return graph


def reach(graph, target):
    """Everything `target` links, directly or through what it links."""
    seen = []
    todo = list(graph.get(target, ()))
    while todo:
        link = todo.pop()
        if link in seen:
            continue
        seen.append(link)
        todo.extend(graph.get(link, ()))
    return seen


def system_kind(link):
    for kind, pattern in SYSTEM_LIBRARY.items():
        if not link.startswith("vantrell") and pattern.search(pathlib.Path(link).name):
            return kind
    return None


def link_problems(graph):
    """Links that break the layers: a platform library linking a concern it
    may not include, curses or libtelnet linked by any library but its one
    owner, a program reaching a library it must not carry."""
    for program in list(PROGRAM_REACH) + list(PROGRAM_NEVER):
        if program not in graph:
            yield f"link graph: no {program}, so its links cannot be checked"
    for target, links in sorted(graph.items()):
        concern = target[len("vantrell_platform_") :] if target.startswith("vantrell_platform_") else None
        for link in links:
            kind = system_kind(link)
            if kind is not None and target.startswith("vantrell_") and SYSTEM_OWNER[kind] != target:
                yield f"link graph: {target} links {link}; only {SYSTEM_OWNER[kind]} may link {kind}"
            if concern in PLATFORM_ALLOWED and link.startswith("vantrell_platform_"):
                other = link[len("vantrell_platform_") :]
                if other not in PLATFORM_ALLOWED[concern]:
                    yield f"link graph: {target} links {link}, which platform/{concern} may not include"
            folder = target[len("vantrell_") :]
            if folder in ALLOWED and folder != "platform" and link.startswith("vantrell_platform_"):
                # The door's folders open files, and reach the rest of the
                # system only through the machine main hands them.
                if link != "vantrell_platform_files" or folder not in FILE_USERS:
                    yield f"link graph: {target} links {link}; src/{folder} may not include it"
    for program, allowed in PROGRAM_REACH.items():
        for link in reach(graph, program):
            kind = system_kind(link)
            if kind is not None:
                yield f"link graph: {program} reaches {link} ({kind})"
            elif link.startswith("vantrell") and link not in allowed:
                yield f"link graph: {program} reaches {link}, which it must not carry"
    for program, never in PROGRAM_NEVER.items():
        for link in reach(graph, program):
            if link in never:
                yield f"link graph: {program} reaches {link}, which it must not carry"


def run(command):
    import subprocess

    result = subprocess.run(command, capture_output=True, text=True, check=False)
    return result.stdout if result.returncode == 0 else ""


def symbols(binary):
    """Every symbol name the binary defines or wants, static and dynamic."""
    names = set()
    for command in (["nm", binary], ["nm", "-D", binary]):
        for line in run(command).splitlines():
            fields = line.split()
            if fields:
                names.add(fields[-1].split("@")[0])
    return names


def binary_problems(door, web):
    """The built page server with a curses or libtelnet symbol, or a shared
    library of either; the door is the control that the look finds them."""
    door_symbols = symbols(door)
    if not any(CURSES_SYMBOL.match(name) for name in door_symbols):
        yield f"{door}: nm shows no curses symbol in the door, so the look at the page server proves nothing"
    web_symbols = symbols(web)
    if not web_symbols:
        yield f"{web}: nm shows no symbol at all"
    for name in sorted(web_symbols):
        if CURSES_SYMBOL.match(name) or TELNET_SYMBOL.match(name):
            yield f"{web}: carries {name}"
    for line in run(["ldd", web]).splitlines():
        library = line.split()[0] if line.split() else ""
        if system_kind(library) is not None:
            yield f"{web}: needs {library}"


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
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", nargs="?", default="src")
    parser.add_argument("--link-graph", help="the build's link_graph.txt")
    parser.add_argument("--door", help="the built vantrell")
    parser.add_argument("--web", help="the built vantrell-web")
    args = parser.parse_args()
    src = pathlib.Path(args.src)
    found = [f"tests/layout_check.py: ALLOWED has a cycle: {' -> '.join(cycle)}" for cycle in cycles(ALLOWED)]
    found += [
        f"tests/layout_check.py: PLATFORM_ALLOWED has a cycle: {' -> '.join(cycle)}"
        for cycle in cycles(PLATFORM_ALLOWED)
    ]
    found += problems(src)
    found += layout_map_problems(src, src.parent / "docs" / "DEVELOPING.md")
    if args.link_graph:
        found += link_problems(read_link_graph(pathlib.Path(args.link_graph)))
    if args.door and args.web:
        found += binary_problems(args.door, args.web)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
