#!/usr/bin/env python3
"""TANDIFEX.COM on what only a DOS machine has, judged by DOSBox's own BIOS
and UART: the text screen and the cursor, the key prompt, the serial ports,
and the named devices that give nothing to strip.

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

Serial: the far end of DOSBox's nullmodem port is a socket on 127.0.0.1
held here. Without transparent:1 every line is down until the far end
sets CTS and DSR with FF nn; with it CTS and DSR are up and CD down.
UARTREG reads back what a run leaves on the port. Transfers also come as a
real sender gives them, after a pause and a few bytes at a time, and
BRKSET sets the BIOS's Ctrl-Break flag from the timer tick while the tool
waits for the rest of a line.

Each kind of case runs in one DOSBox session with a time limit of its own;
a session that reaches it fails its cases and loses no other.

Environment: as dos_e2e_test.py; TANDIFEX_DOS_HELPERS holds also
SETSCR.COM, SCRDUMP.COM, KEYINJ.COM, UARTREG.COM and BRKSET.COM (tests/dos/helpers).
"""

import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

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
    for helper in ("SETSCR.COM", "SCRDUMP.COM", "KEYINJ.COM", "UARTREG.COM", "BRKSET.COM"):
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

    def __init__(self, mode, row, column, filled, rows=25):
        self.mode = mode
        text = mode in self.TEXT_MODES
        self.width = self.TEXT_MODES[mode] if text else self.GRAPHICS_COLUMNS[mode]
        self.rows = rows if text else 25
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


FILL, FONT_8X8 = 1, 2


def screen_cases():
    """(name, mode, row, column, SETSCR's flags): each shows the usage screen."""
    return [
        ("AT80", 3, 0, 0, FILL),
        ("AT40", 1, 0, 0, FILL),         # the 54-character line: 40, then 14
        ("FIT80", 3, 5, 41, FILL),        # 39 characters fit in the 39 left
        ("NOFIT80", 3, 5, 42, FILL),      # 38 left: a line end first
        ("FIT40", 1, 3, 1, FILL),         # 39 fill the row to column 40 exactly
        ("NOFIT40", 1, 3, 2, FILL),
        ("SCROLL", 3, 20, 0, FILL),       # the window scrolls at row 24
        ("LAST80", 3, 24, 10, FILL),      # from the last row: up one, scrolled
        ("LAST40", 1, 24, 0, FILL),
        ("ROWS50", 3, 45, 0, FILL | FONT_8X8),   # 50 rows: the window ends at row 49
        ("LAST50", 3, 49, 0, FILL | FONT_8X8),
        ("CGA40", 4, 0, 0, 0),            # graphics: to the text mode of its width
        ("CGA80", 6, 0, 0, 0),
        ("VGA256", 0x13, 0, 0, 0),
    ]


def monochrome_cases():
    """On a monochrome adapter (DOSBox's machine=hercules): screen memory at B000h."""
    return [("MONO", 7, 0, 0, FILL), ("MONOLAST", 7, 24, 3, FILL)]


def run_screen_cases(work, failures, label, cases, conf_extra=""):
    top = os.path.join(work, label, "c")
    os.makedirs(top)
    commands = []
    for index, (_, mode, row, column, flags) in enumerate(cases):
        commands += [f"\\SETSCR.COM {mode:x} {row:x} {column:x} {SHAPE:x} {flags:x}",
                     "\\TANDIFEX.COM",
                     "CALL \\EL.BAT",
                     f"\\SCRDUMP.COM 0 \\OUT\\{index}.SCR",
                     f"ECHO %EL%> \\OUT\\{index}.EL"]
    seconds = session(top, commands, seconds=120, conf_extra=conf_extra)
    failures.check(seconds is not None, f"the {label} session stopped at its limit")
    for index, (name, mode, row, column, flags) in enumerate(cases):
        status = e2e.read_or_none(os.path.join(top, "OUT", f"{index}.EL"))
        data = e2e.read_or_none(os.path.join(top, "OUT", f"{index}.SCR"))
        if data is None or len(data) != HEADER + BIOS_AREA + SCREEN_BYTES:
            failures.check(False, f"{name}: no screen dump")
            continue
        failures.check(status is not None and status.strip() == b"0",
                       f"{name}: ERRORLEVEL {status!r}")
        dump = Dump(data)
        model = ScreenModel(mode, row, column, flags & FILL, 50 if flags & FONT_8X8 else 25)
        for line in USAGE_LINES:
            model.print_line(line)
        failures.check(dump.mode == model.mode and dump.columns == model.width and
                       dump.rows == model.rows,
                       f"{name}: mode {dump.mode:#x} of {dump.columns} columns and {dump.rows} "
                       f"rows; wanted {model.mode:#x} of {model.width} and {model.rows}")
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
    print(f"{len(cases)} {label} cases in one DOSBox session: {seconds or 120:.1f} s")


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


