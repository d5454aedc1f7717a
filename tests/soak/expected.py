"""What a caller of the door receives, and how to show where bytes differ."""

import re

_COLOUR_CODES = [b"", b"[0;34;40m", b"[0;32;40m", b"[0;36;40m", b"[0;31;40m", b"[0;35;40m",
                 b"[0;33;40m", b"[0;37;40m", b"[1;30;40m", b"[1;34;40m", b"[1;32;40m", b"[1;36;40m",
                 b"[1;31;40m", b"[1;35;40m", b"[1;33;40m", b"[1;37;40m"]

PROMPT_END = b"] to continue..."
CHAT_ACTIVE = b"Sysop CHAT active..."
MAX_TYPED_LINE = 255


def colour(n):
    """The ANSI colour the caller is sent for PC colour n."""
    return b"\x1b" + _COLOUR_CODES[n]


def caller_bytes(announcement, typed=None):
    """Everything a caller receives: the opening up to the ENTER prompt, and,
    when `typed` is given (the bytes before the caller's CR), the echo of
    what was typed, then the line end and the closing banner."""
    c = colour
    out = b"\f\r\n" + c(14) + b" " * 79 + b"\r\n"
    out += c(13) + b"The VANTRELL DOOR by Q&Z Software" + c(15) + b"    Version 2.0\r\n"
    out += c(13) + b"The Q&Z BBS             (555) 555-0142" + c(15) + b"       09/25/91\r\n"
    out += b"\r\n"
    for line in announcement:
        out += c(14) + line + b"\r\n"
    out += b"\r\n" + c(15) + b"Press [" + c(10) + b"ENTER" + c(15) + PROMPT_END
    if typed is None:
        return out
    out += echo_of(typed)
    out += b"\r\n\r\n" + c(15) + b"\xae " + c(9) + b"Turning control over to " + c(12)
    out += b"door program.... " + c(14) + b"Meeoow" + c(15) + b" \xaf\r\n"
    return out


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
    opening = caller_bytes([])
    before_prompt = opening[:opening.index(colour(15) + b"Press [")]
    return (before_prompt[:-2] + b"File not found\r\nPlease notify SYSOP: Pgm failure in Vantrell Door\r\n"
            b"Error  53 in line  0\r\n\r\n" + colour(15) +
            b"\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf\r\n")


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
