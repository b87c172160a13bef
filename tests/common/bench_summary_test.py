#!/usr/bin/env python3
"""The summary of several benchmark runs (scripts/bench_summary.py): each ratio's minimum, median and maximum
over the runs, lines matched by their shape and their order, a line missing from a run named as such."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import bench_summary  # noqa: E402

RUNS = [
    "books: 1000 vouchers\n"
    "  general-ledger listing   0.1291 s  target < 0.500 s  x2.27 SQLite (0.2935 s)    met\n"
    "  trial balance            0.0240 s  target < 0.500 s  x4.42 SQLite (0.1062 s)    met\n"
    "  100000 vouchers: program 0.951 s, bare window 0.400 s: x2.38 the bare window; target at most x2.0: MISSED\n"
    "  1000000 vouchers: program 1.511 s, bare window 0.762 s: x1.98 the bare window; target at most x2.0: met\n"
    "  save service + commit     8.010 ms  x1.81 bare\n",
    "books: 1000 vouchers\n"
    "  general-ledger listing   0.1756 s  target < 0.500 s  x1.86 SQLite (0.3273 s)    MISSED\n"
    "  trial balance            0.0250 s  target < 0.500 s  x4.00 SQLite (0.1000 s)    met\n"
    "  100000 vouchers: program 0.900 s, bare window 0.450 s: x2.00 the bare window; target at most x2.0: met\n"
    "  1000000 vouchers: program 1.400 s, bare window 0.700 s: x2.00 the bare window; target at most x2.0: met\n"
    "  save service + commit    17.185 ms  x1.02 bare\n",
    "books: 1000 vouchers\n"
    "  general-ledger listing   0.1000 s  target < 0.500 s  x3.10 SQLite (0.3100 s)    met\n"
    "  100000 vouchers: program 0.800 s, bare window 0.500 s: x1.60 the bare window; target at most x2.0: met\n"
    "  1000000 vouchers: program 1.300 s, bare window 0.500 s: x2.60 the bare window; target at most x2.0: MISSED\n",
]


class SummaryTest(unittest.TestCase):
    def summary(self):
        return bench_summary.summary(RUNS)

    def test_min_median_max_of_each_ratio(self):
        lines = self.summary()
        listing = [l for l in lines if "general-ledger listing" in l]
        self.assertEqual(len(listing), 1)
        self.assertIn("x1.86/2.27/3.10 SQLite", listing[0])

    def test_lines_of_one_shape_are_matched_by_their_order(self):
        lines = [l for l in self.summary() if "bare window" in l]
        self.assertEqual(len(lines), 2)
        self.assertIn("x1.60/2.00/2.38 the bare window", lines[0])
        self.assertIn("x1.98/2.00/2.60 the bare window", lines[1])
        # The target is the same in every run: it stands as printed.
        self.assertIn("target at most x2.0:", lines[0])
        self.assertIn("[MISSED in 1 of 3 runs]", lines[0])
        self.assertIn("[MISSED in 1 of 3 runs]", lines[1])

    def test_numbers_of_other_widths_keep_the_line_one(self):
        saves = [l for l in self.summary() if "save service" in l]
        self.assertEqual(len(saves), 1)
        self.assertIn("x1.02/1.42/1.81 bare", saves[0])

    def test_a_line_missing_from_a_run_is_named(self):
        trial = [l for l in self.summary() if "trial balance" in l]
        self.assertEqual(len(trial), 1)
        self.assertIn("x4.00/4.21/4.42 SQLite", trial[0])
        self.assertIn("[in 2 of 3 runs; met in every run]", trial[0])

    def test_lines_without_a_ratio_are_left_out(self):
        self.assertFalse(any(l.startswith("books:") for l in self.summary()))

    def test_the_command_reads_the_logs(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, text in enumerate(RUNS):
                paths.append(os.path.join(d, "run%d" % i))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(bench_summary.main(["bench_summary.py"] + paths), 0)
            self.assertEqual(bench_summary.main(["bench_summary.py"]), 2)


if __name__ == "__main__":
    unittest.main()
