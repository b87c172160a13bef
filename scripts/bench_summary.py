#!/usr/bin/env python3
"""Sums up several runs of one benchmark: the minimum, median and maximum of every ratio it printed.

    bench_summary.py RUN1.log RUN2.log [...]

A ratio is a number written right after an "x" ("x1.83 the bare window", "x0.56 SQLite (0.0312 s)"). The lines
of the runs are matched by their shape: the line with every number in it blanked out and its runs of blanks
taken as one, and among lines of the same shape, by their order in the run. Each matched line is printed once, with each of its ratios written as
"x<min>/<median>/<max>" (a ratio equal in every run, such as a target, as printed) and the other numbers as the
first run gave them; a line that some run did not print is named with the number of runs that printed it, and
a line with a verdict ("met", "MISSED") says in how many runs it missed. Lines without a ratio are left out.
"""
import re
import statistics
import sys

RATIO = re.compile(r"(?<![A-Za-z0-9_])x(\d+(?:\.\d+)?)")
NUMBER = re.compile(r"\d+(?:[.,]\d+)*")
VERDICT = re.compile(r"(?<![A-Za-z])(met|MISSED)(?![A-Za-z])")


def shape(line):
    # Numbers printed in a fixed width leave more or fewer blanks before them: blanks count as one.
    return " ".join(VERDICT.sub("?", NUMBER.sub("#", line)).split())


def ratio_lines(text):
    """(shape, occurrence) -> (line, [ratios]) for every line holding a ratio, in order."""
    out = []
    seen = {}
    for line in text.splitlines():
        ratios = [float(m.group(1)) for m in RATIO.finditer(line)]
        if not ratios:
            continue
        key = shape(line)
        n = seen.get(key, 0)
        seen[key] = n + 1
        verdicts = VERDICT.findall(line)
        out.append(((key, n), line.rstrip(), (ratios, "MISSED" in verdicts, bool(verdicts))))
    return out


def summary(texts):
    runs = [ratio_lines(t) for t in texts]
    order = []
    values = {}
    first_line = {}
    for run in runs:
        for key, line, found in run:
            if key not in values:
                order.append(key)
                values[key] = []
                first_line[key] = line
            values[key].append(found)
    lines = []
    for key in order:
        line = first_line[key]
        found = [f for f in values[key] if len(f[0]) == len(values[key][0][0])]
        columns = list(zip(*[f[0] for f in found]))
        parts = []
        for column in columns:
            if min(column) == max(column):
                parts.append(None)  # the same in every run (a target): as printed
            else:
                parts.append("x%s/%s/%s" % (fmt(min(column)), fmt(statistics.median(column)), fmt(max(column))))
        it = iter(parts)

        def ratio(m):
            part = next(it)
            return m.group(0) if part is None else part

        text = VERDICT.sub("", RATIO.sub(ratio, line)).rstrip()
        notes = []
        if len(found) != len(texts):
            notes.append("in %d of %d runs" % (len(found), len(texts)))
        if any(f[2] for f in found):
            missed = sum(1 for f in found if f[1])
            notes.append("MISSED in %d of %d runs" % (missed, len(found)) if missed else "met in every run")
        if notes:
            text += "   [" + "; ".join(notes) + "]"
        lines.append(text)
    return lines


def fmt(v):
    return "%.2f" % v


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    texts = []
    for path in argv[1:]:
        with open(path, encoding="utf-8", errors="replace") as f:
            texts.append(f.read())
    print("ratios over %d runs as x<min>/<median>/<max>:" % len(texts))
    for line in summary(texts):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
