#!/usr/bin/env python3
"""Speed and memory of tandifex against the grep pipeline a user would reach
for, with `cat` as the floor.

Makes its inputs in a scratch folder (removed at the end), checks that the
peer's output is byte for byte tandifex's stripped.cfg, then times every
command in turn, alternating them, and reports medians of wall time and peak
resident memory. The table goes to standard output and to bench/RESULTS.md.

Environment:
  BENCH_SIZE_MB   size of each input in MiB (default 1024)
  BENCH_RUNS      timed runs per command after one warm-up (default 5)
  TANDIFEX        the binary (default build/tandifex)
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "examples", "lynx386.cfg")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")
README = os.path.join(ROOT, "README.md")
MIB = 1024 * 1024
TIME = "/usr/bin/time"
CAPTION = "Inputs of"
DEFAULT_SIZE_MB = 1024

# The peer: drop comment lines, then keep lines of at least three bytes before
# the CR. grep sees the CR as part of its line, so "at least three bytes"
# is four characters for it; a line "ab" CR LF has three.
PEER = "LC_ALL=C grep -a -v '^#' {src} | LC_ALL=C grep -a '^....' > {out}"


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

def run(argv, cwd, shell=False):
    """Wall seconds and peak RSS (KiB) of one command and what it started.

    The peak comes from /usr/bin/time: a child forked from this Python process
    would count Python's own pages, which it holds until its exec.
    """
    if shell:
        argv = ["sh", "-c", argv]
    report = os.path.join(cwd, ".rss")
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M", "-o", report] + argv, cwd=cwd,
                          stdin=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"bench: {argv} ended with {done.returncode}")
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return wall, rss


def commands(binary, src, workdir):
    quoted = "'" + src.replace("'", "'\\''") + "'"
    return {
        "tandifex": lambda: run([binary, src], cwd=workdir),
        "grep pipeline": lambda: run(
            PEER.format(src=quoted, out="peer.cfg"), cwd=workdir, shell=True),
        "cat floor": lambda: run(f"cat {quoted} > /dev/null", cwd=workdir, shell=True),
    }


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def measure(binary, name, src, workdir, runs):
    cmds = commands(binary, src, workdir)
    # Warm-up, and the check that the peer makes the same file.
    for fn in cmds.values():
        fn()
    stripped = os.path.join(workdir, "stripped.cfg")
    peer = os.path.join(workdir, "peer.cfg")
    if not same_bytes(stripped, peer):
        sys.exit(f"bench: on {name} the grep pipeline's output differs from stripped.cfg")
    walls = {k: [] for k in cmds}
    rss = {k: [] for k in cmds}
    for _ in range(runs):
        for k, fn in cmds.items():
            w, m = fn()
            walls[k].append(w)
            rss[k].append(m)
    out_size = os.path.getsize(stripped)
    os.remove(stripped)
    os.remove(peer)
    return ({k: statistics.median(v) for k, v in walls.items()},
            {k: statistics.median(v) for k, v in rss.items()}, out_size)


def small_rss(binary, unit, scratch):
    """tandifex's peak RSS on a 1 MiB input of the same kind."""
    src = os.path.join(scratch, "small.cfg")
    write_input(src, unit, MIB)
    workdir = os.path.join(scratch, "run-small")
    os.makedirs(workdir, exist_ok=True)
    run([binary, src], cwd=workdir)
    rss = statistics.median(run([binary, src], cwd=workdir)[1] for _ in range(3))
    os.remove(src)
    shutil.rmtree(workdir)
    return rss


# ---- Report -----------------------------------------------------------------

def table(rows, size_mb, runs):
    head = [
        f"{CAPTION} {size_mb} MiB; median of {runs} runs after a warm-up, commands alternated. "
        f"Peak RSS in MiB.",
        "",
        "| input | output | tandifex s | grep s | cat s | tandifex/grep | tandifex/cat "
        "| tandifex MB/s | RSS tandifex (1 MiB in) | RSS grep | RSS cat |",
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    lines = list(head)
    for r in rows:
        w, m = r["wall"], r["rss"]
        t, g, c = w["tandifex"], w["grep pipeline"], w["cat floor"]
        lines.append(
            f"| {r['name']} | {r['out'] / MIB:.0f} MiB | {t:.3f} | {g:.3f} | {c:.3f} "
            f"| {t / g:.2f} | {t / c:.2f} | {r['size'] / 1e6 / t:.0f} "
            f"| {m['tandifex'] / 1024:.1f} ({r['small_rss'] / 1024:.1f}) "
            f"| {m['grep pipeline'] / 1024:.1f} | {m['cat floor'] / 1024:.1f} |")
    return "\n".join(lines) + "\n"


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
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    binary = os.path.abspath(os.environ.get("TANDIFEX", os.path.join(ROOT, "build", "tandifex")))
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench: no binary at {binary}; run `make` first")
    size = size_mb * MIB
    lines = sample_lines()
    kinds = [
        ("lynx-style, 95% comments", lynx_unit(lines)),
        ("every line kept", kept_unit(lines)),
        ("20,000-32,000-byte lines, half comments", long_unit()),
    ]
    scratch = subprocess.check_output(["mktemp", "-d"], text=True).strip()
    rows = []
    try:
        for name, unit in kinds:
            src = os.path.join(scratch, "input.cfg")
            written = write_input(src, unit, size)
            workdir = os.path.join(scratch, "run")
            os.makedirs(workdir, exist_ok=True)
            print(f"bench: {name}: {written} bytes", file=sys.stderr)
            wall, rss, out = measure(binary, name, src, workdir, runs)
            os.remove(src)
            rows.append({"name": name, "size": written, "out": out, "wall": wall, "rss": rss,
                         "small_rss": small_rss(binary, unit, scratch)})
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    text = table(rows, size_mb, runs)
    print(text)
    with open(RESULTS, "w") as f:
        f.write("# Benchmark results\n\nLatest `make bench` on the development machine.\n\n" + text)
    # The README shows only full-size runs.
    if size_mb == DEFAULT_SIZE_MB:
        update_readme(text)


if __name__ == "__main__":
    main()