# ---- Serial ports on DOSBox's UART -------------------------------------------

class LineServer:
    """The far end of DOSBox's nullmodem: a socket on 127.0.0.1 that DOSBox
    connects to as it starts. `script` runs in a thread with the connection
    and this object; every byte DOSBox sends is kept in `heard`."""

    def __init__(self, script):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.heard = bytearray()
        self.script = script
        self.failure = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
            connection.settimeout(0.05)
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connection = connection
            self.script(self)
        except Exception as failure:  # noqa: BLE001 - reported by the test
            self.failure = failure

    def listen_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                data = self.connection.recv(256)
            except socket.timeout:
                continue
            except ConnectionResetError:    # DOSBox has ended
                return
            if not data:
                return
            self.heard += data

    def wait_for_lines(self, wanted, start, seconds):
        """Waits for a change of RTS and DTR told as FF nn, heard from
        `start` on, with wanted(nn) true; the index just past it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for i in range(start, len(self.heard) - 1):
                if self.heard[i] == 0xFF and wanted(self.heard[i + 1]):
                    return i + 2
            self.listen_for(0.05)
        raise RuntimeError(f"no change of RTS and DTR as wanted after {self.heard[start:]!r}")

    def send_in_pieces(self, data, size=7, gap=0.02):
        """`data` as a sender gives it: `size` bytes at a time, `gap`
        seconds apart."""
        for at in range(0, len(data), size):
            self.connection.sendall(data[at:at + size])
            time.sleep(gap)

    def wait_for_control(self, bit, start, seconds):
        """DOSBox tells each change of RTS (bit 0) and DTR (bit 1) as FF nn:
        waits for one, heard from `start` on, with `bit` set."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for i in range(start, len(self.heard) - 1):
                if self.heard[i] == 0xFF and self.heard[i + 1] & bit:
                    return True
            self.listen_for(0.05)
        return False

    def send_while_cts_down(self, pieces):
        """The pieces, each after a pause, then CTS up, then down again."""
        for piece in pieces:
            self.listen_for(0.3)
            self.connection.sendall(piece)
        self.listen_for(0.3)
        self.connection.sendall(b"\xff\x01")
        self.listen_for(0.5)
        self.connection.sendall(b"\xff\x00")

    def close(self):
        self.thread.join(timeout=60)
        self.listener.close()


def serial_conf(port, transparent):
    return ("[serial]\n"
            f"serial1=nullmodem server:127.0.0.1 port:{port} transparent:{int(transparent)}\n"
            "serial2=disabled\nserial3=disabled\nserial4=disabled\n")


def linux_stripped(received, settings):
    """What the Linux build leaves in stripped.cfg from the same bytes,
    received on a pseudo-terminal as its COM1 before it starts."""
    controller, port = pty.openpty()
    tty.setraw(port)
    with tempfile.TemporaryDirectory() as directory:
        os.write(controller, received)
        subprocess.run([e2e.LINUX, settings], cwd=directory, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30,
                       env=dict(os.environ, TANDIFEX_COM1=os.ttyname(port)))
        os.close(controller)
        os.close(port)
        return e2e.find_stripped(directory)


