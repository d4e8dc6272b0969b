#!/usr/bin/env python3
"""TANDIFEX.COM on what only a DOS machine has, judged by DOSBox's own BIOS:
the text screen and the cursor, and the key prompt.

Screen: SETSCR sets the mode, fills the screen with rows that tell
themselves apart and sets the cursor; the tool shows its usage screen;
SCRDUMP writes the screen memory, the BIOS data area and the cursor to a
file. What the dump holds is compared with a model of the screen rules
written here (the fit rule, the wrap at W, the scroll of the text window,
the last row never written, attribute 07h, the switch out of a graphics
mode, the cursor shown again in its old shape where the output ended).

Keys: KEYINJ stays resident and types two keys at once, before the tool
runs, and one more from the timer tick two seconds later. The tool meets a
full floppy as end_program writes its last buffer: the report on the
screen, then "Hit any key to return to system". The two early keys must be
thrown away and the late one must end the wait, so the keyboard buffer is
empty once the tool has ended.

Each kind of case runs in one DOSBox session with a time limit of its own;
a session that reaches it fails its cases and loses no other.

Environment: as dos_e2e_test.py; TANDIFEX_DOS_HELPERS holds also
SETSCR.COM, SCRDUMP.COM and KEYINJ.COM (tests/dos/helpers).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e", "dos"))
from e2e_texts import EXPECTED_USAGE  # noqa: E402
import dos_e2e_test as e2e  # noqa: E402

HELPERS = os.environ["TANDIFEX_DOS_HELPERS"]
DOSBOX = e2e.DOSBOX
USAGE_LINES = EXPECTED_USAGE.split(b"\r\n")[:-1]
HEADER = 6
BIOS_AREA = 256
SCREEN_BYTES = 8000
FILL_ATTRIBUTE = 0x1E
SHAPE = 0x0305          # a cursor shape that no mode set gives
HIDDEN = 0x2000


def session(top, commands, seconds, conf_extra="", autoexec_extra=""):
    """One headless DOSBox session running `commands` with C: = `top`;
    the seconds it took, or None when it was stopped at `seconds`."""
    with open(os.path.join(top, "EL.BAT"), "w", newline="") as f:
        f.write(e2e.el_bat())
    with open(os.path.join(top, "RUN.BAT"), "w", newline="") as f:
        f.write("@ECHO OFF\r\n" + "\r\n".join(commands) + "\r\n")
    shutil.copy(e2e.COM, os.path.join(top, "TANDIFEX.COM"))
    for helper in ("SETSCR.COM", "SCRDUMP.COM", "KEYINJ.COM"):
        shutil.copy(os.path.join(HELPERS, helper), os.path.join(top, helper))
    os.makedirs(os.path.join(top, "OUT"), exist_ok=True)
    conf = os.path.join(top, "..", "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n[cpu]\ncore=normal\ncycles=max\n"
                + conf_extra + f"[autoexec]\nmount c \"{top}\"\n" + autoexec_extra
                + "c:\nCALL RUN.BAT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    started = time.monotonic()
    try:
        subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - started


class Dump:
    """What SCRDUMP wrote: the mode, the cursor and the screen's cells."""

    def __init__(self, data):
        self.mode, self.columns = data[0], data[1]
        self.cursor = (data[3], data[2])           # (row, column)
        self.shape = data[4] | data[5] << 8
        self.bios = data[HEADER:HEADER + BIOS_AREA]
        rows_less_one = self.bios[0x84]
        self.rows = 25 if rows_less_one == 0 else rows_less_one + 1
        memory = data[HEADER + BIOS_AREA:]
        self.cells = [[(memory[2 * (r * self.columns + c)], memory[2 * (r * self.columns + c) + 1])
                       for c in range(self.columns)] for r in range(self.rows)]

    def keyboard_waiting(self):
        head = self.bios[0x1A] | self.bios[0x1B] << 8
        tail = self.bios[0x1C] | self.bios[0x1D] << 8
        return head != tail

    def row_text(self, row):
        return bytes(ch for ch, _ in self.cells[row]).rstrip(b" ")


