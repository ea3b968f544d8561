#!/usr/bin/env python3
"""Writes FOLDER as a zip archive whose one top folder is FOLDER's name, the
same bytes whenever the files are the same: entries in the byte order of
their paths, each folder before what it holds; files with mode 0644, folders
0755; every time stamp SOURCE_DATE_EPOCH (from the environment; else the time
of the last commit of --source-dir; else 1980-01-01 00:00:00 UTC, the
earliest time that a zip entry can hold), as UTC; no owner and no extra
fields.

  python3 write_zip.py --source-dir . --out OzaChao-1.0.0.zip build/package/OzaChao
"""
import argparse
import os
import subprocess
import sys
import time
import zipfile

# 1980-01-01 00:00:00 UTC.
EARLIEST = 315532800


def source_date_epoch(source_dir):
    text = os.environ.get("SOURCE_DATE_EPOCH")
    if text is None:
        try:
            text = subprocess.run(
                ["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            return EARLIEST
    if not text.isdigit():
        sys.exit(f"write_zip: SOURCE_DATE_EPOCH is '{text}', not a number of seconds")
    return max(int(text), EARLIEST)


def entries(folder):
    """The archive's names below the top folder, and the paths they come from."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top + "/", folder)]
    for parent, folders, files in os.walk(folder):
        relative = os.path.relpath(parent, folder)
        prefix = top + "/" if relative == "." else f"{top}/{relative}/"
        found += [(prefix + name + "/", os.path.join(parent, name)) for name in folders]
        found += [(prefix + name, os.path.join(parent, name)) for name in files]
    # A folder's name is the start of the names that it holds: it sorts first.
    return sorted(found, key=lambda entry: entry[0].encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("folder")
    options = parser.parse_args()

    stamp = time.gmtime(source_date_epoch(options.source_dir))[:6]
    with zipfile.ZipFile(options.out, "w") as archive:
        for name, path in entries(options.folder):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, whose mode the high bits hold
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10  # and MS-DOS's folder bit
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as file:
                    archive.writestr(info, file.read(), compresslevel=9)


if __name__ == "__main__":
    main()
