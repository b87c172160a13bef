#!/usr/bin/env python3
"""Reader and writer of ".obf" backup archives, written from the format alone (standard library only).

It checks the program's archiver from outside: archives it writes must extract here, and archives written
here must restore there.

  obf_archive.py list ARCHIVE                 print the header, the records and their blocks as JSON
  obf_archive.py extract ARCHIVE DEST         write every stored file under its bare name into DEST
  obf_archive.py create ARCHIVE [--title T] [--max-size N] [--level L] NAME=SOURCE ...
                                              store SOURCE's bytes and date under the name NAME

Format: int32 little-endian integers, 8-bit Big5 (code page 950) texts without terminator.
  Names are full paths: archives made by the program on Linux hold the POSIX path ("/home/u/db/books.orv"),
  archives made on Windows a drive path ("C:\\Data\\db\\books.orv"); both are read, and extract takes the
  part after the last '/' or '\\'. A name Big5 holds only as a look-alike (a cent sign, a bullet) is refused.
  header   title length, title, total size, file count            (first volume only)
  record   name length: 0 = end; "NEXT:DISK" + 3 digits = continue in volume <base>.<digits>;
           else a file: name, DOS date-time, segment
  segment  b"EC2\\0", blocks (n > 0: n bytes of one zlib stream of at most 16384 bytes once inflated;
           n < 0: -n raw bytes), int32 0
"""
import json
import os
import struct
import sys
import time
import zlib

BLOCK = 16384
RESERVE = BLOCK + 100
MAGIC = b"EC2\x00"
VOLUME_PREFIX = b"NEXT:DISK"


class Damaged(Exception):
    pass


def volume_name(archive, k):
    base, ext = os.path.splitext(archive)
    return "%s.%03d" % (base, k % 1000)


def dos_from_time(t):
    lt = time.localtime(t)
    if lt.tm_year < 1980:
        return (1 << 21) | (1 << 16)
    return (((lt.tm_year - 1980) << 25) | (lt.tm_mon << 21) | (lt.tm_mday << 16)
            | (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2))