def uart_record(top, name):
    data = e2e.read_or_none(os.path.join(top, "OUT", name))
    if data is None or len(data) != 14:
        return None
    return {"vectors": data[0:8], "mask": data[8], "interrupts": data[9],
            "line": data[10], "modem": data[11], "divisor": data[12] | data[13] << 8}


def serial_commands(index, tail, run_in="\\SER"):
    return [f"CD {run_in}",
            f"\\TANDIFEX.COM {tail}",
            "CALL \\EL.BAT",
            f"ECHO %EL%> \\OUT\\S{index}.EL",
            f"COPY STRIPPED.CFG \\OUT\\S{index}.CFG > NUL",
            "DEL STRIPPED.CFG"]


def serial_status(top, index):
    status = e2e.read_or_none(os.path.join(top, "OUT", f"S{index}.EL"))
    return int(status.strip()) if status and status.strip().isdigit() else None


# Sent in pieces while the tool waits for CTS; the tool gets CTS with FF 01
# once all have come, and reads them then (with BIN or ASC alike, a pass
# ends as soon as no byte waits).
PIECES = [b"KEEP:1\r\n# a comment\r\n", b"ab\r\nKEEP:2 in two", b" pieces\r\n\r\nx\r\n",
          b"KEEP:3\r\n\x1aafter the end\r\n"]
# With BIN, 1Ah is a byte like any other.
BIN_PIECES = [b"KEEP:B1\r\n\x1a in the middle\r\n", b"# c\r\nKEEP:B2\r\n"]
RTS, DTR = 0x01, 0x02


