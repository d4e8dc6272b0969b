#!/usr/bin/env python3
"""TANDIFEX.COM end to end in DOSBox, beside the Linux build.

Every case gets a folder of its own, laid out alike in DOSBox's drive C: (a
scratch folder mounted there) and in a scratch folder on Linux, so that names
inside the folder and `..` within it mean the same on both. The Linux build
runs each case at once; the DOS cases run many to a DOSBox session, from one
batch file that writes each case's ERRORLEVEL (exactly, by EL.BAT) and
standard output to files of their own. Then the exit status, standard output
and STRIPPED.CFG are compared byte for byte. Where the two hosts cannot be
lined up (drive letters, DOS versions, a full floppy) the expected result is
the one the program's rules give, written out here.

A case that could wait for a key would run in its own session, under a time
limit, so that a stuck case loses no other; every session has one anyway.

Environment: TANDIFEX_COM (the DOS build), TANDIFEX_LINUX (the Linux build),
TANDIFEX_DOS_HELPERS (the folder of CRIT24.COM and HOLDMEM.COM, the tests'
own DOS helpers: crit24.S, holdmem.S, and of SHORTSTK.COM, the tool linked
with half its stack),
DOSBOX (default dosbox), MKFS_FAT and MCOPY (dosfstools, mtools).
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from e2e_texts import EXPECTED_USAGE, random_dos_text  # noqa: E402
from startup_8086 import startup_failures  # noqa: E402

COM = os.environ["TANDIFEX_COM"]
HELPERS = os.environ["TANDIFEX_DOS_HELPERS"]
CRIT24 = os.path.join(HELPERS, "CRIT24.COM")
HOLDMEM = os.path.join(HELPERS, "HOLDMEM.COM")
SHORT_STACK = os.path.join(HELPERS, "SHORTSTK.COM")
LINUX = os.environ["TANDIFEX_LINUX"]
DOSBOX = os.environ.get("DOSBOX", "dosbox")
MKFS_FAT = os.environ.get("MKFS_FAT", "mkfs.fat")
MCOPY = os.environ.get("MCOPY", "mcopy")
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "examples", "lynx386.cfg")
SESSION_SECONDS = 240
OLD_OUTPUT = b"an older stripped.cfg, longer than what replaces it\r\n" * 40
MAX_LINE = 32766

# The failure report of a full disk met by end_program. The segment is where
# DOS loaded the code, which changes with the machine: it is compared masked.
DISK_FULL_REPORT = re.compile(
    rb"\r\nDisk full in line 3000 of module TANDIFEX at address [0-9A-F]{4}:0033\r\n")


class Case:
    """One run of the tool: the files of its folder, where it runs, what is typed."""

    def __init__(self, name, tail, files=None, dirs=(), run_in="", expect=None, compare=True):
        self.name = name            # DOS folder name, 8 characters at most
        self.tail = tail            # what follows TANDIFEX on the command line
        self.files = files or {}    # relative path (with "/") -> bytes
        self.dirs = dirs
        self.run_in = run_in        # a subfolder of the case's folder, "" for itself
        self.expect = expect        # (status, output, stripped) where Linux cannot say
        self.compare = compare      # against the Linux build
        self.linux = None
        self.dos = None

    def lay_out(self, top):
        root = os.path.join(top, self.name)
        os.makedirs(root, exist_ok=True)
        for d in self.dirs:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        for path, data in self.files.items():
            with open(os.path.join(root, path), "wb") as f:
                f.write(data)
        return os.path.join(root, self.run_in)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def find_stripped(directory):
    """STRIPPED.CFG in any spelling: DOSBox makes it in capitals."""
    for entry in os.listdir(directory):
        if entry.lower() == "stripped.cfg":
            return read_or_none(os.path.join(directory, entry))
    return None


def run_linux(case, top):
    directory = case.lay_out(top)
    # The Linux build takes its tail rebuilt from the arguments; DOS takes
    # what was typed. The cases type no doubled blanks, so the two agree.
    args = case.tail.split(" ") if case.tail else []
    done = subprocess.run([LINUX] + args, cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    case.linux = (done.returncode, done.stdout, find_stripped(directory))


def el_bat():
    """EL.BAT: ERRORLEVEL exactly, as IF ERRORLEVEL n means n or more."""
    lines = ["@ECHO OFF", "SET EL=0"]
    lines += [f"IF ERRORLEVEL {n} SET EL={n}" for n in range(1, 256)]
    return "\r\n".join(lines) + "\r\n"


def dosbox_session(top, commands, mounts=(), seconds=SESSION_SECONDS):
    """Runs `commands` (batch lines) in one headless DOSBox session with
    C: = `top` and the floppy images of `mounts` (letter, image)."""
    with open(os.path.join(top, "EL.BAT"), "w", newline="") as f:
        f.write(el_bat())
    with open(os.path.join(top, "RUN.BAT"), "w", newline="") as f:
        f.write("@ECHO OFF\r\n" + "\r\n".join(commands) + "\r\n")
    shutil.copy(COM, os.path.join(top, "TANDIFEX.COM"))
    os.makedirs(os.path.join(top, "OUT"), exist_ok=True)
    conf = os.path.join(top, "..", "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n[cpu]\ncore=normal\ncycles=max\n"
                "[autoexec]\n"
                f"mount c \"{top}\"\n"
                + "".join(f"imgmount {letter} \"{image}\" -t floppy\n" for letter, image in mounts)
                + "c:\nCALL RUN.BAT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    started = time.monotonic()
    try:
        subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - started


def case_commands(case, index, program="\\TANDIFEX.COM"):
    """The batch lines of one case: run, then its ERRORLEVEL to OUT\\n.EL."""
    run_in = ("\\" + case.run_in.replace("/", "\\")) if case.run_in else ""
    command = f"{program} {case.tail}" if case.tail else program
    return [f"CD \\{case.name}{run_in}",
            f"{command}> \\OUT\\{index}.TXT",
            "CALL \\EL.BAT",
            f"ECHO %EL%> \\OUT\\{index}.EL"]


def collect_dos(case, index, top):
    status_text = read_or_none(os.path.join(top, "OUT", f"{index}.EL"))
    status = int(status_text.strip()) if status_text else None
    output = read_or_none(os.path.join(top, "OUT", f"{index}.TXT"))
    directory = os.path.join(top, case.name, case.run_in)
    case.dos = (status, output, find_stripped(directory))


def shown(result):
    if result is None:
        return "nothing"
    status, output, stripped = result
    short = None if stripped is None else (len(stripped), stripped[:40])
    return f"status {status}, output {output[:90] if output else output!r}, stripped {short}"


# ---- The cases ---------------------------------------------------------------

def text_cases():
    with open(SAMPLE, "rb") as f:
        sample = f.read()
    cfg = b"# a comment\r\nKEEP:1\r\n\r\nab\r\nKEEP:2\r\n"
    cases = [
        Case("SAMPLE", "lynx386.cfg", {"lynx386.cfg": sample}),
        Case("SAMPOLD", "LYNX386.CFG", {"lynx386.cfg": sample, "STRIPPED.CFG": OLD_OUTPUT}),
        Case("USAGE", "", expect=(0, EXPECTED_USAGE, None)),
        Case("MISSING", "missing.cfg", expect=(53, b"", None)),
        Case("NODIR", "nodir\\x.cfg", expect=(76, b"", None)),
        Case("BADNAME", "a+b.cfg"),
        Case("BADNAME2", "a[b.cfg"),
        Case("DIRSRC", "sub", dirs=["sub"]),
        # Drives: Q: is on neither host; the full name's 128-byte bound.
        Case("DRIVEQ", "Q:x.cfg"),
        Case("DRIVEQR", "Q:\\x.cfg"),
        Case("TOOLONG", "SUB\\" * 30 + "X.CFG", dirs=["SUB"]),
        # Devices: DOSBox's default serial ports are its dummy ones, with
        # every modem line down, so the default CS wait (1 s) times out
        # (tests/dos has the ports on a nullmodem socket); the screen and a
        # printer are not sources.
        Case("COM1", "COM1:", expect=(24, b"", None), compare=False),
        Case("COM2", "COM2:9600,N,8,1", expect=(24, b"", None), compare=False),
        Case("SCRN", "SCRN:"),
        Case("LPT1", "LPT1:"),
        Case("SAMEFILE", "stripped.cfg", {"STRIPPED.CFG": cfg}),
        Case("SAMEFIL2", ".\\STRIPPED.CFG", {"STRIPPED.CFG": cfg}),
    ]
    # Names in lower case, through directories and with "..".
    for i, typed in enumerate(["lynx.cfg", "Lynx.Cfg", "sub\\..\\lynx.cfg", "sub\\deep\\in.cfg",
                               ".\\sub\\DEEP\\IN.CFG", "lynx.cfgxyz", "lynxlong.cfg"]):
        cases.append(Case(f"NAME{i}", typed,
                          {"LYNX.CFG": cfg, "SUB/DEEP/IN.CFG": b"IN:DEEP\r\n"},
                          dirs=["SUB/DEEP"]))
    for i, typed in enumerate(["..\\lynx.cfg", "..\\..\\LYNX.CFG", "deep\\..\\..\\lynx.cfg",
                               "..\\sub\\deep\\in.cfg"]):
        cases.append(Case(f"UP{i}", typed, {"LYNX.CFG": cfg, "SUB/DEEP/IN.CFG": b"IN:DEEP\r\n"},
                          dirs=["SUB/DEEP"], run_in="SUB"))
    # The longest line, two of them, and one byte more (5).
    longest = b"L" * MAX_LINE
    cases += [
        Case("LONG1", "long.cfg", {"LONG.CFG": b"KEEP:1\r\n" + longest + b"\r\nKEEP:2\r\n"}),
        Case("LONG2", "long.cfg", {"LONG.CFG": longest + b"\r\n" + longest[:-1] + b"M\r\n"}),
        Case("LONG3", "long.cfg", {"LONG.CFG": b"KEEP:1\r\n" + longest + b"X\r\nKEEP:2\r\n"}),
        Case("LONG4", "long.cfg", {"LONG.CFG": b"#" + longest + b"\r\nKEEP:1\r\n"}),
    ]
    rng = random.Random(19)
    for i in range(300):
        cases.append(Case(f"R{i}", "src.cfg", {"SRC.CFG": random_dos_text(rng)}))
    return cases


def nul_cases():
    """NUL as the source, by its name alone and with an extension."""
    return [Case("NULSRC", "NUL"), Case("NULEXT", "nul.cfg")]


def version_cases():
    """The DOS version steps of the start-up, by DOSBox's VER SET."""
    cfg = {"IN.CFG": b"KEEP:1\r\n"}
    return [
        ("2 0", Case("VER20", "in.cfg", cfg,
                     expect=(255, b"\r\nRequires DOS 2.10 or later\r\n", None), compare=False)),
        ("1 0", Case("VER10", "in.cfg", cfg, expect=(0, b"", None), compare=False)),
        ("2 10", Case("VER210", "in.cfg", cfg, expect=(0, b"", b"KEEP:1\r\n"), compare=False)),
        ("3 0", Case("VER30", "missing.cfg", cfg, expect=(53, b"", None), compare=False)),
    ]


