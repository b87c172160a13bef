#!/usr/bin/env python3
"""Interoperability of the program's archiver (through archive_tool) with the independent reader and writer
tools/obf_archive.py, both ways, with and without volumes.

usage: archive_interop.py ARCHIVE_TOOL OBF_ARCHIVE_PY
"""
import importlib.util
import os
import random
import shutil
import subprocess
import sys
import tempfile

tool, obf_path = sys.argv[1], sys.argv[2]
spec = importlib.util.spec_from_file_location("obf_archive", obf_path)
obf = importlib.util.module_from_spec(spec)
spec.loader.exec_module(obf)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    p = subprocess.run([tool, *args], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("archive_tool %s failed: %s" % (" ".join(args), p.stderr))


def run_failing(*args):
    """Runs archive_tool expecting a failure; returns its error output. The time-out only guards against a
    hang."""
    p = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    check(p.returncode == 1, "archive_tool %s should fail (status %d)" % (" ".join(args), p.returncode))
    return p.stderr


def write(path, data, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


rng = random.Random(5)
work = tempfile.mkdtemp(prefix="archive-interop-")
try:
    src = os.path.join(work, "src")
    os.mkdir(src)
    sizes = [0, 1, 16383, 16384, 16385, 3 * 16384 + 7]
    files = {}
    stamp = 1700000000
    for size in sizes:
        for kind in ("random", "zeros"):
            data = bytes(rng.getrandbits(8) for _ in range(size)) if kind == "random" else bytes(size)
            path = os.path.join(src, "%s%d.orv" % (kind, size))
            write(path, data, stamp)
            files[path] = data

    # The program writes, the independent reader extracts: one volume, with the file-ID list.
    for label, extra in (("one volume", ["--file-ids"]), ("50000-byte volumes", ["--max-size", "50000"])):
        case = os.path.join(work, label.replace(" ", "_"))
        os.mkdir(case)
        archive = os.path.join(case, "b.obf")
        run("backup", *extra, archive, *files.keys())
        out = os.path.join(case, "out")
        os.mkdir(out)
        header = obf.list_archive(archive)
        names = [r["name"] for r in header["records"]]
        check(names[0] == "FILE:LIST" if "--file-ids" in extra else "FILE:LIST" not in names,
              label + ": file-ID list record")
        for r in header["records"]:
            if r["name"] == "FILE:LIST":
                continue
            size = len(files[r["name"]])
            check(len(r["blocks"]) == (size + 16383) // 16384, label + ": block count of " + r["name"])
            if "zeros" in r["name"]:
                check(all(0 < n < 128 for n in r["blocks"]), label + ": small compressed blocks " + r["name"])
            elif size >= 16384:
                check(r["blocks"][0] == -16384, label + ": raw first block of " + r["name"])
        obf.extract(archive, out)
        for path, data in files.items():
            got = os.path.join(out, os.path.basename(path))
            check(read(got) == data, label + ": byte-identical " + got)
            check(int(os.path.getmtime(got)) == stamp, label + ": date of " + got)
        if "--max-size" in extra:
            check(header["volumes"] >= 3, label + ": several volumes (%d)" % header["volumes"])
            for k in range(1, header["volumes"] + 1):
                v = archive if k == 1 else obf.volume_name(archive, k)
                check(os.path.getsize(v) < 50000, label + ": volume %d below the limit" % k)

    # The independent writer writes Windows-style and Big5 names, the program restores them.
    big5 = "功課.orv"  # 功 = A5 5C: its trail byte is a backslash
    check(b"\xa5\x5c" in big5.encode("cp950"), "the Big5 name has a 0x5C trail byte")
    payloads = {
        "C:\\Data\\Books\\db\\books.orv": bytes(rng.getrandbits(8) for _ in range(70000)) + bytes(30000),
        "D:\\備份\\" + big5: bytes(rng.getrandbits(8) for _ in range(5000)),
        "許可.orv": b"",
        "E:\\日文\\あいうД①.orv": b"kana, Cyrillic and circled digits of the extension rows",
    }
    for label, extra in (("python archive", []), ("python volumes", ["--max-size", "50000"])):
        case = os.path.join(work, label.replace(" ", "_"))
        os.mkdir(case)
        entries = []
        for i, (name, data) in enumerate(payloads.items()):
            p = os.path.join(case, "input%d" % i)
            write(p, data, stamp + 2 * i)
            entries.append((name, p))
        archive = os.path.join(case, "w.obf")
        volumes = obf.create(archive, entries, "Backup orvex", int(extra[1]) if extra else 0)
        if extra:
            check(volumes >= 2, label + ": several volumes (%d)" % volumes)
        out = os.path.join(case, "out")
        os.mkdir(out)
        run("restore", archive, out)
        expected = sorted(name.replace("\\", "/").split("/")[-1] for name in payloads)
        check(sorted(os.listdir(out)) == expected, label + ": restored names %r" % sorted(os.listdir(out)))
        for i, (name, data) in enumerate(payloads.items()):
            got = os.path.join(out, name.replace("\\", "/").split("/")[-1])
            check(os.path.exists(got) and read(got) == data, label + ": byte-identical " + got)
            check(os.path.exists(got) and int(os.path.getmtime(got)) == stamp + 2 * i, label + ": date of " + got)
    # A missing volume ends the restore with an error naming it; nothing is left in the destination.
    case = os.path.join(work, "missing_volume")
    os.mkdir(case)
    archive = os.path.join(case, "m.obf")
    run("backup", "--max-size", "50000", archive, *files.keys())
    os.unlink(obf.volume_name(archive, 3))
    out = os.path.join(case, "out")
    os.mkdir(out)
    err = run_failing("restore", archive, out)
    check(obf.volume_name(archive, 3) in err, "missing volume named in %r" % err)
    check(os.listdir(out) == [], "nothing left after the missing volume: %r" % os.listdir(out))

    # Names Big5 holds only as a look-alike are refused by both writers, never stored renamed.
    case = os.path.join(work, "look_alike")
    os.mkdir(case)
    for name in ("price\u00a2.txt", "yen\u00a5.txt", "a\u2022b.txt"):
        path = os.path.join(case, name)
        write(path, b"x", stamp)
        err = run_failing("backup", os.path.join(case, "b.obf"), path)
        check(path in err, "refused name %r named in %r" % (name, err))
        try:
            obf.create(os.path.join(case, "p.obf"), [(name, path)])
            check(False, "the Python writer stored %r" % name)
        except ValueError:
            pass
        os.unlink(path)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d checks failed" % len(failures))
    sys.exit(1)
print("interoperability: all checks passed")
