#!/usr/bin/env python3
"""Speed and memory of tandifex against the practical limit (bench/limit.c, the
fastest plain C program we could write with the same rules: a vector scan,
128 KiB reads and writes, each kept byte copied once), the in-order floor
(bench/floor.c: limit's rules under tandifex's model of DOS, 512-byte reads
and writes through one buffer each), the grep pipeline a user would reach
for, and `cat`; each ratio against its target.

Makes its inputs in a scratch folder (removed at the end), checks that the
limit's and the pipeline's outputs are byte for byte tandifex's stripped.cfg,
then times every command in turn, alternating them, and reports medians of
wall time and peak resident memory, with the outputs written once to a tmpfs
and once to the disk. Then the whole-process time on one lynx.cfg of real
size, and CON read from a pipe.

The table goes to standard output and, for the default size, to
bench/RESULTS.md (and README.md's "## Benchmarks"); for any other size to
BENCH_RESULTS, by default RESULTS-<size>MiB.md in the bench build folder.

Environment:
  BENCH_SIZE_MB     size of each input in MiB (default 512)
  BENCH_RUNS        timed runs per command after one warm-up (default 9)
  BENCH_SMALL_RUNS  alternated runs of the small-file latency (default 300)
  BENCH_RESULTS     where the table goes (see above)
  BENCH_DIR         the bench build folder (default build-bench)
  TANDIFEX          the binary (default build/tandifex)
  LIMIT             the C program (default <BENCH_DIR>/limit)
  FLOOR             the in-order floor (default <BENCH_DIR>/floor)
  REAL_LYNX_CFG     the real lynx.cfg to repeat (default /etc/lynx/lynx.cfg, else
                    the bundled sample)
"""

import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "examples", "lynx386.cfg")
REAL_LYNX_CFG = os.environ.get("REAL_LYNX_CFG", "/etc/lynx/lynx.cfg")
REAL_NAME = "Debian's lynx.cfg in CR LF"
SAMPLE_NAME = "the bundled sample"
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")
README = os.path.join(ROOT, "README.md")
MIB = 1024 * 1024
TIME = "/usr/bin/time"
CAPTION = "Inputs of"
DEFAULT_SIZE_MB = 512
# The most tandifex's time may be over each peer's, by input: (limit, grep,
# floor); None where an input has no target against that peer.
TARGETS = {
    "lynx-style, 95% comments": (1.2, 0.45, None),
    "every line kept": (1.3, 0.5, None),
    "20,000-32,000-byte lines, half comments": (1.2, 0.35, None),
    REAL_NAME: (1.55, None, 1.05),
    SAMPLE_NAME: (1.55, None, 1.05),
}
SMALL_TARGET = 1.15
CONSOLE_TARGET = 6.0

# The size of a real lynx.cfg, as a distribution ships it.
SMALL_FILE_BYTES = 164 * 1000
CONSOLE_BYTES = 32 * MIB

# The peer: drop comment lines, then keep lines of at least three bytes before
# the CR. grep sees the CR as part of its line, so "at least three bytes"
# is four characters for it; a line "ab" CR LF has three.
PEER = "LC_ALL=C grep -a -v '^#' {src} | LC_ALL=C grep -a '^....' > {out}"
PEER_SHOWN = "LC_ALL=C grep -a -v '^#' SRC | LC_ALL=C grep -a '^....' > OUT"


# ---- Inputs -----------------------------------------------------------------