def run_serial_cases(work, failures):
    """Two sessions: the lines as DOSBox's nullmodem sets them by FF nn
    (every line down until the far end raises one), and transparent:1."""
    top = os.path.join(work, "serial", "c")
    os.makedirs(os.path.join(top, "SER"))

    def lines_script(server):
        # Case 0 (ASC, RTS left down) raises DTR; case 4 (BIN) raises RTS.
        # Each gets its pieces while it waits for CTS; case 1 finds CTS down.
        if not server.wait_for_control(DTR, 0, 40):
            raise RuntimeError("the tool never raised DTR")
        server.send_while_cts_down(PIECES)
        if not server.wait_for_control(RTS, len(server.heard), 40):
            raise RuntimeError("the tool never raised RTS")
        server.send_while_cts_down(BIN_PIECES)
        server.listen_for(20)

    server = LineServer(lines_script)
    commands = ["\\UARTREG.COM 3F8 \\OUT\\BEFORE.REG"]
    commands += serial_commands(0, "COM1:9600,N,8,1,CS8000,RS,DS0,OP9000,ASC")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER0.REG")
    commands.append("\\SCRDUMP.COM 24 \\OUT\\SLEEP.BIN")   # CTS goes down meanwhile
    commands += serial_commands(4, "COM1:9600,N,8,1,CS8000,DS0,OP9000")
    commands.append("\\SCRDUMP.COM 24 \\OUT\\SLEEP.BIN")
    commands += serial_commands(1, "COM1:")                  # the default CS wait: 1 s
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER1.REG")
    commands += serial_commands(2, "COM2:")                  # serial2=disabled
    commands += serial_commands(3, "COM1:1200,O,7,2,CS0,DS0")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER3.REG")
    started = time.monotonic()
    seconds = session(top, commands, seconds=90, conf_extra=serial_conf(server.port, False))
    server.close()
    failures.check(seconds is not None, "the serial session stopped at its limit")
    failures.check(server.failure is None, f"serial: the far end failed: {server.failure}")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S0.CFG"))
    wanted = linux_stripped(b"".join(PIECES), "COM1:9600,N,8,1,CS0,DS0,ASC")
    failures.check(serial_status(top, 0) == 0 and stripped is not None and stripped == wanted and
                   b"after" not in stripped,
                   f"ASC in pieces: ERRORLEVEL {serial_status(top, 0)}, stripped {stripped!r}; "
                   f"wanted 0 and {wanted!r}, as the Linux build strips the same bytes")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S4.CFG"))
    wanted = linux_stripped(b"".join(BIN_PIECES), "COM1:9600,N,8,1,CS0,DS0")
    failures.check(serial_status(top, 4) == 0 and stripped is not None and stripped == wanted and
                   b"\x1a" in stripped,
                   f"BIN in pieces: ERRORLEVEL {serial_status(top, 4)}, stripped {stripped!r}; "
                   f"wanted 0 and {wanted!r}, as the Linux build strips the same bytes")
    failures.check(serial_status(top, 1) == 24 and
                   e2e.read_or_none(os.path.join(top, "OUT", "S1.CFG")) is None,
                   f"CS wait with CTS down: ERRORLEVEL {serial_status(top, 1)}, wanted 24")
    failures.check(serial_status(top, 2) == 68,
                   f"COM2: with no port address: ERRORLEVEL {serial_status(top, 2)}, wanted 68")
    before = uart_record(top, "BEFORE.REG")
    for name in ("AFTER0.REG", "AFTER1.REG", "AFTER3.REG"):
        after = uart_record(top, name)
        failures.check(before is not None and after is not None and
                       (after["vectors"], after["mask"], after["interrupts"]) ==
                       (before["vectors"], before["mask"], before["interrupts"]),
                       f"{name}: the vectors, the mask or the UART's interrupts not put back: "
                       f"{before} then {after}")
    after3 = uart_record(top, "AFTER3.REG")
    # 1200 bits a second: divisor 96; odd parity, 7 data bits, 2 stop bits.
    failures.check(after3 is not None and after3["divisor"] == 96 and after3["line"] == 0x0E,
                   f"COM1:1200,O,7,2 left the UART at {after3}")
    failures.check(serial_status(top, 3) == 0, f"COM1:1200,O,7,2: ERRORLEVEL {serial_status(top, 3)}")
    print(f"serial, lines by FF nn: {seconds or 90:.1f} s; "
          f"{time.monotonic() - started:.1f} s with the far end")

    # transparent:1: CTS and DSR up, CD as DOSBox has it; a CD wait times out.
    top = os.path.join(work, "serialt", "c")
    os.makedirs(os.path.join(top, "SER"))
    server = LineServer(lambda s: s.listen_for(30))
    commands = serial_commands(0, "COM1:,,,,CD300")
    commands += serial_commands(1, "COM1:2400,N,8,1")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER1.REG")
    seconds = session(top, commands, seconds=60, conf_extra=serial_conf(server.port, True))
    server.listener.close()
    failures.check(seconds is not None, "the transparent serial session stopped at its limit")
    failures.check(serial_status(top, 0) == 24,
                   f"CD wait with the carrier down: ERRORLEVEL {serial_status(top, 0)}, wanted 24")
    after1 = uart_record(top, "AFTER1.REG")
    failures.check(serial_status(top, 1) == 0 and after1 is not None and
                   after1["divisor"] == 48 and after1["line"] == 0x03,
                   f"COM1:2400,N,8,1 with CTS and DSR up: ERRORLEVEL {serial_status(top, 1)}, "
                   f"UART {after1}")


# A transfer as a sender gives it. The tool reads far faster than bytes
# come (DOSBox's UART passes them at the line's speed), so the ring is empty
# between any two bytes; only what the mode says may end the data.
ASC_TRANSFER = (b"# lynx.cfg, sent from the other PC\r\n"
                b"STARTFILE:http://lynx.invisible-island.net/\r\n"
                b"#HELPFILE:http://lynx.invisible-island.net/lynx_help/lynx_help_main.html\r\n"
                b"CHARACTER_SET:cp850\r\n\r\nok\r\n"
                b"JUMPFILE:/lynx/jumps.htm\r\n")
ASC_TRANSFER_REST = (b"# after a pause between lines\r\n"
                     b"SUFFIX:.htm:text/html\r\nKEEP:LAST\r\n\x1a")
