#!/usr/bin/env python3
"""make bench-dos: TANDIFEX.COM against the floor (bench/dos_floor.S) in
DOSBox at a 386's pace, and the memory TANDIFEX.COM needs.

Each timing is one DOSBox session (core=normal, cputype=386, cycles=fixed
6000) that runs TICKS, then a program RUNS times on one input, then TICKS
again: the BIOS tick count read inside the session, so DOSBox's own start
and end do not count. A session that runs EMPTY.COM as often, on the same
command line, is taken off. FLOORDOS.COM, the floor that makes every DOS
call TANDIFEX.COM makes as well, is timed the same way: what it takes over
the floor is what the tool's required DOS calls cost, and TANDIFEX.COM
against it is what the tool's own code costs beyond them. Every program's
output is checked byte for byte against the Linux build's.

Environment: TANDIFEX_COM, FLOOR_COM, FLOORDOS_COM, TICKS_COM, EMPTY_COM, HOLDMEM_COM,
TANDIFEX_LINUX (the programs), BENCH_DOS_DIR (scratch), BENCH_DOS_RUNS
(runs a session, default 20), LYNX_CFG (default /etc/lynx/lynx.cfg),
DOSBOX (default dosbox).
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

TICKS_A_SECOND = 1193182 / 65536
TICKS_A_DAY = 0x1800B0
DOSBOX = os.environ.get("DOSBOX", "dosbox")
PROGRAMS = {name: os.path.abspath(os.environ[var]) for name, var in
            [("TANDIFEX.COM", "TANDIFEX_COM"), ("FLOOR.COM", "FLOOR_COM"),
             ("FLOORDOS.COM", "FLOORDOS_COM"), ("TICKS.COM", "TICKS_COM"),
             ("EMPTY.COM", "EMPTY_COM"),
             ("HOLDMEM.COM", "HOLDMEM_COM")]}
# The programs whose output is checked and whose runs are timed, and the
# letter each one's directories are named by.
CHECKED = ("TANDIFEX.COM", "FLOOR.COM", "FLOORDOS.COM")
TAGS = {"TANDIFEX.COM": "T", "FLOOR.COM": "F", "FLOORDOS.COM": "D", "EMPTY.COM": "E"}
LINUX = os.path.abspath(os.environ["TANDIFEX_LINUX"])
WORK = os.path.abspath(os.environ.get("BENCH_DOS_DIR", "build-dos/bench"))
RUNS = int(os.environ.get("BENCH_DOS_RUNS", "20"))
LYNX_CFG = os.environ.get("LYNX_CFG", "/etc/lynx/lynx.cfg")


def long_lines():
    """About 160 KB of kept lines of 2,000 to 30,000 bytes, in DOS text."""
    rng = random.Random(31)
    alphabet = b"abcdefghijklmnopqrstuvwxyz0123456789=:/._- "
    lines = []
    total = 0
    while total < 160_000:
        length = rng.randint(2000, 30000)
        line = b"KEY:" + bytes(rng.choice(alphabet) for _ in range(length - 4))
        lines.append(line)
        total += length + 2
    return b"\r\n".join(lines) + b"\r\n"


def inputs():
    if not os.path.exists(LYNX_CFG):
        sys.exit(f"bench-dos: {LYNX_CFG} is missing: apt-get install lynx")
    done = subprocess.run(["unix2dos"], stdin=open(LYNX_CFG, "rb"), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True)
    with open("examples/lynx386.cfg", "rb") as f:
        sample = f.read()
    return [("Debian's lynx.cfg in CR LF", "LYNX.CFG", done.stdout),
            ("the sample, examples/lynx386.cfg", "SAMPLE.CFG", sample),
            ("2,000-30,000-byte lines, all kept", "LONG.CFG", long_lines())]


def session(top, commands, cycles="fixed 6000", seconds=600):
    """One headless DOSBox session with C: = `top` running `commands`."""
    for name, path in PROGRAMS.items():
        shutil.copy(path, os.path.join(top, name))
    with open(os.path.join(top, "RUN.BAT"), "w", newline="") as f:
        f.write("@ECHO OFF\r\n" + "\r\n".join(commands) + "\r\n")
    conf = os.path.join(top, "..", "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n"
                f"[cpu]\ncore=normal\ncputype=386\ncycles={cycles}\n"
                f"[autoexec]\nmount c \"{top}\"\nc:\nCALL RUN.BAT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds,
                   check=False)


def fresh(name, files):
    top = os.path.join(WORK, name, "c")
    shutil.rmtree(os.path.dirname(top), ignore_errors=True)
    os.makedirs(top)
    for file_name, data in files.items():
        with open(os.path.join(top, file_name), "wb") as f:
            f.write(data)
    return top


def runs_for(data):
    """RUNS for an input of lynx.cfg's size, more for a smaller one, so that
    every session lasts some seventy ticks or more: one tick either way is
    then under 1.5% of it."""
    return max(RUNS, min(400, RUNS * 160_000 // max(len(data), 1)))


def timed(name, program, file_name, data):
    """Seconds of `program`'s runs on `data`, from the ticks in one session."""
    top = fresh(name, {file_name: data})
    session(top, ["\\TICKS.COM > \\T0.TXT"] + [f"\\{program} {file_name}"] * runs_for(data)
            + ["\\TICKS.COM > \\T1.TXT"])
    with open(os.path.join(top, "T0.TXT")) as f0, open(os.path.join(top, "T1.TXT")) as f1:
        ticks = (int(f1.read()) - int(f0.read())) % TICKS_A_DAY
    return ticks / TICKS_A_SECOND


def linux_output(data):
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "in.cfg"), "wb") as f:
            f.write(data)
        subprocess.run([LINUX, "in.cfg"], cwd=directory, check=True, timeout=60)
        with open(os.path.join(directory, "stripped.cfg"), "rb") as f:
            return f.read()