# ---- The sessions ------------------------------------------------------------

class Failures:
    def __init__(self):
        self.lines = []

    def check(self, ok, message):
        if not ok:
            self.lines.append(message)


def run_text_cases(work, failures):
    dos_top = os.path.join(work, "dos", "c")
    linux_top = os.path.join(work, "linux")
    os.makedirs(dos_top)
    os.makedirs(linux_top)
    cases = text_cases()
    for case in cases:
        case.lay_out(dos_top)
        if case.compare:
            run_linux(case, linux_top)
    commands = []
    for index, case in enumerate(cases):
        commands += case_commands(case, index)
    seconds = dosbox_session(dos_top, commands)
    failures.check(seconds is not None, f"the session stopped at its limit of {SESSION_SECONDS} s")
    for index, case in enumerate(cases):
        collect_dos(case, index, dos_top)
        wanted = case.expect if case.expect is not None else case.linux
        failures.check(case.dos == wanted, f"{case.name} ({case.tail!r}): DOS gave {shown(case.dos)}; "
                       f"wanted {shown(wanted)}")
        if case.expect is not None and case.linux is not None:
            failures.check(case.linux == case.expect,
                           f"{case.name}: Linux gave {shown(case.linux)}")
    by_name = {case.name: case for case in cases}
    # A few facts that hold whatever both builds do.
    failures.check(by_name["SAMEFILE"].dos[0] == 55, "the source as the output is not 55")
    failures.check(by_name["LONG1"].dos[0] == 0 and by_name["LONG1"].dos[2] is not None and
                   len(by_name["LONG1"].dos[2]) == 2 * 8 + MAX_LINE + 2,
                   "a 32,766-byte line did not go through")
    failures.check(by_name["LONG3"].dos[0] == 5, "a 32,767-byte line is not 5")
    failures.check(by_name["SAMPOLD"].dos[2] == by_name["SAMPLE"].dos[2],
                   "an older stripped.cfg was not cut")
    failures.check(sum(1 for c in cases if c.name.startswith("R") and c.dos[2]) > 250,
                   "too few random texts kept a line")
    print(f"{len(cases)} cases in one DOSBox session: {seconds or SESSION_SECONDS:.1f} s")