def sample_lines():
    with open(SAMPLE, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def lynx_unit(lines):
    """The sample, its comments repeated until about 95% of lines are comments."""
    comments = [l for l in lines if l.startswith(b"#")]
    others = len(lines) - len(comments)
    wanted = others * 19  # 95 : 5
    unit = []
    extra = max(0, wanted - len(comments))
    per_comment = extra / max(1, len(comments))
    owed = 0.0
    for line in lines:
        unit.append(line)
        if line.startswith(b"#"):
            owed += per_comment
            while owed >= 1:
                unit.append(line)
                owed -= 1
    return unit


def kept_unit(lines):
    """Every line kept: the sample's text without leading '#', short lines left out."""
    unit = []
    for line in lines:
        line = line.lstrip(b"#")
        if len(line) >= 3:
            unit.append(line)
    return unit


def long_unit():
    """Lines of 20,000 to 32,000 bytes, every other one a comment."""
    rng = random.Random(1989)
    alphabet = bytes(range(0x20, 0x7F)).replace(b"#", b"")
    text = bytes(rng.choice(alphabet) for _ in range(40000))
    unit = []
    for i in range(64):
        length = rng.randint(20000, 32000)
        start = rng.randint(0, len(text) - length)
        line = text[start:start + length]
        if i % 2 == 0:
            line = b"#" + line[1:]
        unit.append(line)
    return unit


def real_unit():
    """The lines of a real lynx.cfg, as a distribution ships it (LF ends
    them), or of the bundled sample where there is none; and its name."""
    if os.path.isfile(REAL_LYNX_CFG):
        with open(REAL_LYNX_CFG, "rb") as f:
            data = f.read().replace(b"\r\n", b"\n")
        lines = data.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        return REAL_NAME, lines
    return SAMPLE_NAME, sample_lines()


def write_input(path, unit, size):
    """Repeats the unit's lines, each with CR LF, up to `size` bytes (whole lines)."""
    block = b"".join(l + b"\r\n" for l in unit)
    reps = max(1, 4 * MIB // len(block))
    chunk = block * reps
    written = 0
    with open(path, "wb") as f:
        while written + len(chunk) <= size:
            f.write(chunk)
            written += len(chunk)
        rest = chunk[:size - written]
        cut = rest.rfind(b"\r\n")
        if cut >= 0:
            f.write(rest[:cut + 2])
            written += cut + 2
    return written


# ---- Running ----------------------------------------------------------------

def run(argv, cwd, shell=False, stdin=None):
    """Wall seconds and peak RSS (KiB) of one command and what it started.

    The peak comes from /usr/bin/time: a child forked from this Python process
    would count Python's own pages, which it holds until its exec.
    """
    if shell:
        argv = ["sh", "-c", argv]
    report = os.path.join(cwd, ".rss")
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M", "-o", report] + argv, cwd=cwd,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"bench: {argv} ended with {done.returncode}")
    with open(report) as f:
        rss = int(f.read().split()[-1])
    os.remove(report)
    return wall, rss


def quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


def commands(tools, src, workdir):
    """Each command writes into a folder of its own under `workdir`."""
    dirs = {name: os.path.join(workdir, name) for name in ("tandifex", "limit", "floor", "grep")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    return {
        "tandifex": lambda: run([tools["tandifex"], src], cwd=dirs["tandifex"]),
        "limit": lambda: run([tools["limit"], src], cwd=dirs["limit"]),
        "floor": lambda: run([tools["floor"], src], cwd=dirs["floor"]),
        "grep": lambda: run(PEER.format(src=quote(src), out="stripped.cfg"), cwd=dirs["grep"],
                            shell=True),
        "cat": lambda: run(f"cat {quote(src)} > /dev/null", cwd=workdir, shell=True),
    }, dirs


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def check_outputs(name, dirs):
    ours = os.path.join(dirs["tandifex"], "stripped.cfg")
    for peer in ("limit", "floor", "grep"):
        if not same_bytes(ours, os.path.join(dirs[peer], "stripped.cfg")):
            sys.exit(f"bench: on {name} the {peer} output differs from tandifex's stripped.cfg")


def measure(tools, name, src, workdir, runs):
    cmds, dirs = commands(tools, src, workdir)
    # Warm-up, and the check that every peer makes the same file.
    for fn in cmds.values():
        fn()
    check_outputs(name, dirs)
    walls = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for _ in range(runs):
        for k, fn in cmds.items():
            w, m = fn()
            walls[k].append(w)
            rss[k].append(m)
    out_size = os.path.getsize(os.path.join(dirs["tandifex"], "stripped.cfg"))
    shutil.rmtree(workdir)
    return ({k: statistics.median(v) for k, v in walls.items()},
            {k: max(v) for k, v in rss.items()}, out_size)


def small_rss(binary, unit, scratch):
    """tandifex's peak RSS on a 1 MiB input of the same kind."""
    src = os.path.join(scratch, "small.cfg")
    write_input(src, unit, MIB)
    workdir = os.path.join(scratch, "run-small")
    os.makedirs(workdir, exist_ok=True)
    rss = max(run([binary, src], cwd=workdir)[1] for _ in range(3))
    os.remove(src)
    shutil.rmtree(workdir)
    return rss


def spawn_time(argv):
    """Wall seconds of one run, started with posix_spawn (no copy of Python)."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {argv} ended with {status}")
    return wall


def small_file_latency(tools, lines, workdir, runs):
    """Median whole-process seconds of tandifex and the limit on one lynx.cfg
    of real size, the two alternated, outputs on `workdir`."""
    os.makedirs(workdir, exist_ok=True)
    src = os.path.join(workdir, "lynx.cfg")
    size = write_input(src, lynx_unit(lines), SMALL_FILE_BYTES)
    dirs = {k: os.path.join(workdir, k) for k in ("tandifex", "limit")}
    times = {k: [] for k in dirs}
    here = os.getcwd()
    try:
        for d in dirs.values():
            os.makedirs(d, exist_ok=True)
        for _ in range(runs + 10):
            for k, d in dirs.items():
                os.chdir(d)
                times[k].append(spawn_time([tools[k], src]))
    finally:
        os.chdir(here)
    if not same_bytes(*(os.path.join(d, "stripped.cfg") for d in dirs.values())):
        sys.exit("bench: on the small file the limit's output differs from stripped.cfg")
    shutil.rmtree(dirs["tandifex"])
    shutil.rmtree(dirs["limit"])
    os.remove(src)
    # The first runs warm the caches and are left out.
    return size, {k: statistics.median(v[10:]) for k, v in times.items()}


def console_from_pipe(tools, lines, workdir, runs):
    """Median seconds of `cat FILE | tool CON` for each tool."""
    os.makedirs(workdir, exist_ok=True)
    src = os.path.join(workdir, "console.cfg")
    write_input(src, lynx_unit(lines), CONSOLE_BYTES)
    os.sync()  # as for the large inputs
    cmds, dirs = {}, {}
    for k in ("tandifex", "limit"):
        dirs[k] = os.path.join(workdir, k)
        os.makedirs(dirs[k], exist_ok=True)
        cmds[k] = (lambda k=k: run(f"cat {quote(src)} | {quote(tools[k])} CON", cwd=dirs[k],
                                   shell=True))
    for fn in cmds.values():
        fn()
    if not same_bytes(*(os.path.join(d, "stripped.cfg") for d in dirs.values())):
        sys.exit("bench: on CON the limit's output differs from stripped.cfg")
    walls = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for _ in range(runs):
        for k, fn in cmds.items():
            w, m = fn()
            walls[k].append(w)
            rss[k].append(m)
    shutil.rmtree(workdir)
    return ({k: statistics.median(v) for k, v in walls.items()},
            {k: max(v) for k, v in rss.items()})


# ---- Where the outputs go -------------------------------------------------------

def file_system(path):
    """The file system type and source of the mount holding `path`."""
    out = subprocess.run(["df", "--output=fstype,source", path], capture_output=True, text=True)
    fields = out.stdout.split("\n")[1].split() if out.returncode == 0 else []
    return (fields[0], fields[1]) if len(fields) == 2 else ("?", "?")


def output_places(scratch):
    """(label, folder, description) for each place the outputs are written."""
    places = []
    shm = "/dev/shm"
    if os.path.isdir(shm) and file_system(shm)[0] == "tmpfs":
        folder = subprocess.check_output(["mktemp", "-d", "-p", shm], text=True).strip()
        places.append(("tmpfs", folder, f"tmpfs ({shm}): memory, no device below"))
    kind, source = file_system(scratch)
    folder = os.path.join(scratch, "disk")
    os.makedirs(folder)
    if kind == "tmpfs":
        places.append(("tmpfs", folder, f"tmpfs ({scratch}); no disk folder found"))
    else:
        places.append(("disk", folder, f"{kind} on {source} (a folder in {os.path.dirname(scratch)})"))
    return places


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


# ---- Report -----------------------------------------------------------------

def verdict(ratio, target):
    """A ratio with its target, and whether it is met; the ratio alone where
    there is none."""
    if target is None:
        return f"{ratio:.2f}"
    return f"{ratio:.2f} (≤ {target:g}{'' if ratio <= target else ', missed'})"


def short_table(rows, small, console, size_mb, when):
    """The README's table: each ratio against its target."""
    size, lat = small
    walls, _ = console
    lines = [
        f"{CAPTION} {size_mb} MiB, `make bench` of {when}; medians of alternated runs. \"limit\" "
        f"is bench/limit.c, the fastest plain C program we could write with the same rules (a "
        f"vector scan, 128 KiB reads and writes, each kept byte copied once); ratios are "
        f"tandifex's wall time over the other's, with the target in brackets. bench/RESULTS.md "
        f"has the full table, the machine, the load it ran under and where the time goes.",
        "",
        "| run | output to | tandifex | tandifex/limit | tandifex/floor | floor/limit "
        "| tandifex/grep |",
        "|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        w = r["wall"]
        t = w["tandifex"]
        to_limit, to_grep, to_floor = TARGETS[r["name"]]
        lines.append(f"| {r['name']} | {r['place']} | {t:.3f} s "
                     f"| {verdict(t / w['limit'], to_limit)} | {verdict(t / w['floor'], to_floor)} "
                     f"| {w['floor'] / w['limit']:.2f} | {verdict(t / w['grep'], to_grep)} |")
    lines.append(f"| one lynx.cfg of real size ({size // 1000} KB), whole process | tmpfs "
                 f"| {lat['tandifex'] * 1e3:.2f} ms "
                 f"| {verdict(lat['tandifex'] / lat['limit'], SMALL_TARGET)} | | | |")
    lines.append(f"| CON from a pipe ({CONSOLE_BYTES // MIB} MiB) | disk "
                 f"| {CONSOLE_BYTES / MIB / walls['tandifex']:.0f} MiB/s "
                 f"| {verdict(walls['tandifex'] / walls['limit'], CONSOLE_TARGET)} | | | |")
    return "\n".join(lines) + "\n"


def main_table(rows, size_mb, runs):
    lines = [
        f"{CAPTION} {size_mb} MiB; median of {runs} runs after a warm-up, commands alternated; "
        f"the outputs written to the place in the second column. Ratios are tandifex's time "
        f"over the other's: below 1, tandifex is faster. \"grep\" is the two-grep pipeline; "
        f"bench/RESULTS.md says what each column means.",
        "",
        "| input | output to | output | tandifex s | limit s | floor s | grep s | cat s "
        "| tandifex/limit (target) | tandifex/floor (target) | floor/limit "
        "| tandifex/grep (target) | tandifex/cat | tandifex MiB/s "
        "| RSS tandifex (1 MiB in) | RSS limit | RSS grep |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        w, m = r["wall"], r["rss"]
        t = w["tandifex"]
        to_limit, to_grep, to_floor = TARGETS[r["name"]]
        lines.append(
            f"| {r['name']} | {r['place']} | {r['out'] / MIB:.0f} MiB | {t:.3f} | {w['limit']:.3f} "
            f"| {w['floor']:.3f} | {w['grep']:.3f} | {w['cat']:.3f} "
            f"| {verdict(t / w['limit'], to_limit)} | {verdict(t / w['floor'], to_floor)} "
            f"| {w['floor'] / w['limit']:.2f} | {verdict(t / w['grep'], to_grep)} "
            f"| {t / w['cat']:.2f} | {r['size'] / MIB / t:.0f} "
            f"| {m['tandifex'] / 1024:.1f} ({r['small_rss'] / 1024:.1f}) "
            f"| {m['limit'] / 1024:.1f} | {m['grep'] / 1024:.1f} |")
    return "\n".join(lines) + "\n"


def other_table(small, console, runs, small_runs):
    size, lat = small
    walls, rss = console
    t, c = lat["tandifex"], lat["limit"]
    ct, cl = walls["tandifex"], walls["limit"]
    mib = CONSOLE_BYTES / MIB
    return "\n".join([
        "| run | tandifex | limit | tandifex/limit (target) |",
        "|---|---|---|---|",
        f"| one lynx.cfg of real size ({size // 1000} KB, output to tmpfs), whole process, "
        f"median of {small_runs} alternated runs | {t * 1e3:.2f} ms | {c * 1e3:.2f} ms "
        f"| {verdict(t / c, SMALL_TARGET)} |",
        f"| CON from a pipe (`cat` {mib:.0f} MiB lynx-style `\\| TOOL CON`, output to the disk), "
        f"median of {runs} alternated runs | {mib / ct:.0f} MiB/s, RSS {rss['tandifex'] / 1024:.1f} MiB "
        f"| {mib / cl:.0f} MiB/s | {verdict(ct / cl, CONSOLE_TARGET)} |",
    ]) + "\n"


def notes(places, load, when):
    lines = [
        f"Machine: {cpu_name()}, {os.cpu_count()} CPUs; {when}. "
        f"Load average (1 minute) {load[0]:.1f} at the start and {load[1]:.1f} at the end: "
        + ("a quiet machine." if max(load) < 1.5 else
           "other work was running, so wall times are noisier than on a quiet machine; the "
           "commands are alternated so that each ratio compares runs made under the same load."),
        "",
        "- **limit** is bench/limit.c: the fastest plain C program we could write with the same "
        "line and skip rules and none of the DOS machinery. It reads and writes 128 KiB at a "
        "time, finds the bytes of 1Ah and below with a vector scan (SSE2, AVX2 chosen at run "
        "time where the processor has it), judges each line from its first byte and length, and "
        "copies each kept byte once, a run of adjacent kept lines in one piece. tandifex must in "
        "addition read and write 512 bytes at a time through its DOS calls, give each line its "
        "room in memory and keep the error trap's state. Its output is checked byte for byte "
        "against tandifex's.",
        "- **floor** is bench/floor.c: limit's rules and scan under tandifex's model of DOS. "
        "Each 512-byte read is a copy out of a 128 KiB read-ahead block into one 512-byte "
        "buffer, the lines are taken from it in order with the line under way carried across "
        "its end, and kept lines leave through one 512-byte buffer copied into a 128 KiB "
        "write-behind block. **floor/limit** is what that model costs; tandifex/floor is what "
        "tandifex costs above it. Its output is checked byte for byte against tandifex's.",
        f"- **grep** is the two-grep pipeline `{PEER_SHOWN}`, checked the same way.",
        "- **cat** is `cat SRC > /dev/null`: reading the input and nothing else.",
        "- **tandifex/limit**, **tandifex/grep**, **tandifex/cat**: tandifex's wall time divided "
        "by the other's. Below 1, tandifex is faster.",
        "- **MiB/s**: input MiB per second of tandifex's wall time (1 MiB = 1,048,576 bytes).",
        "- **RSS**: peak resident set size in MiB, from GNU time's %M (the largest process of a "
        "pipeline). **RSS tandifex (1 MiB in)**: tandifex's peak on the full input and, in "
        "brackets, on a 1 MiB input of the same kind; equal figures show the memory does not "
        "grow with the input.",
        "- **output to**: where stripped.cfg (and the peers' outputs) are written; the inputs "
        "are read from the disk folder, from the page cache after the warm-up.",
    ]
    for label, _, description in places:
        lines.append(f"  - {label}: {description}")
    return "\n".join(lines) + "\n"


def kept_sections(path):
    """The written sections of RESULTS.md, from its first "## " heading on:
    what the profiles say about the time left, which no run measures."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return ""
    first = next((i for i, l in enumerate(lines) if l.startswith("## ")), None)
    return "" if first is None else "\n" + "\n".join(lines[first:]).rstrip("\n") + "\n"


def update_readme(text):
    """Puts the table under README.md's "## Benchmarks" heading, if it has one.

    Only the table (and its caption line) is replaced; any text around it in
    that section stays. Without a table there yet, it goes at the section's end.
    """
    if not os.path.exists(README):
        return
    with open(README) as f:
        lines = f.read().split("\n")
    try:
        at = lines.index("## Benchmarks")
    except ValueError:
        return
    end = at + 1
    while end < len(lines) and not lines[end].startswith("## "):
        end += 1
    section = lines[at + 1:end]
    first = next((i for i, l in enumerate(section) if l.startswith(CAPTION)), None)
    if first is None:
        first = next((i for i, l in enumerate(section) if l.startswith("|")), None)
    table = text.rstrip("\n").split("\n")
    if first is None:
        while section and section[-1] == "":
            section.pop()
        section += [""] + table + [""]
    else:
        last = first
        while last + 1 < len(section) and (section[last + 1].startswith("|") or
                                           (section[last + 1] == "" and last == first)):
            last += 1
        section[first:last + 1] = table
    lines[at + 1:end] = section
    with open(README, "w") as f:
        f.write("\n".join(lines))


def main():
    size_mb = int(os.environ.get("BENCH_SIZE_MB", str(DEFAULT_SIZE_MB)))
    # Nine alternated runs: on a machine others use, five left the medians
    # a tenth apart from one run to the next.
    runs = int(os.environ.get("BENCH_RUNS", "9"))
    small_runs = int(os.environ.get("BENCH_SMALL_RUNS", "300"))
    bench_dir = os.path.join(ROOT, os.environ.get("BENCH_DIR", "build-bench"))
    binary = os.path.abspath(os.environ.get("TANDIFEX", os.path.join(ROOT, "build", "tandifex")))
    limit = os.path.abspath(os.environ.get("LIMIT", os.path.join(bench_dir, "limit")))
    floor = os.path.abspath(os.environ.get("FLOOR", os.path.join(bench_dir, "floor")))
    for tool in (binary, limit, floor):
        if not os.access(tool, os.X_OK):
            sys.exit(f"bench: no binary at {tool}; run `make bench`")
    results = os.environ.get("BENCH_RESULTS")
    if not results:
        results = RESULTS if size_mb == DEFAULT_SIZE_MB else os.path.join(
            bench_dir, f"RESULTS-{size_mb}MiB.md")
    tools = {"tandifex": binary, "limit": limit, "floor": floor}
    size = size_mb * MIB
    lines = sample_lines()
    kinds = [
        real_unit(),
        ("lynx-style, 95% comments", lynx_unit(lines)),
        ("every line kept", kept_unit(lines)),
        ("20,000-32,000-byte lines, half comments", long_unit()),
    ]
    load_before = os.getloadavg()[0]
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    scratch = subprocess.check_output(["mktemp", "-d"], text=True).strip()
    places = output_places(scratch)
    rows = []
    try:
        for name, unit in kinds:
            src = os.path.join(scratch, "input.cfg")
            written = write_input(src, unit, size)
            # The input just written is still going out to the disk; the
            # runs would share the machine with that writeback, whichever
            # command it fell on. It stays in the page cache.
            os.sync()
            print(f"bench: {name}: {written} bytes", file=sys.stderr)
            small = small_rss(binary, unit, scratch)
            for label, folder, _ in places:
                wall, rss, out = measure(tools, name, src, os.path.join(folder, "run"), runs)
                rows.append({"name": name, "place": label, "size": written, "out": out,
                             "wall": wall, "rss": rss, "small_rss": small})
            os.remove(src)
        print("bench: one lynx.cfg of real size", file=sys.stderr)
        small = small_file_latency(tools, lines, os.path.join(places[0][1], "small"), small_runs)
        print("bench: CON from a pipe", file=sys.stderr)
        console = console_from_pipe(tools, lines, os.path.join(places[-1][1], "console"), runs)
    finally:
        for _, folder, _ in places:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
    table = main_table(rows, size_mb, runs)
    load = (load_before, os.getloadavg()[0])
    text = (notes(places, load, when) + "\n" + table + "\n" + other_table(small, console, runs, small_runs))
    print(text)
    os.makedirs(os.path.dirname(results), exist_ok=True)
    # Read before the file is opened for writing, which empties it.
    written_by_hand = kept_sections(RESULTS)
    with open(results, "w") as f:
        f.write("# Benchmark results\n\nLatest `make bench` on the development machine.\n\n"
                + text + written_by_hand)
    print(f"bench: table written to {results}", file=sys.stderr)
    # The README shows only full-size runs.
    if size_mb == DEFAULT_SIZE_MB and results == RESULTS:
        update_readme(short_table(rows, small, console, size_mb, when))


if __name__ == "__main__":
    main()
