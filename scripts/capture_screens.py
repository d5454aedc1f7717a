#!/usr/bin/env python3
"""Shows an announcement on both screens and saves each as an SVG picture.

A private tmux server holds two 80x25 windows: the caller's terminal (a pty
the door opens as COM1, shown by tmux as a caller's terminal shows it, the
door sending UTF-8) and the sysop's terminal (the door's own, with its
screen and status bar). Once the caller's window shows the prompt both are
captured with their colours and drawn as SVG; then ENTER ends the call.

    python3 scripts/capture_screens.py ANNOUNCEMENT OUT_DIR [--binary build/vantrell] [--prefix P]

Writes OUT_DIR/Pcaller.svg and OUT_DIR/Psysop.svg. Needs tmux.
"""
import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# xterm's 256-colour palette, as tmux reports the door's colours in it.
BASE16 = [
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
]


def palette(index):
    if index < 16:
        return BASE16[index]
    if index < 232:
        index -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return "#%02x%02x%02x" % (steps[index // 36], steps[(index // 6) % 6], steps[index % 6])
    grey = 8 + (index - 232) * 10
    return "#%02x%02x%02x" % (grey, grey, grey)


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def cells_of(capture):
    """The captured rows as lists of (character, foreground, background)."""
    rows = []
    fg, bg, bold = 7, 0, False
    for line in capture.split("\n")[:25]:
        row = []
        at = 0
        for match in SGR.finditer(line + "\x1b[m"):
            for ch in line[at:match.start()]:
                shown = fg + 8 if bold and isinstance(fg, int) and fg < 8 else fg
                row.append((ch, palette(shown) if isinstance(shown, int) else shown,
                            palette(bg) if isinstance(bg, int) else bg))
            at = match.end()
            if match.end() > len(line):
                break
            codes = [int(c) if c else 0 for c in re.split("[;:]", match.group(1))] or [0]
            i = 0
            while i < len(codes):
                code = codes[i]
                if code == 0:
                    fg, bg, bold = 7, 0, False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif 30 <= code <= 37:
                    fg = code - 30
                elif 90 <= code <= 97:
                    fg = code - 90 + 8
                elif code == 39:
                    fg = 7
                elif 40 <= code <= 47:
                    bg = code - 40
                elif 100 <= code <= 107:
                    bg = code - 100 + 8
                elif code == 49:
                    bg = 0
                elif code in (38, 48) and i + 1 < len(codes) and codes[i + 1] in (5, 2):
                    # An indexed colour (5;n) or a true one (2;r;g;b).
                    wide = codes[i + 1] == 2
                    if wide and i + 4 < len(codes):
                        colour = "#%02x%02x%02x" % tuple(codes[i + 2:i + 5])
                    elif not wide and i + 2 < len(codes):
                        colour = codes[i + 2]
                    else:
                        break
                    if code == 38:
                        fg = colour
                    else:
                        bg = colour
                    i += 4 if wide else 2
                i += 1
        rows.append(row[:80])
    while len(rows) < 25:
        rows.append([])
    return rows


def svg_of(rows, title):
    width, height = 9, 18
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="DejaVu Sans Mono, monospace" '
           'font-size="15">' % (80 * width, 25 * height),
           '<title>%s</title>' % html.escape(title),
           '<rect width="100%" height="100%" fill="#000000"/>']
    for y, row in enumerate(rows):
        for x, (ch, fg, bg) in enumerate(row):
            if bg != "#000000":
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (x * width, y * height, width,
                                                                                        height, bg))
            if ch != " ":
                out.append('<text x="%d" y="%d" fill="%s">%s</text>' % (x * width, y * height + 14, fg,
                                                                        html.escape(ch)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


class CallerNode:
    """A node directory whose caller's terminal is a tmux window of a private
    server: the door opens that window's pty as COM1 and speaks UTF-8 to it."""

    def __init__(self, announcement, ports_extra="", bbs="The Q&Z BBS"):
        self.dir = tempfile.mkdtemp(prefix="vantrell-screens-")
        self.server = "vantrell-screens-%d-%s" % (os.getpid(), os.path.basename(self.dir))
        with open(os.path.join(self.dir, "vantrell.txt"), "wb") as f:
            f.write(announcement)
        door = ["0"] * 52
        door[0], door[1], door[2], door[9], door[18] = "COM1:", "38400", "8", "Jane Caller", "60"
        with open(os.path.join(self.dir, "DOOR.SYS"), "w") as f:
            f.write("\r\n".join(door) + "\r\n")
        with open(os.path.join(self.dir, "van20.cfg"), "w") as f:
            f.write("\r\n".join([bbs, "Sam", "Sysop", os.path.join(self.dir, "DOOR.SYS"), "NO", "3"]) + "\r\n")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-n", "caller", "sleep 600")
        self.tmux("set-option", "-g", "status", "off")
        caller_tty = self.tmux("display-message", "-p", "-t", "caller", "#{pane_tty}").strip()
        with open(os.path.join(self.dir, "vantrell.ports"), "w") as f:
            f.write("COM1=%s\nCHARSET=UTF-8\n%s" % (caller_tty, ports_extra))

    def tmux(self, *words):
        return subprocess.run(["tmux", "-L", self.server, *words], check=True, capture_output=True,
                              text=True).stdout

    def wait_for(self, window, text, seconds=20):
        deadline = time.time() + seconds
        while text not in self.tmux("capture-pane", "-p", "-t", window):
            if time.time() > deadline:
                raise RuntimeError("the %s window never showed %r" % (window, text))
            time.sleep(0.1)

    def cells(self, window):
        return cells_of(self.tmux("capture-pane", "-e", "-N", "-p", "-t", window))

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("announcement")
    parser.add_argument("out")
    parser.add_argument("--binary", default="build/vantrell")
    parser.add_argument("--prefix", default="", help="put before each picture's file name")
    args = parser.parse_args()
    if not shutil.which("tmux"):
        sys.exit("capture_screens: tmux is missing")
    binary = os.path.abspath(args.binary)
    with open(args.announcement, "rb") as f:
        node = CallerNode(f.read())
    try:
        # The sysop's terminal is a shell's with job control, as a sysop's
        # own is: a door its session's first process started would take it
        # for a board's pty and draw nothing there. tmux's own terminal type
        # erases without the background colour, so every coloured cell is
        # one a capture shows.
        node.tmux("new-window", "-d", "-n", "sysop", "-c", node.dir, "-e", "TERM=tmux-256color", "sh")
        node.tmux("send-keys", "-t", "sysop", "clear; %s van20.cfg" % binary, "Enter")
        node.wait_for("caller", "continue...")
        time.sleep(0.3)  # the sysop's screen is drawn at most 30 ms after
        os.makedirs(args.out, exist_ok=True)
        for window, title in (("caller", "The caller's terminal"), ("sysop", "The sysop's screen")):
            with open(os.path.join(args.out, args.prefix + window + ".svg"), "w") as f:
                f.write(svg_of(node.cells(window), title))
        node.tmux("send-keys", "-t", "caller", "Enter")
        time.sleep(0.5)
    except RuntimeError as error:
        sys.exit("capture_screens: %s" % error)
    finally:
        node.close()


if __name__ == "__main__":
    main()