def run_nul_cases(work, failures):
    """Each in a session of its own: DOSBox's NUL answers every read with NUL
    bytes, without end, where DOS's answers none. A run that is stopped at
    the limit has opened both channels and waits on the reads (stripped.cfg
    is there, empty); one that ends must end as on Linux."""
    for case in nul_cases():
        dos_top = os.path.join(work, case.name, "c")
        linux_top = os.path.join(work, case.name, "linux")
        os.makedirs(dos_top)
        os.makedirs(linux_top)
        case.lay_out(dos_top)
        run_linux(case, linux_top)
        seconds = dosbox_session(dos_top, case_commands(case, 0), seconds=10)
        collect_dos(case, 0, dos_top)
        if seconds is None:
            failures.check(case.dos[2] == b"" and case.linux == (0, b"", b""),
                           f"{case.name}: stopped with {shown(case.dos)}; Linux {shown(case.linux)}")
            print(f"{case.name}: DOSBox's NUL reads without end; stopped at the limit")
        else:
            failures.check(case.dos == case.linux,
                           f"{case.name}: DOS gave {shown(case.dos)}; Linux {shown(case.linux)}")


def run_version_cases(work, failures):
    dos_top = os.path.join(work, "ver", "c")
    os.makedirs(dos_top)
    cases = version_cases()
    commands = []
    for index, (version, case) in enumerate(cases):
        case.lay_out(dos_top)
        commands.append(f"VER SET {version}")
        commands += case_commands(case, index)
    commands.append("VER SET 5 0")
    dosbox_session(dos_top, commands)
    for index, (version, case) in enumerate(cases):
        collect_dos(case, index, dos_top)
        failures.check(case.dos == case.expect,
                       f"under DOS {version}: DOS gave {shown(case.dos)}; "
                       f"wanted {shown(case.expect)}")


