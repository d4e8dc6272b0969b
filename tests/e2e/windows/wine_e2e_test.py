#!/usr/bin/env python3
"""tandifex.exe end to end under wine, beside the Linux build.

Each case runs both builds on the same files in scratch directories of
their own (the Windows one on wine's drive C:) and compares what they leave:
the exit status, standard output and stripped.cfg, byte for byte. Cases
that only Windows has (short names, drives, sharing between processes, the
console window) check the Windows build alone.

Environment: WINE, WINEPREFIX (made and served by run_wine_tests.sh),
TANDIFEX_EXE (the Windows build), TANDIFEX_LINUX (the Linux build).
"""

import concurrent.futures
import fcntl
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

from terminal import run_on_terminal

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from e2e_texts import EXPECTED_USAGE, random_dos_text  # noqa: E402

WINE = os.environ["WINE"]
PREFIX = os.environ["WINEPREFIX"]
EXE = os.environ["TANDIFEX_EXE"]
UNIT_TESTS = os.environ.get("TANDIFEX_UNIT_TESTS")
LINUX = os.environ["TANDIFEX_LINUX"]
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "examples", "lynx386.cfg")
OLD_OUTPUT = b"older stripped.cfg\r\n"
TIMEOUT = 60

# Wine as packaged here starts a program without its preloader, so now and
# then the kernel has already put something where Windows keeps the shared
# user data; wine then gives up with status 1 before the program's first
# instruction, saying so on this channel. Such a start is no run of
# tandifex.exe: it is made again, up to STARTS times.
NOT_STARTED = "err:virtual:virtual_alloc_first_teb"
STARTS = 3
if "err+virtual" not in os.environ.get("WINEDEBUG", ""):
    os.environ["WINEDEBUG"] = os.environ.get("WINEDEBUG", "-all") + ",err+virtual"


def wine_run(command, stderr=subprocess.DEVNULL, **kwargs):
    """subprocess.run for a program under wine, started again while wine
    could not set the process up. Standard error is read for that, and handed
    on only with stderr=subprocess.PIPE."""
    for _ in range(STARTS):
        done = subprocess.run(command, stderr=subprocess.PIPE, **kwargs)
        if done.returncode != 1 or NOT_STARTED.encode() not in done.stderr:
            break
    if stderr != subprocess.PIPE:
        done.stderr = None
    return done


def wine_on_terminal(command, cwd, columns, rows, **kwargs):
    """run_on_terminal for a program under wine, started again as wine_run
    starts one; wine's words stand on the screen there."""
    for _ in range(STARTS):
        status, screen, waited = run_on_terminal(command, cwd, columns, rows, **kwargs)
        if status != 1 or not any(NOT_STARTED in line for line in screen.lines()):
            break
    return status, screen, waited