def time_from_dos(d):
    tm = (1980 + (d >> 25), (d >> 21) & 15, (d >> 16) & 31, (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2,
          0, 0, -1)
    return time.mktime(tm)


class VolumeReader:
    """Reads the byte stream of an archive across its volumes."""

    def __init__(self, archive):
        self.archive = archive
        self.volume = 1
        self.f = open(archive, "rb")

    def take(self, n):
        data = self.f.read(n)
        if len(data) != n:
            raise Damaged("archive ends early in volume %d" % self.volume)
        return data

    def int32(self):
        return struct.unpack("<i", self.take(4))[0]

    def next_volume(self, record):
        expected = VOLUME_PREFIX + b"%03d" % ((self.volume + 1) % 1000)
        if record != expected:
            raise Damaged("volume record %r, expected %r" % (record, expected))
        if self.f.read(1):
            raise Damaged("bytes after the volume record")
        self.f.close()
        self.volume += 1
        self.f = open(volume_name(self.archive, self.volume), "rb")


def read_segment(r, blocks, write):
    """Reads one segment, handing each block's data to write() and noting its length field in `blocks`."""
    if r.take(4) != MAGIC:
        raise Damaged("bad segment magic")
    while True:
        n = r.int32()
        if n == 0:
            return
        if n > BLOCK or n < -BLOCK:
            raise Damaged("block length %d" % n)
        data = r.take(abs(n))
        if n > 0:
            d = zlib.decompressobj(15)
            out = d.decompress(data, BLOCK)
            if not d.eof or d.unused_data or d.unconsumed_tail:
                raise Damaged("zlib block does not end within %d bytes" % BLOCK)
            data = out
        blocks.append(n)
        write(data)


def walk(archive, start, finish):
    """Reads the whole archive and its volumes. start(record) returns the function that takes the record's
    data block by block; finish(record) is called once its data is complete. Returns the header."""
    r = VolumeReader(archive)
    n = r.int32()
    if n < 0 or n > 65536:
        raise Damaged("title length %d" % n)
    title = r.take(n)
    total, count = r.int32(), r.int32()
    header = {"title": decode_text(title), "total": total, "count": count, "records": []}
    current, write = None, None
    while True:
        n = r.int32()
        if n == 0:
            break
        if n < 0 or n > 65536:
            raise Damaged("name length %d" % n)
        name = r.take(n)
        if name.startswith(VOLUME_PREFIX):
            if current is None:
                raise Damaged("volume record before any file")
            r.next_volume(name)
            current["volumes"] += 1
            read_segment(r, current["blocks"], write)
            continue
        if current is not None:
            finish(current)
        dos = r.int32() & 0xFFFFFFFF
        current = {"name": decode_text(name), "dos": dos, "blocks": [], "volumes": 1}
        header["records"].append(current)
        write = start(current)
        read_segment(r, current["blocks"], write)
    if current is not None:
        finish(current)
    if r.f.read(1):
        raise Damaged("bytes after the end record")
    r.f.close()
    header["volumes"] = r.volume
    return header


def encode_text(text):
    """The Big5 bytes of a name or title. ValueError when Big5 cannot hold it exactly: the codec writes a
    look-alike for a few characters (a cent sign, a bullet), which would read back as another character."""
    data = text.encode("cp950")  # UnicodeEncodeError, a ValueError, for a character Big5 lacks
    if data.decode("cp950") != text:
        raise ValueError("Big5 holds %r only with look-alike characters" % text)
    return data


def decode_text(data):
    try:
        return data.decode("cp950")
    except UnicodeDecodeError:
        raise Damaged("a text that is not Big5: %r" % data)


def bare_name(stored):
    parts = stored.replace("\\", "/").split("/")
    part = parts[-1]
    if part in ("", ".", "..") or ".." in parts or any(ord(c) < 32 or ord(c) == 127 for c in stored):
        raise Damaged("unsafe stored name %r" % stored)
    return part


def extract(archive, dest):
    """Extracts into DEST; the files are kept only when the whole archive reads without a fault."""
    done, open_files = [], {}

    def start(rec):
        if rec["name"] == "FILE:LIST":
            return lambda data: None
        path = os.path.join(dest, bare_name(rec["name"]))
        f = open(path + ".part", "wb")
        open_files[id(rec)] = (f, path)
        return f.write

    def finish(rec):
        if id(rec) in open_files:
            f, path = open_files.pop(id(rec))
            f.close()
            t = time_from_dos(rec["dos"])
            os.utime(path + ".part", (t, t))
            done.append(path)

    try:
        walk(archive, start, finish)
    except BaseException:
        for f, path in open_files.values():
            f.close()
            done.append(path)
        for path in done:
            if os.path.exists(path + ".part"):
                os.unlink(path + ".part")
        raise
    for path in done:
        os.replace(path + ".part", path)
    return done


def list_archive(archive):
    def start(rec):
        rec["size"] = 0

        def count(data):
            rec["size"] += len(data)
        return count

    return walk(archive, start, lambda rec: None)


class VolumeWriter:
    def __init__(self, archive, max_size):
        self.archive, self.max_size, self.volume = archive, max_size, 1
        self.f = open(archive, "wb")

    def put(self, data):
        self.f.write(data)

    def int32(self, v):
        self.put(struct.pack("<i", v))

    def full(self):
        return self.max_size > 0 and self.f.tell() >= self.max_size - RESERVE

    def next_volume(self):
        self.volume += 1
        record = VOLUME_PREFIX + b"%03d" % (self.volume % 1000)
        self.int32(len(record))
        self.put(record)
        self.f.close()
        self.f = open(volume_name(self.archive, self.volume), "wb")


def create(archive, entries, title="Backup orvex", max_size=0, level=1):
    sources = [(encode_text(name), src) for name, src in entries]
    total = sum(os.path.getsize(src) for _, src in sources) & 0xFFFFFFFF
    t = encode_text(title)
    w = VolumeWriter(archive, max_size)
    w.int32(len(t))
    w.put(t)
    w.put(struct.pack("<I", total))
    w.int32(len(sources))
    for name, src in sources:
        w.int32(len(name))
        w.put(name)
        w.put(struct.pack("<I", dos_from_time(os.path.getmtime(src))))
        with open(src, "rb") as f:
            data = f.read(BLOCK)
            while True:
                w.put(MAGIC)
                while data and not w.full():
                    z = zlib.compress(data, level)
                    if len(z) < BLOCK:
                        w.int32(len(z))
                        w.put(z)
                    else:
                        w.int32(-len(data))
                        w.put(data)
                    data = f.read(BLOCK)
                w.int32(0)
                if not data:
                    break
                w.next_volume()
    w.int32(0)
    w.f.close()
    return w.volume


def main(argv):
    if len(argv) >= 2 and argv[0] == "list":
        print(json.dumps(list_archive(argv[1]), ensure_ascii=False, indent=1))
        return 0
    if len(argv) == 3 and argv[0] == "extract":
        for p in extract(argv[1], argv[2]):
            print(p)
        return 0
    if len(argv) >= 3 and argv[0] == "create":
        archive, title, max_size, level, entries = argv[1], "Backup orvex", 0, 1, []
        i = 2
        while i < len(argv):
            a = argv[i]
            if a == "--title":
                title, i = argv[i + 1], i + 2
            elif a == "--max-size":
                max_size, i = int(argv[i + 1]), i + 2
            elif a == "--level":
                level, i = int(argv[i + 1]), i + 2
            else:
                name, _, src = a.partition("=")
                entries.append((name, src))
                i += 1
        print(create(archive, entries, title, max_size, level))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Damaged as e:
        print("damaged archive: %s" % e, file=sys.stderr)
        sys.exit(1)
    except ValueError as e:
        print("refused: %s" % e, file=sys.stderr)
        sys.exit(1)