def make_floppy(path, fill_bytes):
    """A 160 KiB DOS floppy whose free space `fill_bytes` of FILLER.BIN has taken."""
    subprocess.run([MKFS_FAT, "-C", "-M", "0xFE", "-s", "1", "-r", "64", path, "160"],
                   check=True, stdout=subprocess.DEVNULL)
    filler = path + ".filler"
    with open(filler, "wb") as f:
        f.write(b"\xF6" * fill_bytes)
    subprocess.run([MCOPY, "-i", path, filler, "::FILLER.BIN"], check=True)
    os.remove(filler)


def floppy_file(image, name):
    done = subprocess.run([MCOPY, "-n", "-i", image, f"::{name}", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout if done.returncode == 0 else None


def full_floppy_run(work, name, free_clusters, source, redirection="> C:\\OUT\\0.TXT",
                    seconds=SESSION_SECONDS):
    """Runs the tool on drive A:, a floppy with `free_clusters` of 512 bytes
    left, on `source` from C:. Each floppy gets a session of its own: with
    two images mounted at once, DOSBox lost the writes to B:. Answers the
    status, standard output and A:STRIPPED.CFG, and whether the session
    ended before its time limit."""
    dos_top = os.path.join(work, name, "c")
    os.makedirs(dos_top)
    floppy = os.path.join(work, name, "a.img")
    # 160 KiB with 1-sector clusters: 313 clusters of data.
    make_floppy(floppy, (313 - free_clusters) * 512)
    case = Case(name, "", {"IN.CFG": source})
    case.lay_out(dos_top)
    commands = ["A:", f"C:\\TANDIFEX.COM C:\\{name}\\IN.CFG{redirection}",
                "CALL C:\\EL.BAT", "ECHO %EL%> C:\\OUT\\0.EL", "C:"]
    ended = dosbox_session(dos_top, commands, mounts=[("a", floppy)], seconds=seconds)
    status = read_or_none(os.path.join(dos_top, "OUT", "0.EL"))
    return (int(status.strip()) if status else None,
            read_or_none(os.path.join(dos_top, "OUT", "0.TXT")),
            floppy_file(floppy, "STRIPPED.CFG"), ended is not None)


def run_disk_full_cases(work, failures):
    """Both disk-full paths on nearly full floppies. (On a floppy with no
    cluster free, DOSBox answers a write in full and records bytes it never
    stored; see the README.)"""
    kept = b"".join(b"KEEP:%05d the kept line of a long source\r\n" % i for i in range(400))
    # Kept lines of one buffer and a bit, then comments, on one free
    # cluster: the first buffer fills the disk, the pass ends inside the
    # comments by the trapped end of data, and end_program's write-out of
    # the rest finds the disk full: the report, with the code's segment.
    ends_in_comments = kept[:660] + b"# a comment\r\n" * 5
    status, output, stripped, _ = full_floppy_run(work, "FULLA", 1, ends_in_comments)
    failures.check(status == 61 and output is not None and
                   DISK_FULL_REPORT.fullmatch(output) is not None,
                   f"full disk at end_program: status {status}, output {output!r}")
    failures.check(stripped == kept[:512],
                   f"full disk at end_program: STRIPPED.CFG holds "
                   f"{None if stripped is None else len(stripped)} bytes")
    print(f"disk full at the end: {output!r}")
    # Many kept lines on eight free clusters: a write-out of the pass finds
    # the disk full, which the trap takes: nothing shown, status 61, and the
    # bytes that fitted stay, no more than were free.
    status, output, stripped, _ = full_floppy_run(work, "FULLB", 8, kept)
    failures.check(status == 61 and output == b"",
                   f"full disk in the pass: status {status}, output {output!r}")
    failures.check(stripped is not None and 0 < len(stripped) <= 8 * 512 and
                   kept.startswith(stripped),
                   f"full disk in the pass: STRIPPED.CFG is not the bytes that fitted: "
                   f"{None if stripped is None else len(stripped)} bytes")
    print(f"disk full in the pass: {len(stripped or b'')} bytes fitted")
    # The report on the screen: with standard input from NUL there is no
    # key prompt and the run ends; with the console for both, the key prompt
    # waits (DOSBox cannot be given a key here), so that run has a session
    # of its own and is stopped at its limit.
    status, _, _, ended = full_floppy_run(work, "KEYNUL", 1, ends_in_comments, "< NUL")
    failures.check(ended and status == 61,
                   f"report with input from NUL: ended {ended}, status {status}")
    status, _, _, ended = full_floppy_run(work, "KEYWAIT", 1, ends_in_comments, "", seconds=10)
    failures.check(not ended and status is None,
                   f"report on the console: ended {ended}, status {status}: no key prompt")
    print("disk full at the end, on the console: the key prompt waits")


def run_critical_error_cases(work, failures):
    """The tool's own INT 24h handler, which DOSBox never calls: CRIT24 calls
    it on the next DOS call of a function, as DOS would. The run-time error
    is the one the table of DOS hardware errors gives, trapped: nothing is
    shown. Under DOS 3.0 and 2.10 the handler leaves DOS's frame itself, from
    DOS 3.1 on it answers Fail; either way the run goes on to its end."""
    dos_top = os.path.join(work, "crit", "c")
    os.makedirs(dos_top)
    shutil.copy(CRIT24, os.path.join(dos_top, "CRIT24.COM"))
    source = {"IN.CFG": b"# c\r\nKEEP:1\r\nKEEP:2\r\n"}
    # (version, CRIT24's arguments, the status, stripped.cfg after)
    table = [
        ("5 0", "3D 02", 71, None),        # drive not ready at the opening
        ("5 0", "3D 02 C", 24, None),      # not ready, on a character device
        ("5 0", "3D 01", 68, None),        # no such unit
        ("5 0", "3D 07", 72, None),        # media type not recognised
        ("5 0", "3D 0C", 57, None),        # general failure
        ("5 0", "40 00", 70, b""),         # write-protected at the write-out
        ("5 0", "40 0A", 25, b""),         # write fault
        ("5 0", "40 09 C", 27, b""),       # out of paper
        ("3 0", "3D 02", 71, None),        # DOS 3.0: the handler leaves DOS
        ("2 10", "40 00", 70, b""),        # DOS 2.10 likewise
        ("3 10", "3D 02", 71, None),       # DOS 3.1: Fail
    ]
    commands = []
    cases = []
    for index, (version, arguments, status, stripped) in enumerate(table):
        case = Case(f"CRIT{index}", "in.cfg", source, dirs=["AFT"],
                    expect=(status, b"", stripped), compare=False)
        case.lay_out(dos_top)
        cases.append((version, arguments, case))
        commands += [f"VER SET {version}", f"\\CRIT24 {arguments}"]
        commands += case_commands(case, index)
        # A run after it, in a folder of its own, strips as any does: DOS
        # was left in order.
        commands += [f"CD \\{case.name}\\AFT", f"\\TANDIFEX.COM ..\\in.cfg> \\OUT\\{index}.AFT"]
    commands.append("VER SET 5 0")
    dosbox_session(dos_top, commands)
    for index, (version, arguments, case) in enumerate(cases):
        collect_dos(case, index, dos_top)
        failures.check(case.dos == case.expect,
                       f"CRIT24 {arguments} under DOS {version}: DOS gave {shown(case.dos)}; "
                       f"wanted {shown(case.expect)}")
        after = find_stripped(os.path.join(dos_top, case.name, "AFT"))
        failures.check(after == b"KEEP:1\r\nKEEP:2\r\n",
                       f"the run after CRIT24 {arguments} under DOS {version} left {after!r}")


def run_short_memory_cases(work, failures):
    """Each in a session of its own, with HOLDMEM leaving DOS short: below
    what the code, the data, the least heap and the stack take, the
    start-up's "Out of memory"; with just the least, the longest line still
    reads and writes."""
    with open(COM, "rb") as f:
        program_bytes = len(f.read())
    # The paragraphs of the code (with the prefix), then the least data
    # segment the linker script lets the start-up run in, about 48 KiB.
    code = (program_bytes + 0x100 + 15) // 16
    longest = b"KEEP:1\r\n" + b"L" * MAX_LINE + b"\r\n"
    table = [
        (code + 0x0400, (255, b"\r\nOut of memory\r\n", None)),
        (code + 0x0C10, (0, b"", longest)),
    ]
    for index, (free, expected) in enumerate(table):
        dos_top = os.path.join(work, f"mem{index}", "c")
        os.makedirs(dos_top)
        shutil.copy(HOLDMEM, os.path.join(dos_top, "HOLDMEM.COM"))
        case = Case("MEM", "long.cfg", {"LONG.CFG": longest}, compare=False)
        case.lay_out(dos_top)
        dosbox_session(dos_top, [f"\\HOLDMEM {free:04X}"] + case_commands(case, 0), seconds=60)
        collect_dos(case, 0, dos_top)
        failures.check(case.dos == expected,
                       f"{free:04X}h paragraphs free: DOS gave {shown(case.dos)}; "
                       f"wanted {shown(expected)}")


def run_short_stack_case(work, failures):
    """SHORTSTK.COM keeps 4 KiB of stack, less than the entry needs once the
    start-up has used some: "Out of stack space" from the entry's first step,
    status 255, and no STRIPPED.CFG."""
    dos_top = os.path.join(work, "stack", "c")
    os.makedirs(dos_top)
    shutil.copy(SHORT_STACK, os.path.join(dos_top, "SHORTSTK.COM"))
    case = Case("STACK", "in.cfg", {"IN.CFG": b"KEEP:1\r\n"}, compare=False)
    case.lay_out(dos_top)
    dosbox_session(dos_top, case_commands(case, 0, program="\\SHORTSTK.COM"), seconds=60)
    collect_dos(case, 0, dos_top)
    status, output, stripped = case.dos
    report = re.compile(
        rb"\r\nOut of stack space in module TANDIFEX at address [0-9A-F]{4}:0000\r\n")
    failures.check(status == 255 and output is not None and report.fullmatch(output)
                   and stripped is None,
                   f"with 4 KiB of stack: DOS gave {shown(case.dos)}")


def run_suite(name, prefix, steps, failures=None):
    """Runs each step(work, failures) in one scratch folder, kept when
    TANDIFEX_KEEP_DOS_WORK is set, and reports as make wants it: 0 when every
    check held."""
    failures = failures or Failures()
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        for step in steps:
            step(work, failures)
    finally:
        if os.environ.get("TANDIFEX_KEEP_DOS_WORK"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    for line in failures.lines:
        print("FAIL:", line)
    if failures.lines:
        print(f"{name}: {len(failures.lines)} failed")
        return 1
    print(f"{name}: all passed")
    return 0


def main():
    failures = Failures()
    with open(COM, "rb") as f:
        for line in startup_failures(f.read()):
            failures.check(False, line)
    return run_suite("test-dos", "tdx-dos.", [
        run_text_cases, run_nul_cases, run_version_cases, run_disk_full_cases,
        run_critical_error_cases, run_short_memory_cases, run_short_stack_case], failures)

if __name__ == "__main__":
    sys.exit(main())