# With BIN a line that has begun is waited for, but a line's end with no
# byte waiting is the end of the data, and at the line's speed the next byte
# is never there yet: a BIN transfer paced by the line ends after its first
# line. So the lines before the last are in the ring when the tool starts to
# read (sent while it waits for CTS) and only the last comes in pieces; the
# data end after it by themselves.
BIN_AHEAD = b"KEEP:B1\r\n# c\r\nKEEP:B2 begun, th"
BIN_LAST_PIECES = b"en cut by pauses into pieces of seven\r\n"
# Received before DSR drops while the tool waits for the rest of a line.
DSR_BEFORE = b"KEEP:D1\r\n# c\r\nKEEP:D2\r\n"
DSR_CUT = b"KEEP:D3, cut by the drop"


def run_serial_transfer_cases(work, failures):
    """ASC after a pause and in pieces, to its 1Ah; DSR dropping while a
    line is arriving; BIN whose last line comes in pieces (last, since the
    LF after its last CR may come after the run)."""
    top = os.path.join(work, "transfer", "c")
    os.makedirs(os.path.join(top, "SER"))

    def script(server):
        # Case 0 (RS): DTR alone rises. Two seconds of nothing, then the data
        # in pieces, with a pause between two lines.
        at = server.wait_for_lines(lambda lines: lines & DTR, 0, 40)
        server.listen_for(2.0)
        server.send_in_pieces(ASC_TRANSFER)
        server.listen_for(1.0)
        server.send_in_pieces(ASC_TRANSFER_REST)
        # Case 1 (DS by default): RTS rises. DSR up for the open, three lines
        # and part of a fourth, then DSR down with that line unfinished.
        at = server.wait_for_lines(lambda lines: lines & RTS, at, 40)
        server.connection.sendall(b"\xff\x02")
        server.listen_for(0.3)
        server.send_in_pieces(DSR_BEFORE + DSR_CUT)
        server.listen_for(0.3)
        server.connection.sendall(b"\xff\x00")
        # Case 2 (RS again) waits for CTS: RTS falls. The first lines then,
        # CTS up, then the last line in pieces.
        at = server.wait_for_lines(lambda lines: not lines & RTS, at, 40)
        server.connection.sendall(BIN_AHEAD)
        server.listen_for(0.3)
        server.connection.sendall(b"\xff\x01")
        server.listen_for(0.3)
        server.send_in_pieces(BIN_LAST_PIECES)
        server.listen_for(20)

    server = LineServer(script)
    commands = ["\\UARTREG.COM 3F8 \\OUT\\BEFORE.REG"]
    commands += serial_commands(0, "COM1:9600,N,8,1,CS0,DS0,RS,ASC")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER0.REG")
    commands += serial_commands(1, "COM1:9600,N,8,1,CS0,ASC")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER1.REG")
    commands += serial_commands(2, "COM1:9600,N,8,1,CS8000,DS0,OP9000,RS")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER2.REG")
    seconds = session(top, commands, seconds=90, conf_extra=serial_conf(server.port, False))
    server.close()
    failures.check(seconds is not None, "the serial transfer session stopped at its limit")
    failures.check(server.failure is None, f"serial transfer: the far end failed: {server.failure}")

    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S0.CFG"))
    wanted = linux_stripped(ASC_TRANSFER + ASC_TRANSFER_REST, "COM1:9600,N,8,1,CS0,DS0,ASC")
    failures.check(serial_status(top, 0) == 0 and stripped == wanted and b"KEEP:LAST" in wanted,
                   f"ASC after a pause, in pieces: ERRORLEVEL {serial_status(top, 0)}, stripped "
                   f"{stripped!r}; wanted 0 and {wanted!r}, as the Linux build strips the same "
                   f"bytes")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S1.CFG"))
    wanted = linux_stripped(DSR_BEFORE + b"\x1a", "COM1:9600,N,8,1,CS0,DS0,ASC")
    failures.check(serial_status(top, 1) == 24 and stripped == wanted and b"KEEP:D2" in wanted,
                   f"DSR dropping in a line: ERRORLEVEL {serial_status(top, 1)}, stripped "
                   f"{stripped!r}; wanted 24 and the lines received before it, {wanted!r}")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S2.CFG"))
    wanted = linux_stripped(BIN_AHEAD + BIN_LAST_PIECES, "COM1:9600,N,8,1,CS0,DS0")
    failures.check(serial_status(top, 2) == 0 and stripped == wanted and
                   b"KEEP:B2 begun, then cut by pauses into pieces of seven" in wanted,
                   f"BIN with its last line in pieces: ERRORLEVEL {serial_status(top, 2)}, "
                   f"stripped {stripped!r}; wanted 0 and {wanted!r}, as the Linux build strips "
                   f"the same bytes")
    check_put_back(top, failures, "BEFORE.REG", ("AFTER0.REG", "AFTER1.REG", "AFTER2.REG"))
    print(f"serial transfers in pieces: {seconds or 90:.1f} s")


