"""What a caller of the door receives, and how to show where bytes differ."""

import os
import re

# The bytes a caller receives are written once, under tests/golden.
_GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "golden")
_ESCAPES = {"e": b"\x1b", "r": b"\r", "n": b"\n", "f": b"\f", "b": b"\b", "\\": b"\\"}


def _decoded(line):
    """One line of a golden file with its escapes turned into bytes."""
    out, i = bytearray(), 0
    while i < len(line):
        if line[i] != "\\":
            out += line[i].encode("latin-1")
            i += 1
        elif line[i + 1] == "x":
            out.append(int(line[i + 2:i + 4], 16))
            i += 4
        else:
            out += _ESCAPES[line[i + 1]]
            i += 2
    return bytes(out)


def _golden_lines(name):
    with open(os.path.join(_GOLDEN, name + ".bytes"), encoding="latin-1") as f:
        return [_decoded(line.rstrip("\n")) for line in f if not line.startswith("#")]


def golden(name):
    """The bytes of tests/golden/<name>.bytes."""
    return b"".join(_golden_lines(name))


_COLOURS = _golden_lines("colours")

PROMPT_END = b"] to continue..."
CHAT_ACTIVE = b"Sysop CHAT active..."
MAX_TYPED_LINE = 255


def colour(n):
    """The ANSI colour the caller is sent for PC colour n."""
    return _COLOURS[n]


def caller_bytes(announcement, typed=None):
    """Everything a caller receives: the opening up to the ENTER prompt, and,
    when `typed` is given (the bytes before the caller's CR), the echo of
    what was typed, then the line end and the closing banner."""
    out = golden("title")
    for line in announcement:
        out += golden("announcement-line").replace(b"{line}", line)
    out += golden("enter-prompt")
    if typed is None:
        return out
    return out + echo_of(typed) + golden("closing")


def echo_of(typed):
    """What the door echoes for a line typed by the caller (no CR in it):
    printable bytes as they are, even past the longest line it keeps;
    backspace and Ctrl-G erase while the kept line is not empty."""
    out = bytearray()
    length = 0
    for byte in typed:
        if byte in (8, 7):
            if length:
                length -= 1
                out += b"\b \b"
        elif byte >= 32:
            out.append(byte)
            length = min(length + 1, MAX_TYPED_LINE)
    return bytes(out)


def missing_announcement_bytes():
    """A caller's whole run when vantrell.txt is missing: the header, then the
    trap's report and the closing banner of a failure."""
    return golden("title") + golden("missing-announcement") + golden("return-banner")


def carrier_row(board):
    """Row 5 of the local screen after a lost carrier, centred as the door does."""
    return " " * ((51 - len(board)) // 2 - 1) + "Carrier Dropped - Returning to " + board


# The line vantrell.err gets for a missing announcement.
ERROR_LOG_LINE = re.compile(
    rb"Vantrell Door ERROR 53 at line 0 on (\d\d)-(\d\d)-(\d{4}) at (\d\d):(\d\d):(\d\d)")


def visible(data):
    """Bytes with control and high characters spelled out."""
    out = []
    for byte in data:
        if byte == 0x1b:
            out.append("\\e")
        elif 32 <= byte < 127 and byte != 0x5c:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def describe_difference(got, expected, context=24):
    """Where two byte strings part, with a little of each around it."""
    got, expected = bytes(got), bytes(expected)
    offset = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    start = max(0, offset - context)
    return ("first difference at byte %d (got %d bytes, expected %d): expected ...%s| got ...%s|" %
            (offset, len(got), len(expected), visible(expected[start:offset + context]),
             visible(got[start:offset + context])))


def tail(data, count=120):
    """The last bytes of a stream, spelled out."""
    data = bytes(data)
    return ("..." if len(data) > count else "") + visible(data[-count:])