class Run:
    def __init__(self, status, output, stripped):
        self.status = status
        self.output = output
        self.stripped = stripped

    def key(self):
        return (self.status, self.output, self.stripped)

    def __repr__(self):
        shown = None if self.stripped is None else self.stripped[:80]
        return f"Run(status={self.status}, output={self.output[:80]!r}, stripped={shown!r})"


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Scratch:
    """A pair of fresh directories: one on wine's drive C:, one on Linux."""

    counter = 0

    def __init__(self, files=None, dirs=(), old_output=False):
        Scratch.counter += 1
        self.windows = os.path.join(PREFIX, "drive_c", "e2e", str(Scratch.counter))
        self.linux = tempfile.mkdtemp(prefix="tdx.")
        for top in (self.windows, self.linux):
            os.makedirs(top, exist_ok=True)
            for d in dirs:
                os.makedirs(os.path.join(top, d), exist_ok=True)
            for name, data in (files or {}).items():
                with open(os.path.join(top, name), "wb") as f:
                    f.write(data)
            if old_output:
                with open(os.path.join(top, "stripped.cfg"), "wb") as f:
                    f.write(OLD_OUTPUT)

    def close(self):
        shutil.rmtree(self.windows, ignore_errors=True)
        shutil.rmtree(self.linux, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def run(command, directory, stdin, env=None):
    done = wine_run(command, cwd=directory, input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, timeout=TIMEOUT, env=env)
    return Run(done.returncode, done.stdout, read_or_none(os.path.join(directory, "stripped.cfg")))


def run_windows(scratch, args, stdin=None):
    return run([WINE, EXE] + args, scratch.windows, stdin)


def run_linux(scratch, args, stdin=None, env=None):
    return run([LINUX] + args, scratch.linux, stdin, env)


def wine_short_name(directory, long_name):
    """The 8.3 name Windows gives `long_name`, as `dir /x` shows it."""
    done = wine_run([WINE, "cmd.exe", "/c", "dir", "/x"],
                    cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    timeout=TIMEOUT)
    for line in done.stdout.decode("latin-1").splitlines():
        if line.endswith(" " + long_name):
            return line[: -len(long_name) - 1].split()[-1]
    return ""


class SameAsLinux(unittest.TestCase):
    """Both builds on the same files give the same results."""

    def check_same(self, args, files=None, dirs=(), old_output=False, stdin=None):
        with Scratch(files, dirs, old_output) as scratch:
            windows = run_windows(scratch, args, stdin)
            linux = run_linux(scratch, args, stdin)
            self.assertEqual(windows.key(), linux.key(), f"{args}: {windows} vs {linux}")
            return windows

    def test_bundled_sample(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for old_output in (False, True):
            with self.subTest(old_output=old_output):
                got = self.check_same(["lynx386.cfg"], {"lynx386.cfg": sample}, old_output=old_output)
                self.assertEqual(got.status, 0)
                self.assertTrue(got.stripped)

    def test_random_dos_text_files(self):
        rng = random.Random(14)
        texts = [random_dos_text(rng) for _ in range(300)]

        def one(text):
            with Scratch({"src.cfg": text}) as scratch:
                return run_windows(scratch, ["src.cfg"]), run_linux(scratch, ["src.cfg"])

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(one, texts))
        differing = [i for i, (w, l) in enumerate(results) if w.key() != l.key()]
        self.assertEqual(differing, [], "texts whose results differ: "
                         + "; ".join(f"{i}: {results[i][0]} vs {results[i][1]}"
                                     for i in differing[:3]))
        self.assertGreater(sum(1 for w, _ in results if w.stripped), 250)

    def test_names_without_case(self):
        files = {"lynx386.cfg": b"# c\r\nKEEP:1\r\n"}
        for typed in ["lynx386.cfg", "LYNX386.CFG", "Lynx386.Cfg", ".\\LYNX386.CFG",
                      "sub\\..\\lynx386.cfg", "lynx386.cfgxyz", "sub/../LYNX386.cfg"]:
            with self.subTest(typed=typed):
                got = self.check_same([typed], files, dirs=["sub"])
                self.assertEqual(got.stripped, b"KEEP:1\r\n")

    def test_failures_give_the_same_status(self):
        cases = [
            (["missing.cfg"], 53),       # no such source
            (["nodir\\x.cfg"], 76),      # no such directory
            (["sub"], None),             # a directory as the source
            (["Q:\\X.CFG"], None),       # a drive Windows does not have
            (["Q:X.CFG"], None),
            (["a*.cfg"], None),
            (["stripped.cfg"], 55),      # the source as the output, any spelling
            (["STRIPPED.CFG"], 55),
            ([".\\Stripped.Cfg"], 55),
            (["sub\\..\\stripped.cfg"], 55),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                got = self.check_same(args, dirs=["sub"], old_output=True)
                if status is not None:
                    self.assertEqual(got.status, status)
                self.assertEqual(got.stripped, OLD_OUTPUT if got.status != 0 else got.stripped)

    def test_a_link_to_the_output_is_the_output(self):
        with Scratch(old_output=True) as scratch:
            for top in (scratch.windows, scratch.linux):
                os.link(os.path.join(top, "stripped.cfg"), os.path.join(top, "alias.cfg"))
            windows = run_windows(scratch, ["alias.cfg"])
            linux = run_linux(scratch, ["alias.cfg"])
            self.assertEqual(windows.key(), linux.key())
            self.assertEqual(windows.status, 55)
            self.assertEqual(windows.stripped, OLD_OUTPUT)

    def test_named_devices_as_the_source(self):
        for source in ["KYBD:", "kybd:", "SCRN:", "CONS:", "LPT1:", "PIPE:", "COM3:", "NUL",
                       "sub\\nul.cfg"]:
            for old_output in (True, False):
                with self.subTest(source=source, old_output=old_output):
                    self.check_same([source], dirs=["sub"], old_output=old_output)

    def test_a_device_name_in_a_missing_directory(self):
        # DOS looks at the path before the device names: "path not found".
        # (The Linux build opens the device here.)
        with Scratch(old_output=True) as scratch:
            got = run_windows(scratch, ["nodir\\nul"])
            self.assertEqual((got.status, got.stripped), (76, OLD_OUTPUT))

    def test_console_from_a_pipe(self):
        data = b"# comment\r\nkeep\x1athis\r\nx\r\nlast line\r\n"
        got = self.check_same(["CON"], stdin=data)
        self.assertEqual(got.status, 0)
        self.assertEqual(got.stripped, b"keep\x1athis\r\nlast line\r\n")

    def test_usage_screen_redirected(self):
        for args in ([], ["  "], ["", " "]):
            with self.subTest(args=args):
                got = self.check_same(args)
                self.assertEqual(got.status, 0)
                self.assertEqual(got.output, EXPECTED_USAGE)
                self.assertEqual(len(got.output), 242)
                self.assertIsNone(got.stripped)


class ErrorLine(unittest.TestCase):
    """The one line on standard error of a run that ends with an error
    nothing showed: CR LF ended on Windows, and standard output and
    stripped.cfg as the Linux build leaves them."""

    def test_one_line_and_nothing_else_changed(self):
        line_feeds = b"# a comment of a Linux lynx.cfg\nSETTING:value\n" * 900
        no_options = ("; the tool takes no options: run it with no argument for its usage; "
                      "standard input is CON")
        dos_name = ("; a DOS name has up to 8 characters, then a dot and up to 3, no other dot "
                    "and none first; strip it through standard input: "
                    "unix2dos < FILE | tandifex CON")
        cases = [
            (["lynx.cfg"], None, 0, ""),
            ([], None, 0, ""),
            (["nosuch.cfg"], None, 53, "tandifex: nosuch.cfg: File not found (run-time error 53)"),
            (["Lynx", "Old.cfg"], None, 53,
             "tandifex: 'Lynx Old.cfg': File not found (run-time error 53)"),
            (["--help"], None, 53, "tandifex: --help: File not found (run-time error 53)"
             + no_options),
            (["a\x1b[31mb"], None, 64,
             "tandifex: 'a'$'\\033''[31mb': Bad file name (run-time error 64)"),
            ([".lynxrc"], None, 64, "tandifex: .lynxrc: Bad file name (run-time error 64)"
             + dos_name),
            (["CON"], line_feeds, 5,
             "tandifex: CON: Illegal function call (run-time error 5); the file's lines seem to "
             "end with LF alone; convert it with unix2dos first"),
            (["KYBD:"], None, 5, "tandifex: KYBD:: Illegal function call (run-time error 5)"),
            (["STRIPPED.CFG"], None, 55,
             "tandifex: stripped.cfg: File already open (run-time error 55); the source is "
             "stripped.cfg itself, under another spelling or through a link; strip a copy of it "
             "under another name"),
        ]
        for args, stdin, status, line in cases:
            with self.subTest(args=args):
                files = {"lynx.cfg": b"# c\r\nKEEP:1\r\n"}
                with Scratch(files, old_output=True) as scratch:
                    done = wine_run([WINE, EXE] + args, cwd=scratch.windows, input=stdin,
                                    stdin=None if stdin is not None else subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=TIMEOUT)
                    linux = run_linux(scratch, args, stdin)
                    self.assertEqual(done.returncode, status)
                    self.assertEqual(done.stderr, (line + "\r\n").encode() if line else b"")
                    self.assertEqual(done.stdout, linux.output)
                    self.assertEqual(read_or_none(os.path.join(scratch.windows, "stripped.cfg")),
                                     linux.stripped)


class WindowsOnly(unittest.TestCase):
    """What only Windows has: short names, real drives, other processes."""

    def test_short_names_reach_long_names(self):
        text = b"# c\r\nLONG:1\r\n"
        with Scratch({"long file name.cfg": text}) as scratch:
            short = wine_short_name(scratch.windows, "long file name.cfg")
            self.assertRegex(short, r"^[A-Z0-9_~]{1,8}\.CFG$")
            for typed in (short, short.lower()):
                with self.subTest(typed=typed):
                    got = run_windows(scratch, [typed])
                    self.assertEqual((got.status, got.stripped), (0, b"LONG:1\r\n"))

    def test_a_name_beyond_ascii(self):
        # The name goes to Windows in the OEM code page, which finds the file
        # without case there too: É is é.
        with Scratch({"café.cfg": b"# c\r\nK=1\r\n"}) as scratch:
            self.assertEqual(run_windows(scratch, ["café.cfg"]).key(),
                             run_linux(scratch, ["café.cfg"]).key())
            os.unlink(os.path.join(scratch.windows, "stripped.cfg"))
            got = run_windows(scratch, ["CAFÉ.CFG"])
            self.assertEqual((got.status, got.stripped), (0, b"K=1\r\n"))

    def test_a_drive_with_nothing_behind_it(self):
        # A drive letter whose folder has gone: Windows lists no root there.
        link = os.path.join(PREFIX, "dosdevices", "r:")
        os.symlink("/nonexistent/tdx-drive", link)
        try:
            for typed in ("R:\\LYNX386.CFG", "R:LYNX386.CFG"):
                with self.subTest(typed=typed), Scratch(old_output=True) as scratch:
                    got = run_windows(scratch, [typed])
                    self.assertEqual(got.key(), run_linux(scratch, [typed]).key())
                    self.assertIn(got.status, (68, 76))
        finally:
            os.unlink(link)

    def test_names_on_another_drive(self):
        # Z: is wine's view of the Linux root: a file there by its drive,
        # from a current directory on C:.
        other = tempfile.mkdtemp(prefix="tdz", dir="/tmp")
        try:
            with open(os.path.join(other, "lynx386.cfg"), "wb") as f:
                f.write(b"KEEP:2\r\n")
            directory = wine_short_name("/tmp", os.path.basename(other)) or os.path.basename(other)
            with Scratch() as scratch:
                for typed in (f"Z:\\TMP\\{directory}\\LYNX386.CFG", f"z:/tmp/{directory}/lynx386.cfg"):
                    with self.subTest(typed=typed):
                        got = run_windows(scratch, [typed])
                        self.assertEqual((got.status, got.stripped), (0, b"KEEP:2\r\n"))
        finally:
            shutil.rmtree(other, ignore_errors=True)

    def test_a_disk_that_fills(self):
        disk = os.path.join(PREFIX, "drive_c", "disk")
        os.makedirs(disk, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k,mode=0777", "tmpfs", disk],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            self.skipTest("no tmpfs can be mounted here")
        try:
            lines = b"".join((f"SETTING_{i}:".ljust(98, "v") + "\r\n").encode() for i in range(83))
            source = b"# settings\r\n" + lines + b"# end\r\n#\r\n"
            with open(os.path.join(PREFIX, "drive_c", "src.cfg"), "wb") as f:
                f.write(source)
            done = wine_run([WINE, EXE, "..\\src.cfg"], cwd=disk, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=TIMEOUT)
            # The last write-out meets the full disk: reported, and the first
            # 16 whole blocks kept.
            self.assertEqual(done.returncode, 61)
            self.assertTrue(done.stdout.startswith(b"\r\nDisk full in line 3000"), done.stdout)
            self.assertEqual(read_or_none(os.path.join(disk, "stripped.cfg")), lines[:8192])

            # On the console, the report is followed by the key prompt, which
            # throws away the key typed ahead and waits for the next.
            os.unlink(os.path.join(disk, "stripped.cfg"))
            status, screen, waited = wine_on_terminal([WINE, EXE, "..\\src.cfg"], disk, 80, 25,
                                                      key_after="return to system")
            shown = screen.lines()
            self.assertEqual(status, 61)
            self.assertTrue(waited, "the key prompt did not wait for a key")
            self.assertIn("Hit any key to return to system", shown)
            self.assertTrue(any(line.startswith("Disk full in line 3000") for line in shown), shown)
        finally:
            subprocess.run(["umount", disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_usage_screen_on_the_console(self):
        expected = [line.decode() for line in EXPECTED_USAGE.split(b"\r\n")[:-1]]
        for columns, rows, width in ((80, 25, 80), (60, 20, 40)):
            with self.subTest(columns=columns, rows=rows), Scratch() as scratch:
                status, screen, _ = wine_on_terminal([WINE, EXE], scratch.windows, columns, rows)
                self.assertEqual(status, 0)
                shown = screen.lines()
                # The rows from the first of the screen, each cut at the
                # width that the window makes.
                wrapped = []
                for line in expected:
                    wrapped += [line[i:i + width] for i in range(0, max(len(line), 1), width)]
                first = shown.index(wrapped[0].rstrip())
                self.assertEqual(shown[first:first + len(wrapped)],
                                 [line.rstrip() for line in wrapped])
                # Hidden while the text went up, shown again at the end.
                self.assertTrue(screen.cursor_was_hidden)
                self.assertTrue(screen.cursor_shown)

    def test_two_runs_at_once(self):
        data = b"# c\r\nfirst:1\r\n"
        with Scratch({"lynx386.cfg": b"second:1\r\n"}) as scratch:
            stripped = os.path.join(scratch.windows, "stripped.cfg")
            for _ in range(STARTS):
                first = subprocess.Popen([WINE, EXE, "CON"], cwd=scratch.windows,
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
                deadline = time.time() + 30
                while (not os.path.exists(stripped) and first.poll() is None
                       and time.time() < deadline):
                    time.sleep(0.05)
                # A start wine could not set up, as wine_run makes again.
                if first.poll() != 1 or NOT_STARTED.encode() not in first.stderr.read():
                    break
            try:
                self.assertTrue(os.path.exists(stripped), "the first run never opened stripped.cfg")
                # The first run holds stripped.cfg for Output, alone.
                second = run_windows(scratch, ["lynx386.cfg"])
                self.assertEqual(second.status, 70)
                self.assertEqual(second.output, b"")
                first.stdin.write(data)
                first.stdin.close()
                self.assertEqual(first.wait(timeout=TIMEOUT), 0)
            finally:
                if first.poll() is None:
                    first.kill()
            self.assertEqual(read_or_none(stripped), b"first:1\r\n")


class UnitTestsOnAConsole(unittest.TestCase):
    """The unit tests that need a console of their own, which wine gives only
    to a program started on a terminal: they skip in the plain run."""

    def test_console_buffer_tests_run_and_pass(self):
        if not UNIT_TESTS:
            self.skipTest("TANDIFEX_UNIT_TESTS not given")
        with Scratch() as scratch:
            status, screen, _ = wine_on_terminal(
                [WINE, UNIT_TESTS, "--gtest_filter=ConsoleBufferTest.*",
                 "--gtest_output=json:results.json"], scratch.windows, 80, 25)
            with open(os.path.join(scratch.windows, "results.json")) as f:
                results = json.load(f)
        cases = [case for suite in results["testsuites"] for case in suite["testsuite"]]
        self.assertEqual(status, 0, "\n".join(screen.lines()))
        self.assertGreaterEqual(len(cases), 2)
        for case in cases:
            self.assertEqual(case["result"], "COMPLETED", case["name"])
            self.assertNotIn("failures", case, case["name"])


class PseudoTerminalCom1(unittest.TestCase):
    """A pseudo-terminal behind wine's COM1, as behind the Linux build's:
    bytes there before the run, and bytes that arrive while it waits."""

    def setUp(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.slave_path = os.ttyname(self.slave)
        self.link = os.path.join(PREFIX, "dosdevices", "com1")
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(self.slave_path, self.link)

    def tearDown(self):
        os.unlink(self.link)
        os.symlink("/dev/ttyS0", self.link)
        os.close(self.slave)
        os.close(self.master)

    def arrive(self, data):
        # Only these bytes wait at the port: nothing an earlier run left.
        termios.tcflush(self.slave, termios.TCIFLUSH)
        os.write(self.master, data)
        deadline = time.time() + 5
        while time.time() < deadline:
            if self.unread() >= len(data):
                return
            time.sleep(0.01)
        self.fail("the bytes never reached the port")

    def test_received_bytes_stripped_and_settings_applied(self):
        cases = [
            ("COM1:", b"# comment\r\nkeep=1\r\n\x1aab\r\n", termios.B300, 0),
            ("COM1:1200,O,7,2,RS,CS10,DS20,CD30,OP40,RB4,TB8,LF,PE,ASC",
             b"abc\r\ndef\x1aghi\r\n", termios.B1200, termios.PARODD | termios.CSTOPB),
        ]
        for source, data, speed, flags in cases:
            with self.subTest(source=source), Scratch() as scratch:
                self.arrive(data)
                got = run_windows(scratch, [source])
                line = termios.tcgetattr(self.slave)
                tty.setraw(self.slave)
                self.arrive(data)
                env = dict(os.environ, TANDIFEX_COM1=self.slave_path)
                linux = run_linux(scratch, [source], env=env)
                self.assertEqual(got.key(), linux.key())
                self.assertEqual(got.status, 0)
                self.assertEqual(line[4], speed)
                self.assertEqual(line[2] & (termios.PARODD | termios.CSTOPB), flags)

    def unread(self):
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def waits_for_more(self, tool):
        """Whether the tool has taken every byte the port holds and sleeps in
        its wait for more (under wine, a poll on the port's descriptor, the
        only poll such a run makes); or has ended."""
        if tool.poll() is not None:
            return True
        if self.unread() != 0:
            return False
        try:
            with open(f"/proc/{tool.pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{tool.pid}/wchan") as f:
                sleeps_in = f.read()
        except FileNotFoundError:
            return True
        return state == "S" and sleeps_in == "do_sys_poll"

    def wait_until_it_waits(self, tool):
        guard = time.time() + TIMEOUT
        while not self.waits_for_more(tool):
            self.assertLess(time.time(), guard, "the tool never came to wait")
            time.sleep(0.001)

    def send_while_it_waits(self, tool, piece):
        """Sends `piece` to a tool that waits for more, so that it finds the
        whole piece when it next looks: it is stopped until the piece has
        reached the port."""
        os.kill(tool.pid, signal.SIGSTOP)
        try:
            guard = time.time() + TIMEOUT
            while True:
                with open(f"/proc/{tool.pid}/stat") as f:
                    # Stopped; or ended, which the run's result will show.
                    if f.read().rsplit(")", 1)[1].split()[0] in ("T", "Z"):
                        break
                self.assertLess(time.time(), guard, "the tool never stopped")
                time.sleep(0.001)
            os.write(self.master, piece)
            while self.unread() < len(piece):
                self.assertLess(time.time(), guard, "the bytes never reached the port")
                time.sleep(0.001)
        finally:
            os.kill(tool.pid, signal.SIGCONT)

    def start_windows(self, scratch, source):
        """tandifex.exe on the port, to be fed while it runs, started again
        as wine_run starts one; it has come to wait when this returns."""
        for _ in range(STARTS):
            tool = subprocess.Popen([WINE, EXE, source], cwd=scratch.windows,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            self.wait_until_it_waits(tool)
            if tool.poll() != 1:
                return tool
            _, errors = tool.communicate()
            if NOT_STARTED.encode() not in errors:
                return tool
        return tool

    def test_a_transfer_that_arrives_in_pieces(self):
        # A real sender is far slower than the tool: each piece after the
        # first goes out only once the tool has taken every byte before it
        # and waits for more. ASC waits for its first piece, and takes a
        # pause between lines, or after a CR, as no end; BIN ends the data
        # at the first pause between lines, so there every piece but the
        # last ends inside a line, and the first is there before the tool.
        ascii_pieces = [
            b"# lynx.cfg\r\nSTART", b"FILE:http://lynx.invalid/", b"start.html\r",
            b"\n#\r\n# a comment\r\n", b"ab\r\nCHARACTER_SET:iso-8859-1\r\n",
            b"VIEWER:image/gif:xv %s&:XWINDOWS\r\n", b"\x1a" b"after\r\n",
        ]
        binary_pieces = [
            b"# lynx.cfg\r\nSTART", b"FILE:http://lynx.invalid/",
            b"start.html\r\n#\r\n# a com", b"ment\r\nab\r\nCHAR",
            b"ACTER_SET:iso-8859-1\r\nVIEWER:image/gif:xv %s&:XWINDOWS\r\n",
        ]
        cases = [
            ("COM1:9600,N,8,1,ASC", ascii_pieces, True),
            # A receive buffer smaller than a piece, so that waits fill a
            # ring that wraps.
            ("COM1:9600,N,8,1,RB5,ASC", ascii_pieces, True),
            ("COM1:9600,N,8,1", binary_pieces, False),
        ]
        for source, pieces, pause in cases:
            with self.subTest(source=source), Scratch() as scratch:
                # What the Linux build makes of the same bytes all there.
                self.arrive(b"".join(pieces))
                env = dict(os.environ, TANDIFEX_COM1=self.slave_path)
                linux = run_linux(scratch, [source], env=env)
                self.assertEqual(linux.status, 0)
                self.assertIn(b"STARTFILE:http://lynx.invalid/start.html\r\n", linux.stripped)

                termios.tcflush(self.slave, termios.TCIFLUSH)
                later = pieces
                if not pause:
                    self.arrive(pieces[0])
                    later = pieces[1:]
                with self.start_windows(scratch, source) as tool:
                    try:
                        for number, piece in enumerate(later, 1):
                            self.assertIsNone(tool.poll(), "the tool ended before the data did")
                            self.send_while_it_waits(tool, piece)
                            if number < len(later):
                                self.wait_until_it_waits(tool)
                        # After the last piece the run ends by itself.
                        output, _ = tool.communicate(timeout=TIMEOUT)
                    finally:
                        if tool.poll() is None:
                            tool.kill()
                got = Run(tool.returncode, output,
                          read_or_none(os.path.join(scratch.windows, "stripped.cfg")))
                self.assertEqual(got.key(), linux.key())

    def test_a_wait_on_the_port_ends_at_its_limit_or_when_stopped(self):
        # The unit test that waits on COM1 itself, with this idle line there.
        if not UNIT_TESTS:
            self.skipTest("TANDIFEX_UNIT_TESTS not given")
        with Scratch() as scratch:
            termios.tcflush(self.slave, termios.TCIFLUSH)
            done = wine_run([WINE, UNIT_TESTS, "--gtest_filter=WindowsSerialWaitTest.*",
                             "--gtest_output=json:results.json"],
                            cwd=scratch.windows, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=TIMEOUT,
                            env=dict(os.environ, TANDIFEX_IDLE_COM1="1"))
            with open(os.path.join(scratch.windows, "results.json")) as f:
                results = json.load(f)
        cases = [case for suite in results["testsuites"] for case in suite["testsuite"]]
        self.assertEqual(done.returncode, 0, done.stdout.decode("latin-1"))
        self.assertGreaterEqual(len(cases), 1)
        for case in cases:
            self.assertEqual(case["result"], "COMPLETED", case["name"])
            self.assertNotIn("failures", case, case["name"])

    def test_a_port_that_is_no_serial_line(self):
        # A plain file behind COM1 opens, but has no line to program.
        with Scratch(old_output=True) as scratch:
            os.unlink(self.link)
            os.symlink(os.path.join(scratch.windows, "stripped.cfg"), self.link)
            got = run_windows(scratch, ["COM1:"])
            env = dict(os.environ, TANDIFEX_COM1=os.path.join(scratch.linux, "stripped.cfg"))
            linux = run_linux(scratch, ["COM1:"], env=env)
            self.assertEqual(got.key(), linux.key())
            self.assertEqual(got.status, 68)
            self.assertEqual(got.stripped, OLD_OUTPUT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
