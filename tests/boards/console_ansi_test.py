#!/usr/bin/env python3
"""The caller's terminal and `vantrell CONSOLE` show the same announcement.

For each announcement in a table (plain text, ANSI art, board colour codes
with COLOURCODES=ON) the door runs headless for a caller whose terminal is a
tmux window (the door opens its pty as COM1 and speaks UTF-8 to it), and
`vantrell CONSOLE` attaches to the node in a second tmux window. At the
prompt both windows are captured with their colours, and rows 1-23 must
hold the same characters in the same colours: what the caller sees, the
sysop sees.

    console_ansi_test.py --door build/vantrell
Exits 77 (skipped) when tmux is missing.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.util.spec_from_file_location(
    "capture_screens", os.path.join(HERE, "..", "..", "scripts", "capture_screens.py"))
capture = importlib.util.module_from_spec(loader)
loader.loader.exec_module(capture)

E = "\x1b["


def cp437(lines):
    return b"\r\n".join(line.encode("cp437") for line in lines) + b"\r\n"


ANNOUNCEMENTS = [
    ("plain text", cp437(["Plain text, shown in the door's yellow.", "", "Second paragraph."]), ""),
    ("ansi art", open(os.path.join(HERE, "..", "..", "examples", "ansi-announcement.txt"), "rb").read(), ""),
    ("cursor moves and erases", cp437([
        E + "1;32mgreen" + E + "5C" + E + "0;35mfive on" + E + "s" + E + "10Cten" + E + "u" + E + "1;31m!",
        "erase the rest:" + "x" * 30 + E + "30D" + E + "K" + E + "0;36m after",
        E + "44m" + E + "1;37m white on blue " + E + "0m back",
    ]), ""),
    ("board colour codes", cp437([
        "@X1Fwhite on blue @X0Ayellow-green |04red |12bright red |17on blue",
        "\x01N\x01Rdim red \x01Hbright \x014on a blue background \x01Nnormal",
        "@XZZ |99 kept as typed",
    ]), "COLOURCODES=ON\n"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--door", required=True)
    args = parser.parse_args()
    if not shutil.which("tmux"):
        print("tmux is missing: skipped")
        return 77
    door = os.path.abspath(args.door)
    failures = []
    for name, announcement, ports_extra in ANNOUNCEMENTS:
        node = None
        try:
            node = capture.CallerNode(announcement, ports_extra, bbs="Test BBS")
            # Headless: no terminal of its own, as a board starts it.
            subprocess.Popen([door, "van20.cfg"], cwd=node.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
            node.wait_for("caller", "continue...")
            # tmux's own terminal type, which erases without the background
            # colour: every cell the console colours is then one tmux keeps
            # and shows in a capture.
            node.tmux("new-window", "-d", "-n", "console", "-c", node.dir,
                      "TERM=tmux-256color %s CONSOLE %s" % (door, node.dir))
            node.wait_for("console", "continue...")
            time.sleep(0.3)
            caller, console = node.cells("caller"), node.cells("console")

            # The door's first byte is a form feed: the PC's screen clears, a VT
            # terminal moves down a line. The rows are compared from the
            # door's title down, wherever each terminal put it.
            def title_row(rows):
                for at, row in enumerate(rows):
                    if "".join(cell[0] for cell in row).startswith("The VANTRELL DOOR"):
                        return at
                raise RuntimeError("no title row")

            top_caller, top_console = title_row(caller), title_row(console)
            blank = (" ", capture.palette(7), capture.palette(0))
            for row in range(23 - max(top_caller, top_console)):
                ours = caller[top_caller + row] + [blank] * (80 - len(caller[top_caller + row]))
                theirs = console[top_console + row] + [blank] * (80 - len(console[top_console + row]))
                for column in range(80):
                    a, b = ours[column], theirs[column]
                    # A blank cell's foreground shows nothing.
                    same = a == b or (a[0] == " " and b[0] == " " and a[2] == b[2])
                    if not same:
                        failures.append("%s: row %d (from the title) column %d: caller %r, console %r" %
                                        (name, row + 1, column + 1, a, b))
                        break
            node.tmux("send-keys", "-t", "caller", "Enter")
            time.sleep(0.5)
        except (RuntimeError, subprocess.CalledProcessError) as error:
            failures.append("%s: %s" % (name, error))
        finally:
            if node:
                node.close()
        print("%s: %s" % (name, "ok" if not any(f.startswith(name + ":") for f in failures) else "FAILED"))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
