"""A model of the sysop's terminal, fed with what the door drew on it."""


class Screen:
    """Just enough of an xterm to read back what ncurses drew: cursor
    addressing, erasing, scrolling and UTF-8 text; colours are ignored, and
    so is the alternate screen (as a terminal with it turned off)."""

    def __init__(self, rows=25, columns=80):
        self.rows, self.columns = rows, columns
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.column = 0
        self.pending_wrap = False
        self.top, self.bottom = 0, rows - 1
        self.saved_cursor = (0, 0)
        self.last_char = " "
        self._state = "text"
        self._sequence = bytearray()
        self._utf8 = bytearray()
        self._utf8_left = 0

    def text_rows(self):
        return ["".join(row).rstrip() for row in self.cells]

    def contains(self, text):
        return any(text in row for row in self.text_rows())

    def feed(self, data):
        for byte in data:
            self._byte(byte)

    def _byte(self, byte):
        state = self._state
        if state == "text":
            if self._utf8_left:
                if 0x80 <= byte < 0xC0:
                    self._utf8.append(byte)
                    self._utf8_left -= 1
                    if not self._utf8_left:
                        self._put(self._utf8.decode("utf-8", "replace"))
                    return
                self._utf8_left = 0
            if byte == 0x1b:
                self._state, self._sequence = "escape", bytearray()
            elif byte < 32 or byte == 127:
                self._control(byte)
            elif byte < 0x80:
                self._put(chr(byte))
            elif 0xC0 <= byte < 0xF8:
                self._utf8 = bytearray([byte])
                self._utf8_left = 1 if byte < 0xE0 else 2 if byte < 0xF0 else 3
            else:
                self._put("\ufffd")
        elif state == "escape":
            self._escape(byte)
        elif state == "csi":
            if 0x40 <= byte <= 0x7E:
                self._state = "text"
                self._csi(bytes(self._sequence), chr(byte))
            else:
                self._sequence.append(byte)
        elif state == "charset":
            self._state = "text"
        elif state == "string":
            # OSC, DCS and the like end at BEL or ESC \.
            if byte == 7:
                self._state = "text"
            elif byte == 0x1b:
                self._state = "string-escape"
        elif state == "string-escape":
            self._state = "text" if byte == 0x5c else "string"

    def _control(self, byte):
        if byte == 8:
            self.column = max(0, self.column - 1)
            self.pending_wrap = False
        elif byte == 9:
            self.column = min(self.columns - 1, (self.column // 8 + 1) * 8)
        elif byte in (10, 11, 12):
            self._index()
        elif byte == 13:
            self.column = 0
            self.pending_wrap = False

    def _escape(self, byte):
        self._state = "text"
        char = chr(byte)
        if char == "[":
            self._state = "csi"
        elif char in "()*+":
            self._state = "charset"
        elif char in "]PX^_":
            self._state = "string"
        elif char == "7":
            self.saved_cursor = (self.row, self.column)
        elif char == "8":
            self.row, self.column = self.saved_cursor
        elif char == "D":
            self._index()
        elif char == "E":
            self.column = 0
            self._index()
        elif char == "M":
            if self.row == self.top:
                self._scroll_down(1)
            else:
                self.row = max(0, self.row - 1)
        elif char == "c":
            self.__init__(self.rows, self.columns)

    def _csi(self, body, final):
        private = body[:1] in (b"?", b">", b"=", b"<")
        if private or final in "mhltnqcp":
            return
        fields = [field for field in body.decode("ascii", "replace").split(";")]
        numbers = [int(field) if field.isdigit() else 0 for field in fields]

        def arg(i, default=1):
            value = numbers[i] if i < len(numbers) else 0
            return value if value else default

        self.pending_wrap = False
        if final in "Hf":
            self.row = min(self.rows - 1, arg(0) - 1)
            self.column = min(self.columns - 1, arg(1) - 1)
        elif final == "d":
            self.row = min(self.rows - 1, arg(0) - 1)
        elif final in "G`":
            self.column = min(self.columns - 1, arg(0) - 1)
        elif final == "A":
            self.row = max(0, self.row - arg(0))
        elif final == "B":
            self.row = min(self.rows - 1, self.row + arg(0))
        elif final == "C":
            self.column = min(self.columns - 1, self.column + arg(0))
        elif final == "D":
            self.column = max(0, self.column - arg(0))
        elif final == "E":
            self.row, self.column = min(self.rows - 1, self.row + arg(0)), 0
        elif final == "F":
            self.row, self.column = max(0, self.row - arg(0)), 0
        elif final == "J":
            mode = arg(0, 0)
            if mode == 0:
                self._erase(self.row, self.column, self.columns)
                for r in range(self.row + 1, self.rows):
                    self._erase(r, 0, self.columns)
            elif mode == 1:
                for r in range(self.row):
                    self._erase(r, 0, self.columns)
                self._erase(self.row, 0, self.column + 1)
            else:
                for r in range(self.rows):
                    self._erase(r, 0, self.columns)
        elif final == "K":
            mode = arg(0, 0)
            start, end = {0: (self.column, self.columns), 1: (0, self.column + 1)}.get(mode, (0, self.columns))
            self._erase(self.row, start, end)
        elif final == "X":
            self._erase(self.row, self.column, min(self.columns, self.column + arg(0)))
        elif final == "@":
            line = self.cells[self.row]
            count = min(arg(0), self.columns - self.column)
            line[self.column:] = ([" "] * count + line[self.column:])[:self.columns - self.column]
        elif final == "P":
            line = self.cells[self.row]
            count = min(arg(0), self.columns - self.column)
            line[self.column:] = line[self.column + count:] + [" "] * count
        elif final == "L":
            if self.top <= self.row <= self.bottom:
                self._scroll_down(arg(0), start=self.row)
        elif final == "M":
            if self.top <= self.row <= self.bottom:
                self._scroll_up(arg(0), start=self.row)
        elif final == "S":
            self._scroll_up(arg(0))
        elif final == "T":
            self._scroll_down(arg(0))
        elif final == "b":
            for _ in range(arg(0)):
                self._put(self.last_char)
        elif final == "r":
            self.top = arg(0) - 1
            self.bottom = min(self.rows, arg(1, self.rows)) - 1
            self.row = self.column = 0

    def _erase(self, row, start, end):
        for c in range(start, end):
            self.cells[row][c] = " "

    def _put(self, char):
        if self.pending_wrap:
            self.column = 0
            self._index()
            self.pending_wrap = False
        self.cells[self.row][self.column] = char
        self.last_char = char
        if self.column == self.columns - 1:
            self.pending_wrap = True
        else:
            self.column += 1

    def _index(self):
        self.pending_wrap = False
        if self.row == self.bottom:
            self._scroll_up(1)
        elif self.row < self.rows - 1:
            self.row += 1

    def _scroll_up(self, count, start=None):
        start = self.top if start is None else start
        for _ in range(min(count, self.bottom - start + 1)):
            del self.cells[start]
            self.cells.insert(self.bottom, [" "] * self.columns)

    def _scroll_down(self, count, start=None):
        start = self.top if start is None else start
        for _ in range(min(count, self.bottom - start + 1)):
            del self.cells[self.bottom]
            self.cells.insert(start, [" "] * self.columns)
