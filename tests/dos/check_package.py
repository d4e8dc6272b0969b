#!/usr/bin/env python3
"""TANDIFEX.ZIP as FreeDOS's package manager and a DOS user meet it.

- The layout of a FreeDOS package, and nothing else: APPINFO\\TANDIFEX.LSM,
  BIN\\TANDIFEX.COM, DOC\\TANDIFEX\\ with README.TXT, LICENSE.TXT and
  TANDIFEX.TXT, an entry for each directory, no SOURCE\\. Paths relative
  to %DOSDIR%, every part an 8.3 name in capitals; the package's name (the
  zip's, the LSM's, the documentation's directory) at most 8 characters of
  a-z, 0-9 and _.
- Every file deflated (directories hold no data and are stored), none
  encrypted.
- The LSM parsed from Begin3 to End: every field there once, each one that
  a FreeDOS LSM needs present and filled, the date as YYYY-MM-DD, the
  version and the date those of the CHANGELOG's newest entry, the version
  CMakeLists.txt's too, a one-line description, the licence LICENSE's, a
  site only where README.md names it.
- Text that DOS's TYPE and EDIT show line by line: CR LF only, 7-bit, no
  tab, no line wider than 79 columns. README.TXT and LICENSE.TXT are the
  tree's doc/dos-readme.txt and LICENSE; TANDIFEX.TXT has every section of
  the manual page.
- BIN\\TANDIFEX.COM byte for byte the program built.

Usage: check_package.py ZIP PROGRAM
"""