# The break flag: BRKSET's delay counts from before the tool starts, and is
# well past its start-up and the first piece's arrival (sent only once the
# open has set DTR and RTS, after it has cleared the flag), and well short
# of the rest of the line, which comes only after a long pause.
BREAK_TICKS = 0x49                     # 4 s
BREAK_FIRST = b"KEEP:1\r\n# c\r\nKEEP:2\r\nKEEP:3, part of a li"
BREAK_REST = b"ne that the break stops\r\nKEEP:4\r\n\x1a"
EARLY_SENT = b"KEEP:E1\r\n# c\r\nKEEP:E2\r\n\x1a"
BREAK_BIT = 0x80


def run_serial_break_cases(work, failures):
    """Ctrl-Break while a line is arriving ends the run with 24 and keeps the
    lines before it; one from before the port opened stops nothing."""
    top = os.path.join(work, "break", "c")
    os.makedirs(os.path.join(top, "SER"))

    def script(server):
        # Case 0 raises DTR and RTS after BRKSET has set the flag.
        at = server.wait_for_lines(lambda lines: lines & RTS and lines & DTR, 0, 40)
        server.listen_for(0.5)
        server.send_in_pieces(EARLY_SENT)
        # Case 1 (RS): RTS falls as it opens. The first piece at once, then
        # nothing until long after BRKSET's delay.
        at = server.wait_for_lines(lambda lines: not lines & RTS, at, 40)
        server.send_in_pieces(BREAK_FIRST)
        server.listen_for(20)
        # Only a tool that missed the break is still there to read the rest.
        try:
            server.send_in_pieces(BREAK_REST)
            server.listen_for(5)
        except OSError:
            pass

    server = LineServer(script)
    commands = ["\\UARTREG.COM 3F8 \\OUT\\BEFORE.REG",
                "\\BRKSET.COM 1",
                "\\SCRDUMP.COM 9 \\OUT\\EARLY.SCR"]
    commands += serial_commands(0, "COM1:9600,N,8,1,CS0,DS0,ASC")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER0.REG")
    commands.append(f"\\BRKSET.COM {BREAK_TICKS:x}")
    commands += serial_commands(1, "COM1:9600,N,8,1,CS0,DS0,RS,ASC")
    commands.append("\\UARTREG.COM 3F8 \\OUT\\AFTER1.REG")
    commands.append("\\SCRDUMP.COM 0 \\OUT\\AFTER.SCR")
    seconds = session(top, commands, seconds=90, conf_extra=serial_conf(server.port, False))
    server.close()
    failures.check(seconds is not None, "the serial break session stopped at its limit")
    failures.check(server.failure is None, f"serial break: the far end failed: {server.failure}")

    early = e2e.read_or_none(os.path.join(top, "OUT", "EARLY.SCR"))
    failures.check(early is not None and len(early) > HEADER + 0x71 and
                   Dump(early).bios[0x71] & BREAK_BIT,
                   "BRKSET 1 had not set the break flag before the tool started")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S0.CFG"))
    wanted = linux_stripped(EARLY_SENT, "COM1:9600,N,8,1,CS0,DS0,ASC")
    failures.check(serial_status(top, 0) == 0 and stripped == wanted,
                   f"a break from before the open: ERRORLEVEL {serial_status(top, 0)}, stripped "
                   f"{stripped!r}; wanted 0 and {wanted!r}: the open takes no earlier break")
    stripped = e2e.read_or_none(os.path.join(top, "OUT", "S1.CFG"))
    kept_before = BREAK_FIRST[:BREAK_FIRST.rindex(b"\r\n") + 2]
    wanted = linux_stripped(kept_before + b"\x1a", "COM1:9600,N,8,1,CS0,DS0,ASC")
    failures.check(serial_status(top, 1) == 24 and stripped == wanted and b"KEEP:2" in wanted,
                   f"Ctrl-Break in a line: ERRORLEVEL {serial_status(top, 1)}, stripped "
                   f"{stripped!r}; wanted 24 and the lines received before it, {wanted!r}")
    after = e2e.read_or_none(os.path.join(top, "OUT", "AFTER.SCR"))
    failures.check(after is not None and len(after) > HEADER + 0x71 and
                   not Dump(after).bios[0x71] & BREAK_BIT,
                   "the break flag was still set after the tool had acted on it")
    check_put_back(top, failures, "BEFORE.REG", ("AFTER0.REG", "AFTER1.REG"))
    print(f"serial Ctrl-Break: {seconds or 90:.1f} s")


