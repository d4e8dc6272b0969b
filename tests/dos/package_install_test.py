#!/usr/bin/env python3
"""TANDIFEX.ZIP installed as FreeDOS installs a package, then used from PATH.

FreeDOS's package manager unpacks a package under %DOSDIR%, each entry at
its path in the zip, and FreeDOS puts %DOSDIR%\\BIN on the PATH. No FreeDOS
installer can be had on the build machine, so the unpacking is done here,
on the host, into FDOS\\ of the folder that DOSBox mounts as C:; an entry
that would land outside %DOSDIR% fails the test, as it would break an
install. Then one DOSBox session sets DOSDIR=C:\\FDOS and the PATH as
FreeDOS does, and from another directory, where no TANDIFEX is, strips the
sample by the bare name TANDIFEX: STRIPPED.CFG must be the Linux build's,
the status 0 and standard output empty. The same command with the PATH
without %DOSDIR%\\BIN must find no program, so the run above came through
the PATH; and TYPE shows the installed README.TXT as the package has it.

Usage: package_install_test.py ZIP
Environment: as dos_e2e_test.py (TANDIFEX_COM, TANDIFEX_LINUX, DOSBOX).
"""

import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e", "dos"))
import dos_e2e_test as e2e  # noqa: E402

SESSION_SECONDS = 60


def install(zip_path, dosdir):
    """Unpacks the package under `dosdir` as FreeDOS's package manager does;
    the files written, as paths relative to `dosdir`."""
    written = []
    with zipfile.ZipFile(zip_path) as archive:
        for info in archive.infolist():
            target = os.path.realpath(os.path.join(dosdir, info.filename))
            if os.path.commonpath([target, os.path.realpath(dosdir)]) != os.path.realpath(dosdir):
                raise SystemExit(f"package-dos: {info.filename} would be unpacked outside %DOSDIR%")
            if info.is_dir():
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(archive.read(info))
            written.append(info.filename)
    return written


def run_installed(zip_path, work, failures):
    with open(e2e.SAMPLE, "rb") as f:
        sample = f.read()
    top = os.path.join(work, "c")
    installed = install(zip_path, os.path.join(top, "FDOS"))
    print(f"installed under C:\\FDOS: {', '.join(installed)}")
    for folder in ("WORK", "NOPATH"):
        os.makedirs(os.path.join(top, folder))
        with open(os.path.join(top, folder, "LYNX386.CFG"), "wb") as f:
            f.write(sample)
    linux_dir = os.path.join(work, "linux")
    os.makedirs(linux_dir)
    shutil.copy(e2e.SAMPLE, os.path.join(linux_dir, "lynx386.cfg"))
    linux = subprocess.run([e2e.LINUX, "lynx386.cfg"], cwd=linux_dir,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    expected = e2e.find_stripped(linux_dir)
    failures.check(linux.returncode == 0 and expected,
                   f"the Linux build ended with {linux.returncode} and "
                   f"{len(expected or b'')} bytes of stripped.cfg")

    commands = [
        # The session's helper puts a TANDIFEX.COM in C:\; only the
        # installed one may be found.
        "DEL \\TANDIFEX.COM",
        "SET DOSDIR=C:\\FDOS",
        "SET PATH=%DOSDIR%\\BIN;Z:\\",
        "CD \\WORK",
        "TANDIFEX LYNX386.CFG> \\OUT\\0.TXT",
        "CALL \\EL.BAT",
        "ECHO %EL%> \\OUT\\0.EL",
        "TYPE %DOSDIR%\\DOC\\TANDIFEX\\README.TXT> \\OUT\\README.TXT",
        "SET PATH=Z:\\",
        "CD \\NOPATH",
        "TANDIFEX LYNX386.CFG> \\OUT\\1.TXT",
    ]
    seconds = e2e.dosbox_session(top, commands, seconds=SESSION_SECONDS)
    failures.check(seconds is not None,
                   f"the DOSBox session did not end within {SESSION_SECONDS} s")

    status = e2e.read_or_none(os.path.join(top, "OUT", "0.EL"))
    output = e2e.read_or_none(os.path.join(top, "OUT", "0.TXT"))
    stripped = e2e.find_stripped(os.path.join(top, "WORK"))
    failures.check(not os.path.exists(os.path.join(top, "TANDIFEX.COM")),
                   "C:\\TANDIFEX.COM was not deleted before the run")
    failures.check(status is not None and status.strip() == b"0",
                   f"TANDIFEX through PATH ended with ERRORLEVEL {status!r}, not 0")
    failures.check(output == b"", f"TANDIFEX through PATH wrote {output!r} to standard output")
    failures.check(stripped == expected,
                   f"STRIPPED.CFG from the installed TANDIFEX is "
                   f"{None if stripped is None else len(stripped)} bytes, not the "
                   f"Linux build's {len(expected or b'')}")
    with zipfile.ZipFile(zip_path) as archive:
        readme = archive.read("DOC/TANDIFEX/README.TXT")
    failures.check(e2e.read_or_none(os.path.join(top, "OUT", "README.TXT")) == readme,
                   "TYPE %DOSDIR%\\DOC\\TANDIFEX\\README.TXT does not show the package's")
    failures.check(e2e.find_stripped(os.path.join(top, "NOPATH")) is None,
                   "with %DOSDIR%\\BIN off the PATH a TANDIFEX was still found")
    if seconds is not None and stripped == expected:
        print(f"the installed TANDIFEX, run through PATH: {len(stripped)} bytes, "
              f"as the Linux build's; {seconds:.1f} s in DOSBox")


def main(zip_path):
    return e2e.run_suite("package-dos install", "tandifex-fdpkg-",
                         [lambda work, failures: run_installed(zip_path, work, failures)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
