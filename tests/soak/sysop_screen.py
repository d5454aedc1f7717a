"""The sysop's terminal as pyte sees it, fed with what the door drew on it."""

import pyte


class Screen:
    """An 80x25 terminal: its rows as text, colours left out."""

    def __init__(self, rows=25, columns=80):
        self._screen = pyte.Screen(columns, rows)
        self._stream = pyte.ByteStream(self._screen)

    def feed(self, data):
        self._stream.feed(bytes(data))

    def text_rows(self):
        return [row.rstrip() for row in self._screen.display]

    def contains(self, text):
        return any(text in row for row in self.text_rows())
