"""A pseudo-terminal to run a program on, and just enough of a terminal to
read back what it shows.

Wine gives a program started on a Unix terminal a console of that
terminal's size, and draws the console's cells there with a few escape
sequences (cursor moves, erase to the end of the row, cursor shown and
hidden). Screen replays those onto a grid of cells.
"""

import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import time


def run_on_terminal(command, cwd, columns, rows, key_after=None, key=b"x", timeout=60):
    """Runs `command` with a new terminal of `columns` x `rows` as its standard
    input, output and error. With `key_after`, sends `key` once that text
    stands on the screen and the program has been left waiting a while.
    Answers the exit status, the Screen it drew, and whether it was still
    running when the key went (None without a key)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    process = subprocess.Popen(command, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    screen = Screen(columns, rows)
    waited_for_key = None
    deadline = time.time() + timeout
    try:
        while time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal is gone with the program
                    data = b""
                if not data:
                    break
                screen.feed(data)
            elif process.poll() is not None:
                break
            if (key_after is not None and waited_for_key is None
                    and any(key_after in line for line in screen.lines())):
                time.sleep(0.5)
                waited_for_key = process.poll() is None
                os.write(master, key)
        status = process.wait(timeout=max(1, deadline - time.time()))
    finally:
        if process.poll() is None:
            process.kill()
        os.close(master)
    return status, screen, waited_for_key


class Screen:
    """The cells of a terminal after the bytes fed to it."""

    CSI = re.compile(rb"\x1b\[(\??)([0-9;]*)([@A-Za-z])")
    OSC = re.compile(rb"\x1b\][^\x07]*\x07")

    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.column = 0
        self.cursor_shown = True
        self.cursor_was_hidden = False

    def feed(self, data):
        i = 0
        while i < len(data):
            match = self.CSI.match(data, i) or self.OSC.match(data, i)
            if match:
                if match.re is self.CSI:
                    self._control(match.group(1), match.group(2), match.group(3))
                i = match.end()
                continue
            byte = data[i]
            i += 1
            if byte == 0x1B:
                i += 1
            elif byte == 0x0D:
                self.column = 0
            elif byte == 0x0A:
                self._line_feed()
            elif byte == 0x08:
                self.column = max(0, self.column - 1)
            elif byte >= 0x20:
                if self.column < self.columns:
                    self.cells[self.row][self.column] = chr(byte)
                self.column = min(self.column + 1, self.columns)
        return self

    def _line_feed(self):
        self.row += 1
        if self.row == self.rows:
            self.cells.pop(0)
            self.cells.append([" "] * self.columns)
            self.row = self.rows - 1

    def _control(self, private, parameters, final):
        numbers = [int(p) if p else 0 for p in parameters.split(b";")] if parameters else []
        count = numbers[0] if numbers and numbers[0] else 1
        final = final.decode()
        if private:
            if parameters == b"25":
                self.cursor_shown = final == "h"
                self.cursor_was_hidden |= final == "l"
            return
        if final == "K":
            for column in range(min(self.column, self.columns), self.columns):
                self.cells[self.row][column] = " "
        elif final == "C":
            self.column = min(self.columns - 1, self.column + count)
        elif final == "D":
            self.column = max(0, self.column - count)
        elif final == "A":
            self.row = max(0, self.row - count)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + count)
        elif final == "H":
            row = numbers[0] if numbers and numbers[0] else 1
            column = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row, self.column = min(row, self.rows) - 1, min(column, self.columns) - 1
        elif final == "J":
            self.cells = [[" "] * self.columns for _ in range(self.rows)]

    def lines(self):
        return ["".join(row).rstrip() for row in self.cells]
