#!/usr/bin/env python3
"""End-to-end check of bookgen.

Writes books with bookgen, then: both file checkers pass (orvcheck.py --strict and orvex_integrity); the books'
own checks pass with the asked number of vouchers (books_check); a second run with the same seed gives the
same dump and another seed a different one; an existing file, a bad number and a bad date are refused with
the usage and status 2, and nothing is written.

Usage: bookgen_check.py BUILD_DIR SOURCE_DIR [--vouchers N] [--closings K]
Prints the figures of each step; exit status 1 on the first failure.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time


def run(args, expect=0):
    started = time.monotonic()
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.monotonic() - started
    if result.returncode != expect:
        sys.exit("FAILED (status %d, expected %d): %s\n%s%s" % (
            result.returncode, expect, " ".join(args), result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"), took


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    build, source = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    vouchers = options[options.index("--vouchers") + 1] if "--vouchers" in options else "1000"
    bookgen = os.path.join(build, "tools", "bookgen")
    check = os.path.join(build, "tests", "books_check")
    integrity = os.path.join(build, "tests", "orvex_integrity")
    orvcheck = os.path.join(source, "tools", "orvcheck.py")
    with tempfile.TemporaryDirectory(prefix="bookgen-") as folder:
        first = os.path.join(folder, "first.orv")
        out, _, took = run([bookgen, first, "--seed", "7"] + options)
        print(out.strip(), "(%.1f s)" % took)
        out, _, _ = run([sys.executable, orvcheck, "--strict", first])
        print("orvcheck --strict: sound")
        out, _, _ = run([integrity, first])
        print("orvex_integrity:", out.strip())
        out, _, took = run([check, first, "--vouchers", vouchers])
        print("books_check:", out.strip(), "(%.1f s)" % took)

        second = os.path.join(folder, "second.orv")
        run([bookgen, second, "--seed", "7"] + options)
        dump1, _, _ = run([check, first, "--dump"])
        dump2, _, _ = run([check, second, "--dump"])
        if dump1 != dump2 or not dump1:
            sys.exit("FAILED: the same seed gave different books")
        other = os.path.join(folder, "other.orv")
        run([bookgen, other, "--seed", "8"] + options)
        dump3, _, _ = run([check, other, "--dump"])
        if dump3 == dump1:
            sys.exit("FAILED: another seed gave the same books")
        print("same seed, same dump (%d lines); another seed, another dump" % dump1.count("\n"))

        before = digest(first)
        _, err, _ = run([bookgen, first, "--vouchers", "10"], expect=2)
        if "usage:" not in err or digest(first) != before:
            sys.exit("FAILED: an existing file was not refused untouched")
        refused = os.path.join(folder, "refused.orv")
        for bad in (["--vouchers", "12x"], ["--vouchers", "-5"], ["--closings", "many"], ["--from", "2024/2/30"],
                    ["--till", "2024-03-01"], ["--from", "2024/03/01", "--till", "2024/02/01"], ["--seed"],
                    ["--colour", "red"]):
            _, err, _ = run([bookgen, refused] + bad, expect=2)
            if "usage:" not in err or os.path.exists(refused):
                sys.exit("FAILED: %s was not refused with the usage and nothing written" % " ".join(bad))
        print("refusals: an existing file, bad numbers, bad dates and unknown options give status 2")
    print("bookgen check passed")


if __name__ == "__main__":
    main()
