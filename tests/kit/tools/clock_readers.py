#!/usr/bin/env python3
"""Finds readers of the system clock in the program's sources.

The program reads the current time only through its clock (kit/datetime.cpp), so that tests can fix or step
it. Every other call that reads the wall clock is listed with its place; exit status 1 when there is one.
Monotonic timers (steady clocks, elapsed timers) measure durations and are not readers of the date.

Usage: clock_readers.py SOURCE_DIR
"""
import os
import re
import sys

FOLDERS = ["platform", "kit", "books", "print", "ledger", "reports", "exchange", "shell"]
ALLOWED = {os.path.join("kit", "datetime.cpp")}
READER = re.compile(
    r"\b(currentDateTime(Utc)?|currentDate|currentTime|currentMSecsSinceEpoch|currentSecsSinceEpoch"
    r"|system_clock|high_resolution_clock|gettimeofday|clock_gettime|ftime|timespec_get)\b"
    r"|(?<![\w.>])(::|std::)?time\s*\(\s*(nullptr|NULL|0|&)")
COMMENT = re.compile(r"//.*$")


def readers(source_dir):
    found = []
    for folder in FOLDERS:
        root = os.path.join(source_dir, folder)
        for path, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".hpp", ".cc")):
                    continue
                full = os.path.join(path, name)
                relative = os.path.relpath(full, source_dir)
                if relative in ALLOWED:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        if READER.search(COMMENT.sub("", line)):
                            found.append("%s:%d: %s" % (relative, number, line.strip()))
    return found


def main():
    found = readers(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print("%d reader(s) of the system clock outside kit/datetime.cpp" % len(found))
        return 1
    print("no reader of the system clock outside kit/datetime.cpp")
    return 0


if __name__ == "__main__":
    sys.exit(main())
