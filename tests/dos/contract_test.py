#!/usr/bin/env python3
"""The platform contract's cases on the DOS host in DOSBox: CONTRACT.COM runs
every case of the table (the answers the simulated machine gives too) on
DOS's own INT 21h, one line each, and this test fails on any case that DOS
answers otherwise. It lists the cases that are not this host's, with why.

Environment: TANDIFEX_CONTRACT (CONTRACT.COM), DOSBOX (default dosbox).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

CONTRACT = os.environ["TANDIFEX_CONTRACT"]
DOSBOX = os.environ.get("DOSBOX", "dosbox")
SESSION_SECONDS = 120

# Where DOSBox (or the table) answers otherwise than DOS, and how we know:
# the case, what CONTRACT.COM's line for it says (past the step's number,
# which moves as the table grows), and why. Each must still fail just so,
# so that the list stays true.
DEPARTURES = {
    "RefusalsAreDosAnswers": (
        "refused with 5h (fault's extended 0h), 59h 5h; DOS gives Ch, extended Ch",
        "DOSBox refuses open access code 3 with 5 (access denied); DOS gives 0Ch "
        "(invalid access code), as INT 21h 3Dh is documented"),
    "DeviceNamesOpenDevicesInAnyDirectoryThatExists": (
        "answered 8084h, where DOS answers 84h",
        "44h/00h gives the device header's attribute high byte in DH, bit 15 for a "
        "character device, as MS-DOS does (8084h for NUL, 80D3h for CON); the table "
        "compares the whole word with 0084h, which is the table's fault, not DOSBox's"),
}


def main():
    work = tempfile.mkdtemp(prefix="tdx-doscontract.")
    try:
        top = os.path.join(work, "c")
        os.makedirs(os.path.join(top, "OUT"))
        shutil.copy(CONTRACT, os.path.join(top, "CONTRACT.COM"))
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n[cpu]\ncore=normal\ncycles=max\n"
                    f"[autoexec]\nmount c \"{top}\"\nc:\nCONTRACT.COM > C:\\OUT\\CONTRACT.TXT\n"
                    "exit\n")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        try:
            subprocess.run([DOSBOX, "-conf", conf, "-noconsole"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=SESSION_SECONDS)
        except subprocess.TimeoutExpired:
            print(f"test-dos-contract: the session stopped at its limit of {SESSION_SECONDS} s")
        try:
            with open(os.path.join(top, "OUT", "CONTRACT.TXT"), "rb") as f:
                lines = f.read().decode("ascii", "replace").split("\r\n")
        except FileNotFoundError:
            lines = []
    finally:
        shutil.rmtree(work, ignore_errors=True)
    passed = [line[5:] for line in lines if line.startswith("PASS ")]
    failed = [line[5:] for line in lines if line.startswith("FAIL ")]
    not_here = [line[4:] for line in lines if line.startswith("NOT ")]
    for line in not_here:
        print("not on DOS:", line)
    print(f"on DOS: {', '.join(passed)}")
    departed = []
    for line in list(failed):
        name = line.split(":")[0]
        said = line[len(name) + 2:]
        if name in DEPARTURES and re.fullmatch(r"step \d+: " + re.escape(DEPARTURES[name][0]),
                                               said):
            failed.remove(line)
            departed.append(name)
            print(f"departs: {line}\n  why: {DEPARTURES[name][1]}")
    for name in DEPARTURES:
        if name not in departed:
            failed.append(f"{name} no longer departs as listed: the list must change")
    for line in failed:
        print("FAIL:", line)
    complete = "END" in lines
    if not complete:
        print("FAIL: CONTRACT.COM did not run to its end")
    print(f"test-dos-contract: {len(passed)} passed, {len(failed)} failed, "
          f"{len(departed)} departing as listed, {len(not_here)} not this host's")
    return 0 if complete and passed and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
