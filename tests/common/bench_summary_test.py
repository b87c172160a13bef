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

    def test_a_row_against_two_peers_sums_up_each_ratio_on_its_own(self):
        # A row of the books benchmarks: each peer's median ratio of the rounds, with their least and greatest.
        row = ("100k year-end closing, committed then cancelled   10.00 12.00 14.00   40.00 41.00 42.00   "
               "20.00 21.00 22.00   x%s (x%s-x%s)   x%s (x%s-x%s)   (target >= 2.0 SQLite, >= 1.5 tuned) %s\n")
        runs = [row % ("3.40", "3.10", "3.90", "1.62", "1.40", "1.80", "met"),
                row % ("3.00", "2.80", "3.20", "1.45", "1.30", "1.70", "MISSED"),
                row % ("3.60", "3.30", "4.00", "1.70", "1.55", "1.90", "met")]
        lines = bench_summary.summary(runs)
        self.assertEqual(len(lines), 1)
        self.assertIn("x3.00/3.40/3.60 (x2.80/3.10/3.30-x3.20/3.90/4.00)", lines[0])
        self.assertIn("x1.45/1.62/1.70 (x1.30/1.40/1.55-x1.70/1.80/1.90)", lines[0])
        self.assertIn("(target >= 2.0 SQLite, >= 1.5 tuned)", lines[0])
        self.assertIn("[MISSED in 1 of 3 runs]", lines[0])

    def test_rows_of_two_sizes_stay_apart(self):
        runs = ["100k trial balance   1.00   x2.00 (x1.90-x2.10)\n1M trial balance   9.00   x1.60 (x1.50-x1.70)\n"] * 2
        lines = bench_summary.summary(runs)
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith("100k"))
        self.assertTrue(lines[1].startswith("1M"))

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
