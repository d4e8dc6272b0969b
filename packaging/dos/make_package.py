#!/usr/bin/env python3
"""TANDIFEX.ZIP, the FreeDOS package, from a staged tree.

The Makefile stages BIN\\TANDIFEX.COM and DOC\\TANDIFEX\\ in STAGE; this
writes APPINFO\\TANDIFEX.LSM there from packaging/dos/tandifex.lsm.in and
zips the tree as FreeDOS's own packages are zipped (Info-ZIP's
`zip -9 -r -k`): an entry for every directory before what it holds, names
in the zip as they are on the disk, MS-DOS as the system that made them
with DOS attributes only, and every file deflated, which FreeDOS's package
manager unpacks in little memory.

The version and the date are those of the newest CHANGELOG entry, the one
the package is a release of: the LSM's Entered-date is the day that
version was entered, not the day of some later build, and every build of
one version gives the same zip byte for byte, each entry stamped with the
entry's time. The version is also CMakeLists.txt's project VERSION, which
names the Debian package; a build where the two disagree is refused.

Usage: make_package.py STAGE ZIP
"""

import datetime
import email.utils
import os
import re
import sys
import zipfile

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tandifex.lsm.in")
PACKAGE = "TANDIFEX"

# MS-DOS in the zip's "made by", and the DOS attribute bits Info-ZIP's -k keeps.
MADE_BY_MSDOS = 0
ATTRIBUTE_DIRECTORY = 0x10
ATTRIBUTE_ARCHIVE = 0x20


def read_text(path):
    with open(path, encoding="ascii") as f:
        return f.read()


def newest_release():
    """(version, when, maintainer) of the CHANGELOG's first entry, which is
    in Debian's form: `name (version) ...`, then ` -- who  RFC 2822 date`."""
    changelog = read_text(os.path.join(SOURCE_DIR, "CHANGELOG"))
    head = re.match(r"\S+ \(([^)]+)\)", changelog)
    trailer = re.search(r"^ -- (.+?)  (\S.*)$", changelog, re.MULTILINE)
    if not head or not trailer:
        sys.exit("make_package: CHANGELOG's first entry is not in Debian's form")
    when = email.utils.parsedate_to_datetime(trailer.group(2))
    return head.group(1), when.astimezone(datetime.timezone.utc), trailer.group(1)


def project_version():
    cmake = read_text(os.path.join(SOURCE_DIR, "CMakeLists.txt"))
    found = re.search(r"^project\(\S+ VERSION (\S+)", cmake, re.MULTILINE)
    if not found:
        sys.exit("make_package: no project VERSION in CMakeLists.txt")
    return found.group(1)


def lsm_text(version, when, maintainer):
    licence = read_text(os.path.join(SOURCE_DIR, "LICENSE")).splitlines()[0].strip()
    fields = {"VERSION": version, "ENTERED_DATE": when.strftime("%Y-%m-%d"),
              "AUTHOR": maintainer, "COPYING_POLICY": licence}
    text = re.sub(r"@([A-Z_]+)@", lambda m: fields[m.group(1)], read_text(TEMPLATE))
    return text.replace("\n", "\r\n")


def entries(stage):
    """Every directory and file under `stage`, as zip names, each directory
    before its contents."""
    names = []
    for top, dirs, files in os.walk(stage):
        dirs.sort()
        relative = os.path.relpath(top, stage)
        if relative != ".":
            names.append(relative.replace(os.sep, "/") + "/")
        names += [os.path.join(relative, f).replace(os.sep, "/").removeprefix("./")
                  for f in sorted(files)]
    return names


def main(stage, zip_path):
    version, when, maintainer = newest_release()
    if version != project_version():
        sys.exit(f"make_package: CHANGELOG's newest entry is {version}, "
                 f"CMakeLists.txt's project VERSION is {project_version()}")
    os.makedirs(os.path.join(stage, "APPINFO"), exist_ok=True)
    with open(os.path.join(stage, "APPINFO", PACKAGE + ".LSM"), "w", newline="",
              encoding="ascii") as f:
        f.write(lsm_text(version, when, maintainer))
    stamp = when.timetuple()[:6]
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name in entries(stage):
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = MADE_BY_MSDOS
            if name.endswith("/"):
                # A directory holds no data: stored, as Info-ZIP writes it.
                info.external_attr = ATTRIBUTE_DIRECTORY
                archive.writestr(info, b"")
                continue
            info.external_attr = ATTRIBUTE_ARCHIVE
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(stage, name), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    print(f"{zip_path}: {PACKAGE} {version} of {when:%Y-%m-%d}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