import datetime
import email.utils
import os
import re
import sys
import zipfile

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOS_NAME = re.compile(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?")
PACKAGE_NAME = re.compile(r"[a-z0-9_]{1,8}")
LSM_FIELDS = ("Title", "Version", "Entered-date", "Description", "Keywords", "Author",
              "Maintained-by", "Platforms", "Copying-policy")
LSM_SITES = ("Primary-site", "Alternate-site", "Original-site")
LSM_OPTIONAL = ("Summary",) + LSM_SITES


def source(path):
    with open(os.path.join(SOURCE_DIR, path), "rb") as f:
        return f.read()


def dos_text(data):
    return data.replace(b"\n", b"\r\n")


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


def layout_faults(archive, package):
    faults = []
    files = {f"APPINFO/{package}.LSM", f"BIN/{package}.COM", f"DOC/{package}/README.TXT",
             f"DOC/{package}/LICENSE.TXT", f"DOC/{package}/TANDIFEX.TXT"}
    directories = {"APPINFO/", "BIN/", "DOC/", f"DOC/{package}/"}
    names = archive.namelist()
    if len(names) != len(set(names)):
        faults.append("a name is in the zip twice")
    if set(names) != files | directories:
        faults.append(f"the zip holds {sorted(names)}, not {sorted(files | directories)}")
    for index, info in enumerate(archive.infolist()):
        name = info.filename
        parts = name.rstrip("/").split("/")
        if any(not DOS_NAME.fullmatch(part) for part in parts):
            faults.append(f"{name}: not a path of 8.3 names in capitals under %DOSDIR%")
        parent = name.rstrip("/").rpartition("/")[0]
        if parent and parent + "/" not in names[:index]:
            faults.append(f"{name}: comes before the entry of its directory")
        if info.flag_bits & 1:
            faults.append(f"{name}: encrypted")
        if info.is_dir():
            if info.compress_type != zipfile.ZIP_STORED or info.file_size:
                faults.append(f"{name}: a directory entry with data")
        elif info.compress_type != zipfile.ZIP_DEFLATED:
            faults.append(f"{name}: compressed by method {info.compress_type}, not deflated")
    return faults


def lsm_faults(data):
    """The LSM from Begin3 to End; the fields' values where it parses."""
    lines = data.decode("ascii", "replace").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or lines[0] != "Begin3":
        return ["the LSM does not begin with Begin3"]
    if "End" not in lines:
        return ["the LSM has no End"]
    end = lines.index("End")
    faults = []
    if lines[end + 1:]:
        faults.append("the LSM goes on after End")
    fields = {}
    last = None
    for line in lines[1:end]:
        if line[:1] in (" ", "\t") and last:
            # A continued value: fine for some fields, not for a one-line one.
            if last == "Description":
                faults.append("the LSM's Description is more than one line")
            continue
        field = re.fullmatch(r"([A-Za-z-]+):\s*(.*)", line)
        if not field:
            faults.append(f"the LSM's line {line!r} is not a field")
            continue
        last, value = field.group(1), field.group(2).strip()
        if last not in LSM_FIELDS + LSM_OPTIONAL:
            faults.append(f"the LSM has a field {last} that FreeDOS's do not")
        if last in fields:
            faults.append(f"the LSM has {last} twice")
        fields[last] = value
    for name in LSM_FIELDS:
        if not fields.get(name):
            faults.append(f"the LSM has no {name}, or it is empty")
    if faults:
        return faults

    version = re.match(rb"\S+ \(([^)]+)\)", source("CHANGELOG"))
    trailer = re.search(rb"^ -- .+?  (\S.*)$", source("CHANGELOG"), re.MULTILINE)
    project = re.search(rb"^project\(\S+ VERSION (\S+)", source("CMakeLists.txt"), re.MULTILINE)
    released = email.utils.parsedate_to_datetime(trailer.group(1).decode())
    released = released.astimezone(datetime.timezone.utc).date().isoformat()
    if fields["Version"] != version.group(1).decode():
        faults.append(f"the LSM's Version {fields['Version']} is not CHANGELOG's newest")
    if fields["Version"] != project.group(1).decode():
        faults.append(f"the LSM's Version {fields['Version']} is not CMakeLists.txt's")
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", fields["Entered-date"]):
        faults.append(f"the LSM's Entered-date {fields['Entered-date']} is not YYYY-MM-DD")
    elif fields["Entered-date"] != released:
        faults.append(f"the LSM's Entered-date {fields['Entered-date']} is not {released}, "
                      "the date of CHANGELOG's newest entry")
    if fields["Copying-policy"] != source("LICENSE").decode().splitlines()[0].strip():
        faults.append(f"the LSM's Copying-policy {fields['Copying-policy']} is not LICENSE's")
    readme = source("README.md").decode()
    for site in LSM_SITES:
        if site in fields and fields[site] not in readme:
            faults.append(f"the LSM's {site} {fields[site]} is not one README.md names")
    return faults


def main(zip_path, program_path):
    faults = []
    zip_name = os.path.basename(zip_path)
    package, _, extension = zip_name.partition(".")
    if extension != "ZIP" or not PACKAGE_NAME.fullmatch(package.lower()) or package != package.upper():
        faults.append(f"{zip_name}: not a package name of 8 characters of a-z, 0-9, _ in .ZIP")
    with zipfile.ZipFile(zip_path) as archive:
        faults += layout_faults(archive, package)
        names = set(archive.namelist())
        for name in sorted(names):
            if name.endswith((".TXT", ".LSM")):
                faults += text_faults(name, archive.read(name))
        lsm = f"APPINFO/{package}.LSM"
        if lsm in names:
            faults += lsm_faults(archive.read(lsm))
        docs = f"DOC/{package}/"
        if docs + "README.TXT" in names and \
                archive.read(docs + "README.TXT") != dos_text(source("doc/dos-readme.txt")):
            faults.append("README.TXT is not doc/dos-readme.txt in CR LF")
        if docs + "LICENSE.TXT" in names and \
                archive.read(docs + "LICENSE.TXT") != dos_text(source("LICENSE")):
            faults.append("LICENSE.TXT is not LICENSE in CR LF")
        if docs + "TANDIFEX.TXT" in names:
            manual = archive.read(docs + "TANDIFEX.TXT")
            for section in re.findall(rb"^\.SH (.+)$", source("man/tandifex.1"), re.MULTILINE):
                heading = section.strip(b'"')
                if not re.search(rb"^" + re.escape(heading) + rb"\r$", manual, re.MULTILINE):
                    faults.append(f"TANDIFEX.TXT has no section {heading.decode()}")
        program = f"BIN/{package}.COM"
        if program in names:
            with open(program_path, "rb") as f:
                if archive.read(program) != f.read():
                    faults.append(f"{program} is not the program built")
    for fault in faults:
        print("package-dos:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