def random_texts():
    """Small texts of the bytes with rules of their own, for the floor's
    rules: each crosses a 512-byte read or two."""
    rng = random.Random(512)
    pieces = [b"a", b"bc", b"#", b"\r", b"\n", b"\r\n", b"\0", b"\t", b" ", b"xyz",
              b"\x1a", b"\n\r", b"\r\0\n", b"\xc3\xa9\x9b\x80", b"long line of ordinary bytes "]
    texts = []
    for index in range(40):
        weights = [30, 20, 8, 6, 3, 12, 2, 2, 4, 10, 1 if index % 4 == 0 else 0, 2, 1, 4, 6]
        text = b"".join(rng.choices(pieces, weights, k=rng.randint(1, 900)))
        texts.append(text)
    return texts


def outputs_checked(cases):
    """TANDIFEX.COM and both floors once on every input, in one session, and
    the floor on small random texts; each output must be the Linux build's,
    byte for byte."""
    files = {}
    commands = []
    randoms = random_texts()
    for index, text in enumerate(randoms):
        files[f"R{index}/IN.CFG"] = text
        commands += [f"CD \\R{index}", "\\FLOOR.COM IN.CFG"]
    for index, (_, file_name, data) in enumerate(cases):
        for program in CHECKED:
            directory = f"{TAGS[program]}{index}"
            files[f"{directory}/{file_name}"] = data
            commands += [f"CD \\{directory}", f"\\{program} {file_name}"]
    top = fresh("check", {})
    for path, data in files.items():
        os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(top, path), "wb") as f:
            f.write(data)
    session(top, commands, cycles="max")
    kept = []
    for index, (label, _, data) in enumerate(cases):
        expected = linux_output(data)
        for program in CHECKED:
            path = os.path.join(top, f"{TAGS[program]}{index}", "STRIPPED.CFG")
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != expected:
                sys.exit(f"bench-dos: {program} on {label}: output differs from the Linux build's")
        kept.append(expected.count(b"\r\n"))
    for index, text in enumerate(randoms):
        path = os.path.join(top, f"R{index}", "STRIPPED.CFG")
        got = open(path, "rb").read() if os.path.exists(path) else None
        if got != linux_output(text):
            sys.exit(f"bench-dos: FLOOR.COM on {path}: output differs from the Linux build's")
    return kept


def strips_at(free, data, expected):
    """Whether TANDIFEX.COM strips `data` with `free` paragraphs left free."""
    top = fresh(f"mem{free:04X}", {"LYNX.CFG": data})
    session(top, [f"\\HOLDMEM.COM {free:04X}", "\\TANDIFEX.COM LYNX.CFG"], cycles="max",
            seconds=120)
    path = os.path.join(top, "STRIPPED.CFG")
    return os.path.exists(path) and open(path, "rb").read() == expected


def least_memory(data):
    """The least free paragraphs at which the real lynx.cfg still strips:
    bisected, each try a session of its own."""
    expected = linux_output(data)
    low, high = 0x0100, 0x4000  # fails at low, strips at high
    if not strips_at(high, data, expected):
        sys.exit("bench-dos: TANDIFEX.COM does not strip lynx.cfg with 256 KiB free")
    while high - low > 1:
        middle = (low + high) // 2
        if strips_at(middle, data, expected):
            high = middle
        else:
            low = middle
    return high


def main():
    os.makedirs(WORK, exist_ok=True)
    cases = inputs()
    kept = outputs_checked(cases)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for index, (_, file_name, data) in enumerate(cases):
            for program in CHECKED + ("EMPTY.COM",):
                jobs[(index, program)] = pool.submit(timed, f"t{index}{TAGS[program]}", program,
                                                     file_name, data)
        memory = pool.submit(least_memory, cases[0][2])
        times = {key: job.result() for key, job in jobs.items()}
        least = memory.result()
    size = os.path.getsize(PROGRAMS["TANDIFEX.COM"])
    print(f"DOSBox core=normal, cputype=386, cycles=fixed 6000; {RUNS} runs a session (more for a"
          " smaller input: runs), less a session of EMPTY.COM as often; BIOS ticks read inside"
          " the session.\n")
    print("| input | bytes | kept lines | runs | tandifex s a run | floor s a run |"
          " tandifex/floor (target) | floor + the tool's DOS calls s a run | those calls s a run |"
          " tandifex/(floor + calls) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for index, (label, _, data) in enumerate(cases):
        empty = times[(index, "EMPTY.COM")]
        runs = runs_for(data)
        tool, floor, with_calls = ((times[(index, program)] - empty) / runs for program in CHECKED)
        ratio = tool / floor if floor > 0 else float("inf")
        mark = "" if ratio <= 1.3 else ", missed"
        beyond = tool / with_calls if with_calls > 0 else float("inf")
        print(f"| {label} | {len(data):,} | {kept[index]:,} | {runs} | {tool:.4f} | {floor:.4f} |"
              f" {ratio:.2f} (≤ 1.3{mark}) | {with_calls:.4f} | {with_calls - floor:.4f} |"
              f" {beyond:.2f} |")
    ticks = ", ".join(f"{1000 / TICKS_A_SECOND / runs_for(data):.2f} ms on {file_name}"
                      for _, file_name, data in cases)
    print(f"\nOne BIOS tick over a session is, a run: {ticks}; a difference under that"
          " shows as none.")
    print(f"\nTANDIFEX.COM: {size:,} bytes. Least free conventional memory at which it still"
          f" strips lynx.cfg: {least:04X}h paragraphs ({least * 16 / 1024:.1f} KiB), from"
          " HOLDMEM, bisected.")


if __name__ == "__main__":
    main()