class ScreenModel:
    """The screen as the console rules leave it, from the state SETSCR left."""

    TEXT_MODES = {0: 40, 1: 40, 2: 80, 3: 80, 7: 80}
    GRAPHICS_COLUMNS = {4: 40, 5: 40, 6: 80, 0x0D: 40, 0x0E: 80, 0x10: 80, 0x12: 80, 0x13: 40}

    def __init__(self, mode, row, column, filled):
        self.mode = mode
        text = mode in self.TEXT_MODES
        self.width = self.TEXT_MODES[mode] if text else self.GRAPHICS_COLUMNS[mode]
        self.rows = 25
        fill = [(ord("A") + r, FILL_ATTRIBUTE) for r in range(self.rows)]
        self.cells = [[fill[r] if filled else (0x20, 0x07)] * self.width for r in range(self.rows)]
        self.switch_to = None
        if text:
            self.row, self.column = row, column
        else:
            self.row, self.column = 0, 0
            self.switch_to = 1 if self.width == 40 else 3
        self.pending_scroll = self.row >= self.rows - 1
        if self.pending_scroll:
            self.row = self.rows - 2
        self.moved = False

    def before_output(self):
        if self.switch_to is not None:
            self.mode, self.switch_to = self.switch_to, None
            self.cells = [[(0x20, 0x07)] * self.width for _ in range(self.rows)]
        if self.pending_scroll:
            self.pending_scroll = False
            self.scroll()
        self.moved = True

    def scroll(self):
        bottom = self.rows - 2
        self.cells[0:bottom] = self.cells[1:bottom + 1]
        self.cells[bottom] = [(0x20, 0x07)] * self.width

    def line_end(self):
        self.before_output()
        if self.row >= self.rows - 2:
            self.scroll()
            self.row = self.rows - 2
        else:
            self.row += 1
        self.column = 0

    def put(self, character):
        self.before_output()
        if self.column >= self.width:
            self.line_end()
        line = list(self.cells[self.row])
        line[self.column] = (character, 0x07)
        self.cells[self.row] = line
        self.column += 1

    def print_line(self, text):
        already = self.column
        if already > 0 and (len(text) >= 256 or already > self.width or
                            self.width - already < len(text)):
            self.line_end()
        for character in text:
            self.put(character)
        self.line_end()


def screen_cases():
    """(name, mode, row, column, filled): each shows the usage screen."""
    return [
        ("AT80", 3, 0, 0, True),
        ("AT40", 1, 0, 0, True),        # the 54-character line: 40, then 14
        ("FIT80", 3, 5, 41, True),       # 39 characters fit in the 39 left
        ("NOFIT80", 3, 5, 42, True),     # 38 left: a line end first
        ("FIT40", 1, 3, 1, True),        # 39 fill the row to column 40 exactly
        ("NOFIT40", 1, 3, 2, True),
        ("SCROLL", 3, 20, 0, True),      # the window scrolls at row 24
        ("LAST80", 3, 24, 10, True),     # from the last row: up one, scrolled
        ("LAST40", 1, 24, 0, True),
        ("CGA40", 4, 0, 0, False),       # graphics: to the text mode of its width
        ("CGA80", 6, 0, 0, False),
        ("VGA256", 0x13, 0, 0, False),
    ]


def run_screen_cases(work, failures):
    top = os.path.join(work, "screen", "c")
    os.makedirs(top)
    commands = []
    cases = screen_cases()
    for index, (_, mode, row, column, filled) in enumerate(cases):
        commands += [f"\\SETSCR.COM {mode:x} {row:x} {column:x} {SHAPE:x} {int(filled)}",
                     "\\TANDIFEX.COM",
                     "CALL \\EL.BAT",
                     f"\\SCRDUMP.COM 0 \\OUT\\{index}.SCR",
                     f"ECHO %EL%> \\OUT\\{index}.EL"]
    commands.append("\\SETSCR.COM 3 0 0 607 0")
    seconds = session(top, commands, seconds=120)
    failures.check(seconds is not None, "the screen session stopped at its limit")
    for index, (name, mode, row, column, filled) in enumerate(cases):
        status = e2e.read_or_none(os.path.join(top, "OUT", f"{index}.EL"))
        data = e2e.read_or_none(os.path.join(top, "OUT", f"{index}.SCR"))
        if data is None or len(data) != HEADER + BIOS_AREA + SCREEN_BYTES:
            failures.check(False, f"{name}: no screen dump")
            continue
        failures.check(status is not None and status.strip() == b"0",
                       f"{name}: ERRORLEVEL {status!r}")
        dump = Dump(data)
        model = ScreenModel(mode, row, column, filled)
        for line in USAGE_LINES:
            model.print_line(line)
        failures.check(dump.mode == model.mode and dump.columns == model.width,
                       f"{name}: mode {dump.mode:#x} of {dump.columns} columns; "
                       f"wanted {model.mode:#x} of {model.width}")
        failures.check(dump.cursor == (model.row, model.column),
                       f"{name}: the cursor ended at {dump.cursor}; wanted "
                       f"{(model.row, model.column)}")
        failures.check(dump.shape == SHAPE, f"{name}: cursor shape {dump.shape:#06x} at the end; "
                       f"wanted {SHAPE:#06x}, as at start")
        if dump.columns != model.width or dump.rows != model.rows:
            continue
        for r in range(model.rows):
            if dump.cells[r] != model.cells[r]:
                failures.check(False, f"{name}: row {r} holds {dump.row_text(r)!r} in "
                               f"{sorted({a for _, a in dump.cells[r]})}; wanted "
                               f"{bytes(ch for ch, _ in model.cells[r]).rstrip()!r} in "
                               f"{sorted({a for _, a in model.cells[r]})}")
    print(f"{len(cases)} screen cases in one DOSBox session: {seconds or 120:.1f} s")


