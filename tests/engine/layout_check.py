#!/usr/bin/env python3
"""New database files made by the engine, read by the independent checker tools/orvcheck.py.

The engine-made file must have the figures of the format; damaged copies must each be caught. Paths of the
helper program and the checker come from ORVEX_MAKE_FILE and ORVEX_CHECKER.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

MAKE_FILE = os.environ["ORVEX_MAKE_FILE"]
CHECKER = os.environ["ORVEX_CHECKER"]
MiB = 1024 * 1024


def make(path, init_size, index_size):
    subprocess.run([MAKE_FILE, path, str(init_size), str(index_size)], check=True)


def check(path, *options):
    run = subprocess.run([sys.executable, CHECKER, "--json", *options, path], capture_output=True, text=True)
    if run.returncode == 2:
        raise AssertionError("checker could not read %s: %s" % (path, run.stderr))
    return run.returncode, json.loads(run.stdout)


class LayoutCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvex-layout-")
        cls.books = os.path.join(cls.dir, "books.orv")
        make(cls.books, MiB, 512 * 1024)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_program_parameters_give_the_figures_of_the_format(self):
        status, f = check(self.books)
        self.assertEqual(f["errors"], [])
        self.assertEqual(f["warnings"], [])
        self.assertEqual(status, 0)
        self.assertEqual(f["fileLength"], 8 * MiB)
        self.assertEqual(f["fileSize"], 8 * MiB)
        # Made by the ordinary open (whose schema load committed once) and closed cleanly.
        self.assertEqual((f["initialized"], f["dirty"], f["currentRoot"]), (1, 0, 1))
        self.assertEqual((f["formatMajor"], f["formatMinor"], f["buildMode"], f["version"]), (3, 62, 68, 362))
        for r, root in enumerate(f["roots"]):
            self.assertEqual(root["indexCapacity"], 524288)
            self.assertEqual(root["shadowCapacity"], 524288)
            self.assertEqual(root["handleCount"], 8194)
            self.assertEqual(root["freeHandleHead"], 0)
        self.assertEqual(f["roots"][0]["indexOffset"], 4096)
        self.assertEqual(f["roots"][1]["indexOffset"], 4096 + 4 * 524288)
        self.assertEqual(f["indexAreasEnd"], 4198400)
        self.assertEqual(f["bitmapPages"], 9)
        self.assertEqual(f["bitmapPageOffsets"], [4198400 + 4096 * k for k in range(9)])
        self.assertEqual(f["highWater"], 4198400)
        m = f["metatable"]
        self.assertEqual((m["offset"], m["size"], m["quanta"]), (4235264, 1041, 66))
        self.assertEqual(m["name"], "Metatable")
        self.assertEqual(m["fields"][:3], ["name", "fields", "fields[]"])
        self.assertEqual(len(m["fields"]), 17)
        self.assertEqual((m["nColumns"], m["fixedSize"]), (5, 52))
        self.assertEqual(f["tables"], [])
        # Header, both index areas, nine pages and the Metatable: exactly what is marked taken.
        self.assertEqual(f["takenQuanta"], 4235264 // 16 + 66)
        self.assertEqual(f["claimedQuanta"], f["takenQuanta"])

    def test_smallest_parameters(self):
        path = os.path.join(self.dir, "small.orv")
        make(path, 0, 0)
        status, f = check(path)
        self.assertEqual(f["errors"], [])
        self.assertEqual(status, 0)
        self.assertEqual(f["fileLength"], MiB)
        self.assertEqual(f["roots"][0]["indexCapacity"], 9216)
        self.assertEqual(f["bitmapPages"], 1)
        self.assertEqual(f["metatable"]["offset"], 4096 + 8 * 9216 + 4096)

    def damaged(self, name, patches, *options):
        """A copy of the books with (offset, format, value) patches applied; returns the checker's errors."""
        path = os.path.join(self.dir, name)
        shutil.copyfile(self.books, path)
        with open(path, "r+b") as f:
            for offset, fmt, value in patches:
                f.seek(offset)
                f.write(struct.pack(fmt, value))
        status, figures = check(path, *options)
        self.assertEqual(status, 1, name)
        return " | ".join(figures["errors"])

    def test_damage_is_caught(self):
        # The committed root's place in the header and its index area: the damage goes where the checker reads.
        with open(self.books, "rb") as f:
            head = f.read(0x40)
        root_at = 0x10 + 24 * struct.unpack_from("<I", head, 0x04)[0]
        idx0 = struct.unpack_from("<I", head, root_at)[0]
        meta = 4235264
        first_page = 4198400
        cases = [
            ("uninitialized", [(0x0C, "<I", 0)], "not a database"),
            ("root index 2", [(0x04, "<I", 2)], "currentRoot is 2"),
            ("incompatible mode", [(0x44, "<I", 63), (0x48, "<I", 67)], "incompatible version 363"),
            ("clean file of other size", [(0x00, "<I", 4 * MiB)], "differs from the file length"),
            ("shadow unpaired", [(0x10 + 24 + 4, "<I", 8192)], "not paired"),
            ("handle 0 used", [(idx0, "<I", meta)], "handle 0"),
            # Handles 20 and 21 free, chained into each other.
            ("free chain cycle", [(root_at + 20, "<I", 20), (idx0 + 4 * 20, "<I", 0x80000015),
                                  (idx0 + 4 * 21, "<I", 0x80000014)], "cycle"),
            ("free chain into an object", [(root_at + 20, "<I", 1)], "holds an object"),
            # Metatable quantum cleared in the first bitmap page's description of it (page 8).
            ("bitmap bit cleared", [(first_page + 8 * 4096 + (meta % (512 * 1024)) // 128, "<B", 0xFE)],
             "not marked taken"),
            # A second record whose place lies inside the Metatable.
            ("records overlapping", [(idx0 + 4 * 8194, "<I", meta + 16), (root_at + 16, "<I", 8195)], "overlaps"),
            ("metatable marked internal", [(idx0 + 4, "<I", meta + 2)], "not the Metatable record"),
            ("record size too small", [(meta, "<I", 4)], "smaller than its header"),
            ("record beyond file", [(idx0 + 4 * 9000, "<I", 8 * MiB - 16), (root_at + 16, "<I", 9001),
                                    (8 * MiB - 16, "<I", 64)], "beyond the end of the file"),
            ("bitmap page missing", [(idx0 + 4 * 10, "<I", 0x80000000)], "no bitmap page describes"),
            ("metatable renamed", [(meta + 800, "<B", ord("X"))], "not 'Metatable'"),
            ("row chain to a free handle", [(meta + 40, "<I", 9000), (meta + 44, "<I", 9000)],
             "not a record of the table"),
        ]
        for name, patches, expected in cases:
            with self.subTest(name):
                self.assertIn(expected, self.damaged(name.replace(" ", "_") + ".orv", patches))

    def test_leaked_space_is_a_problem_only_when_strict(self):
        # One quantum past the Metatable marked taken, owned by nothing.
        leak = 4235264 + 66 * 16
        patch = [(4198400 + 8 * 4096 + (leak % (512 * 1024)) // 128, "<B", 0x07)]
        self.assertIn("belong to no object", self.damaged("leak_strict.orv", patch, "--strict"))
        path = os.path.join(self.dir, "leak_strict.orv")
        status, figures = check(path)
        self.assertEqual(status, 0)
        self.assertEqual(len(figures["warnings"]), 1)
        self.assertEqual(check(self.books, "--strict")[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
