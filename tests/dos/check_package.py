#!/usr/bin/env python3
"""What a DOS user unzips: names that DOS can hold (8.3, in capitals), the
program byte for byte as built, and text that DOS's TYPE and EDIT show
line by line (CR LF only, 7-bit, no tab, no line wider than 79 columns).

Usage: check_package.py ZIP PROGRAM
"""

import re
import sys
import zipfile

DOS_NAME = re.compile(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?")
WANTED = {"TANDIFEX.COM", "README.TXT", "LICENSE.TXT", "TANDIFEX.TXT"}


def text_faults(name, data):
    faults = []
    if re.search(rb"(?<!\r)\n", data):
        faults.append(f"{name}: an LF without its CR")
    if re.search(rb"\r(?!\n)", data):
        faults.append(f"{name}: a CR without its LF")
    if not data.endswith(b"\r\n"):
        faults.append(f"{name}: the last line has no line end")
    for number, line in enumerate(data.split(b"\r\n"), 1):
        if any(b < 0x20 or b > 0x7E for b in line):
            faults.append(f"{name}: line {number} holds a byte DOS may show otherwise")
        if len(line) > 79:
            faults.append(f"{name}: line {number} is {len(line)} columns wide")
    return faults


def main(zip_path, program_path):
    faults = []
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        if set(names) != WANTED:
            faults.append(f"the zip holds {sorted(names)}, not {sorted(WANTED)}")
        for name in names:
            if not DOS_NAME.fullmatch(name):
                faults.append(f"{name}: not an 8.3 name in capitals")
            data = archive.read(name)
            if name.endswith(".TXT"):
                faults += text_faults(name, data)
        if "TANDIFEX.COM" in names:
            with open(program_path, "rb") as f:
                if archive.read("TANDIFEX.COM") != f.read():
                    faults.append("TANDIFEX.COM is not the program built")
    for fault in faults:
        print("package-dos:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