def check_put_back(top, failures, before_name, after_names):
    before = uart_record(top, before_name)
    for name in after_names:
        after = uart_record(top, name)
        failures.check(before is not None and after is not None and
                       (after["vectors"], after["mask"], after["interrupts"]) ==
                       (before["vectors"], before["mask"], before["interrupts"]),
                       f"{os.path.basename(os.path.dirname(top))} {name}: the vectors, the mask "
                       f"or the UART's interrupts not put back: {before} then {after}")


# ---- Named devices that give nothing to strip ----------------------------------

def run_device_cases(work, failures):
    """The printers, the console, PIPE: and the keyboard as the
    source, in DOSBox beside the Linux build: the same status, nothing on
    standard output, stripped.cfg untouched or (KYBD:) cut to nothing."""
    dos_top = os.path.join(work, "devices", "c")
    linux_top = os.path.join(work, "devices", "linux")
    os.makedirs(dos_top)
    os.makedirs(linux_top)
    old = {"STRIPPED.CFG": b"an older stripped.cfg\r\n"}
    cases = [e2e.Case(f"DEV{i}", tail, dict(old))
             for i, tail in enumerate(["lpt3:", "LPT2:", "CONS:", "PIPE:", "KYBD:",
                                       "kybd:"])]
    commands = []
    for index, case in enumerate(cases):
        case.lay_out(dos_top)
        e2e.run_linux(case, linux_top)
        commands += e2e.case_commands(case, index)
    seconds = e2e.dosbox_session(dos_top, commands, seconds=60)
    failures.check(seconds is not None, "the device session stopped at its limit")
    for index, case in enumerate(cases):
        e2e.collect_dos(case, index, dos_top)
        failures.check(case.dos == case.linux, f"{case.tail} as the source: DOS gave "
                       f"{e2e.shown(case.dos)}; Linux {e2e.shown(case.linux)}")
    statuses = sorted({case.dos[0] for case in cases if case.dos})
    failures.check(statuses == [5, 54, 68], f"the device statuses were {statuses}")
    print(f"{len(cases)} device cases in one DOSBox session: ERRORLEVELs {statuses}")


def main():
    return e2e.run_suite("test-dos-machine", "tdx-dosmachine.", [
        lambda work, failures: run_screen_cases(work, failures, "screen", screen_cases()),
        lambda work, failures: run_screen_cases(work, failures, "monochrome", monochrome_cases(),
                                                conf_extra="[dosbox]\nmachine=hercules\n"),
        run_key_prompt_case, run_serial_cases, run_serial_transfer_cases,
        run_serial_break_cases, run_device_cases])


if __name__ == "__main__":
    sys.exit(main())