def run_key_prompt_case(work, failures):
    """The disk-full report of end_program with standard input and output the
    console, then the key prompt: two keys before it, one after it."""
    top = os.path.join(work, "keys")
    dos_top = os.path.join(top, "c")
    os.makedirs(dos_top)
    floppy = os.path.join(top, "a.img")
    e2e.make_floppy(floppy, (313 - 1) * 512)
    kept = b"".join(b"KEEP:%05d the kept line of a long source\r\n" % i for i in range(20))
    os.makedirs(os.path.join(dos_top, "KEYS"))
    with open(os.path.join(dos_top, "KEYS", "IN.CFG"), "wb") as f:
        f.write(kept[:660] + b"# a comment\r\n" * 5)
    # 'a' and 'c' now, 'b' 36 ticks (2 s) later.
    commands = ["C:\\SETSCR.COM 3 0 0 607 0",
                "C:\\KEYINJ.COM 24 1E61 2E63 3062",
                "A:",
                "C:\\TANDIFEX.COM C:\\KEYS\\IN.CFG",
                "CALL C:\\EL.BAT",
                "C:\\SCRDUMP.COM 12 C:\\OUT\\KEYS.SCR",
                "ECHO %EL%> C:\\OUT\\KEYS.EL",
                "C:"]
    seconds = session(dos_top, commands, seconds=60,
                      autoexec_extra=f"imgmount a \"{floppy}\" -t floppy\n")
    failures.check(seconds is not None, "the key prompt never ended: the late key was lost")
    status = e2e.read_or_none(os.path.join(dos_top, "OUT", "KEYS.EL"))
    data = e2e.read_or_none(os.path.join(dos_top, "OUT", "KEYS.SCR"))
    failures.check(status is not None and status.strip() == b"61",
                   f"key prompt: ERRORLEVEL {status!r}, wanted 61")
    if data is None:
        failures.check(False, "key prompt: no screen dump")
        return
    dump = Dump(data)
    rows = [dump.row_text(r) for r in range(5)]
    failures.check(rows[0] == b"" and re.fullmatch(
        rb"Disk full in line 3000 of module TANDIFEX at address [0-9A-F]{4}:0033", rows[1])
        is not None and rows[2] == b"" and rows[3] == b"Hit any key to return to system" and
        rows[4] == b"", f"key prompt: the screen's first rows are {rows}")
    failures.check(dump.cursor == (4, 0), f"key prompt: the cursor ended at {dump.cursor}")
    failures.check(not dump.keyboard_waiting(),
                   "key prompt: a key is still waiting: the keys typed before the prompt were "
                   "not thrown away, or no key was read")
    stripped = e2e.floppy_file(floppy, "STRIPPED.CFG")
    failures.check(stripped == kept[:512], f"key prompt: A:STRIPPED.CFG holds {stripped!r:.60}")
    print(f"key prompt: {seconds or 60:.1f} s, ERRORLEVEL {status!r}")


def main():
    failures = e2e.Failures()
    work = tempfile.mkdtemp(prefix="tdx-dosmachine.")
    try:
        run_screen_cases(work, failures)
        run_key_prompt_case(work, failures)
    finally:
        if os.environ.get("TANDIFEX_KEEP_DOS_WORK"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    for line in failures.lines:
        print("FAIL:", line)
    if failures.lines:
        print(f"test-dos-machine: {len(failures.lines)} failed")
        return 1
    print("test-dos-machine: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
