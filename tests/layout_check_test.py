#!/usr/bin/env python3
"""The layout check itself: each wrong link or include it is there for is
reported, and the right shape passes. Given the built door, the symbol look
finds curses in it (so finding none in the page server means something)."""
import argparse
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import layout_check  # noqa: E402

# The shape the build has: each line "target: what it links".
GOOD = """\
vantrell_model: ;
vantrell_runtime: vantrell_model
vantrell_platform_base: vantrell_model
vantrell_platform_terminal: ;
vantrell_platform_screen: vantrell_platform_terminal;/usr/lib/libncursesw.so;/usr/lib/libformw.so
vantrell_platform_line: vantrell_platform_base;vantrell_platform_terminal;vantrell_runtime;/usr/lib/libtelnet.so
vantrell_platform_console: vantrell_platform_base;vantrell_runtime
vantrell_platform_process: vantrell_platform_base
vantrell_platform_web: vantrell_platform_console;vantrell_platform_process
vantrell_platform_machine: vantrell_platform_screen;vantrell_platform_line;vantrell_platform_console
vantrell_door: vantrell_term;vantrell_platform_files
vantrell: vantrell_platform_machine
vantrell-web: vantrell_platform_web
"""


def with_line(graph, target, links):
    """GOOD with `target` linking `links` instead."""
    lines = [line for line in graph.splitlines() if not line.startswith(f"{target}:")]
    return "\n".join(lines + [f"{target}: {links}"]) + "\n"


LINK_CASES = [
    # (what is wrong, graph, a text the report must hold)
    ("page server links the screen", with_line(GOOD, "vantrell-web", "vantrell_platform_web;vantrell_platform_screen"),
     "vantrell-web reaches /usr/lib/libncursesw.so"),
    ("page server reaches libtelnet through console",
     with_line(GOOD, "vantrell_platform_console", "vantrell_platform_base;vantrell_platform_line"),
     "vantrell-web reaches /usr/lib/libtelnet.so"),
    ("signals links the lines back", with_line(GOOD, "vantrell_platform_process", "vantrell_platform_line"),
     "vantrell_platform_process links vantrell_platform_line"),
    ("curses linked outside the screen", with_line(GOOD, "vantrell_platform_terminal", "/usr/lib/libtinfo.so"),
     "only vantrell_platform_screen may link curses"),
    ("door carries the page server", with_line(GOOD, "vantrell", "vantrell_platform_machine;vantrell_platform_web"),
     "vantrell reaches vantrell_platform_web"),
    ("a door folder links the machine", GOOD + "vantrell_term: vantrell_state;vantrell_platform_machine\n",
     "vantrell_term links vantrell_platform_machine"),
    ("a folder that opens no file links the files", GOOD + "vantrell_hotkeys: vantrell_term;vantrell_platform_files\n",
     "vantrell_hotkeys links vantrell_platform_files"),
    ("page server missing from the graph", with_line(GOOD, "vantrell-web", "").replace("vantrell-web: \n", ""),
     "no vantrell-web"),
]

INCLUDE_CASES = [
    # (file, its include, a text the report must hold, or None when allowed)
    ("platform/process/signals.cpp", "platform/line/caller_line_modes.hpp", "platform/process may not include platform/line"),
    ("platform/web/web_bridge.cpp", "platform/screen/terminal_renderer.hpp", "platform/web may not include platform/screen"),
    ("platform/stray.cpp", "platform/base/descriptor.hpp", "no concern of src/platform"),
    ("platform/machine/real_machine.cpp", "platform/screen/terminal_renderer.hpp", None),
    ("platform/line/serial_tty.cpp", "platform/base/descriptor.hpp", None),
]


class LinkGraphTest(unittest.TestCase):
    def problems(self, text):
        with tempfile.TemporaryDirectory() as scratch:
            path = pathlib.Path(scratch) / "link_graph.txt"
            path.write_text(text)
            return list(layout_check.link_problems(layout_check.read_link_graph(path)))

    def test_the_build_shape_passes(self):
        self.assertEqual(self.problems(GOOD), [])

    def test_each_wrong_link_is_reported(self):
        for wrong, graph, expected in LINK_CASES:
            with self.subTest(wrong):
                found = self.problems(graph)
                self.assertTrue(any(expected in line for line in found), found)


class PlatformIncludeTest(unittest.TestCase):
    def test_includes_between_concerns(self):
        for name, include, expected in INCLUDE_CASES:
            with self.subTest(f"{name} includes {include}"):
                with tempfile.TemporaryDirectory() as scratch:
                    src = pathlib.Path(scratch) / "src"
                    path = src / name
                    path.parent.mkdir(parents=True)
                    path.write_text(f'#include "{include}"\n')
                    found = list(layout_check.problems(src))
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(expected in line for line in found), found)


class BinaryTest(unittest.TestCase):
    door = None

    def test_the_door_shows_curses_where_the_page_server_must_not(self):
        if not self.door:
            self.skipTest("no built door given")
        found = list(layout_check.binary_problems(self.door, self.door))
        self.assertTrue(any("carries newterm" in line for line in found), found)
        self.assertTrue(any("carries telnet_" in line for line in found), found)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--door")
    args, rest = parser.parse_known_args()
    BinaryTest.door = args.door
    unittest.main(argv=[sys.argv[0]] + rest)
