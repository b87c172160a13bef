#!/usr/bin/env python3
"""Independent checker of orvex database files.

Reads a database file without the engine: decodes the header, both roots, the committed object index and the
space bitmap, walks the free-handle chain and the table rows, and checks the invariants of the format:

  * the header is initialised, its root number is 0 or 1 and its version is one the engine accepts;
  * a clean file is exactly as long as the header says;
  * each root's index area lies in the file, holds its handles, and is paired with the other root's area;
  * handle 0 is free, handle 1 is the Metatable record, handles 2..8193 are bitmap pages or free;
  * the free-handle chain stays inside the used handles, holds only free entries and has no cycle;
  * every object (record or internal object) lies inside the file on a 16-byte boundary, no two objects,
    index areas, bitmap pages or the header share a byte, and all of them are marked taken in the bitmap;
  * the Metatable's record decodes, and the row chains of every table link forwards and backwards.

With --strict, space marked taken that belongs to no object of the committed state (leaked space) is a
problem too; otherwise it is a warning (a file whose last transaction was cut short may hold some).

Usage: orvcheck.py [--json] [--strict] FILE
Prints a summary (or the figures as JSON) and every problem found. Exit status 0 when the file is sound,
1 when a problem was found, 2 when the file cannot be read at all.
"""

import json
import mmap
import struct
import sys

PAGE = 4096
QUANTUM = 16
FREE = 0x80000000
MARKER_MASK = 7
BITMAP_ID = 2
BITMAP_PAGES = 8192
FIRST_USER_ID = BITMAP_ID + BITMAP_PAGES  # 8194
SEGMENT = 512 * 1024  # file range described by one bitmap page
INTERNAL_SIZES = {1: 4096, 2: 4, 3: 512, 4: 12, 5: 12, 6: 8, 7: 4084}
INTERNAL_NAMES = {0: "record", 1: "bitmap page", 2: "T-tree header", 3: "T-tree node", 4: "hash header",
                  5: "hash item", 6: "rectangle index header", 7: "rectangle index page"}
HEADER = struct.Struct("<4I6I6I4I")  # fileSize currentRoot dirty initialized, 2 roots of 6, version words
RECORD = struct.Struct("<3I")
TABLE = struct.Struct("<3I2I2I6i")  # header, name pair, fields pair, fixedSize nRows nColumns firstRow lastRow count
FIELD = struct.Struct("<6I5i")
assert HEADER.size == 80 and RECORD.size == 12 and TABLE.size == 52 and FIELD.size == 44


class Checker:
    def __init__(self, data, strict=False):
        self.data = data
        self.strict = strict
        self.length = len(data)
        self.errors = []
        self.warnings = []
        self.figures = {"fileLength": self.length}

    def error(self, text):
        self.errors.append(text)

    def u32(self, pos):
        return struct.unpack_from("<I", self.data, pos)[0]

    # --- header and roots -------------------------------------------------------------------------
    def header(self):
        if self.length < PAGE:
            self.error("file is shorter than the header page (%d bytes)" % self.length)
            return False
        v = HEADER.unpack_from(self.data, 0)
        h = {"fileSize": v[0], "currentRoot": v[1], "dirty": v[2], "initialized": v[3],
             "formatMajor": v[16], "formatMinor": v[17], "buildMode": v[18], "highWater": v[19]}
        roots = []
        for r in range(2):
            f = v[4 + 6 * r:10 + 6 * r]
            roots.append({"indexOffset": f[0], "shadowOffset": f[1], "indexCapacity": f[2],
                          "shadowCapacity": f[3], "handleCount": f[4], "freeHandleHead": f[5]})
        h["roots"] = roots
        h["version"] = h["formatMajor"] * 100 + h["formatMinor"]
        self.figures.update(h)
        if h["initialized"] != 1:
            self.error("initialized is %d: the file is not a database yet" % h["initialized"])
            return False
        if h["currentRoot"] > 1:
            self.error("currentRoot is %d, not 0 or 1" % h["currentRoot"])
            return False
        if not (h["version"] <= 328 or h["buildMode"] == 68):
            self.error("incompatible version %d with build mode %d" % (h["version"], h["buildMode"]))
        if h["dirty"] == 0 and h["fileSize"] != self.length:
            self.error("fileSize %d in a clean header differs from the file length %d" % (h["fileSize"], self.length))
        elif h["dirty"] != 0 and h["fileSize"] > self.length:
            self.error("fileSize %d is beyond the file length %d" % (h["fileSize"], self.length))
        for r, root in enumerate(roots):
            other = roots[1 - r]
            end = root["indexOffset"] + 4 * root["indexCapacity"]
            if root["indexOffset"] % QUANTUM or root["indexOffset"] < PAGE or end > self.length:
                self.error("root %d: index area [%d, %d) is misplaced" % (r, root["indexOffset"], end))
                return False
            if root["handleCount"] > root["indexCapacity"] or root["handleCount"] < FIRST_USER_ID:
                self.error("root %d: handleCount %d outside [%d, capacity %d]"
                           % (r, root["handleCount"], FIRST_USER_ID, root["indexCapacity"]))
                return False
            if root["shadowOffset"] != other["indexOffset"] or root["shadowCapacity"] != other["indexCapacity"]:
                self.error("root %d: shadow area (%d, %d entries) is not paired with root %d's index (%d, %d entries)"
                           % (r, root["shadowOffset"], root["shadowCapacity"], 1 - r, other["indexOffset"],
                              other["indexCapacity"]))
        a, b = roots
        if a["indexOffset"] < b["indexOffset"] + 4 * b["indexCapacity"] and \
                b["indexOffset"] < a["indexOffset"] + 4 * a["indexCapacity"]:
            self.error("the index areas of the two roots overlap")
            return False
        self.figures["indexAreasEnd"] = max(a["indexOffset"] + 4 * a["indexCapacity"],
                                            b["indexOffset"] + 4 * b["indexCapacity"])
        return True

    # --- object index --------------------------------------------------------------------------------
    def index(self):
        c = self.figures["currentRoot"]
        root = self.figures["roots"][c]
        base = root["indexOffset"]
        count = root["handleCount"]
        self.entries = struct.unpack_from("<%dI" % count, self.data, base)
        e = self.entries
        if e[0] != FREE:
            self.error("handle 0 holds 0x%08x, not the free marker" % e[0])
        # Bitmap pages.
        self.pages = {}
        for k in range(BITMAP_PAGES):
            entry = e[BITMAP_ID + k]
            if entry == FREE:
                continue
            if entry & FREE or entry & MARKER_MASK != 1:
                self.error("bitmap handle %d holds 0x%08x: neither free nor a bitmap page" % (BITMAP_ID + k, entry))
                continue
            pos = entry & ~MARKER_MASK
            if pos + PAGE > self.length:
                self.error("bitmap page %d at %d lies beyond the end of the file" % (k, pos))
                continue
            self.pages[k] = pos
        self.figures["bitmapPages"] = len(self.pages)
        self.figures["bitmapPageOffsets"] = [self.pages[k] for k in sorted(self.pages)]
        # Free chain.
        seen = set()
        h = root["freeHandleHead"]
        while h != 0:
            if h >= count:
                self.error("free chain reaches handle %d beyond handleCount %d" % (h, count))
                break
            if h in seen:
                self.error("free chain has a cycle at handle %d" % h)
                break
            if not e[h] & FREE:
                self.error("free chain reaches handle %d, which holds an object" % h)
                break
            seen.add(h)
            h = e[h] & ~FREE
        self.figures["freeChainLength"] = len(seen)
        # Objects.
        self.objects = []  # (start, end, description)
        self.objects.append((0, PAGE, "header"))
        for r, rt in enumerate(self.figures["roots"]):
            self.objects.append((rt["indexOffset"], rt["indexOffset"] + 4 * rt["indexCapacity"], "index area of root %d" % r))
        for k, pos in self.pages.items():
            self.objects.append((pos, pos + PAGE, "bitmap page %d" % k))
        records = 0
        for h in range(1, count):
            entry = e[h]
            if entry & FREE or (BITMAP_ID <= h < FIRST_USER_ID):
                continue
            marker = entry & MARKER_MASK
            pos = entry & ~MARKER_MASK
            if pos == 0 or pos % QUANTUM:
                self.error("handle %d: position %d is not a non-zero multiple of 16" % (h, pos))
                continue
            if marker == 0:
                if pos + RECORD.size > self.length:
                    self.error("handle %d: record at %d lies beyond the end of the file" % (h, pos))
                    continue
                size = self.u32(pos)
                if size < RECORD.size:
                    self.error("handle %d: record size %d is smaller than its header" % (h, size))
                    continue
                records += 1
            else:
                size = INTERNAL_SIZES[marker]
            if pos + size > self.length:
                self.error("handle %d: %s [%d, %d) lies beyond the end of the file" % (h, INTERNAL_NAMES[marker], pos, pos + size))
                continue
            self.objects.append((pos, pos + size, "handle %d (%s)" % (h, INTERNAL_NAMES[marker])))
        self.figures["records"] = records
        self.figures["objects"] = len(self.objects)
        if e[1] & FREE or e[1] & MARKER_MASK:
            self.error("handle 1 holds 0x%08x, not the Metatable record" % e[1])

    # --- space bitmap --------------------------------------------------------------------------------
    def bit(self, q):
        page = self.pages.get(q // (PAGE * 8))
        if page is None:
            return None
        b = self.data[page + (q % (PAGE * 8)) // 8]
        return (b >> (q & 7)) & 1

    def range_taken(self, start, end):
        """True when every quantum of [start, end) is marked; None when a quantum has no bitmap page."""
        q, last = start // QUANTUM, (end + QUANTUM - 1) // QUANTUM
        while q < last:
            if q % 8 == 0 and last - q >= 8:
                page = self.pages.get(q // (PAGE * 8))
                if page is None:
                    return None
                n = min(last - q, (PAGE * 8) - q % (PAGE * 8)) // 8
                off = page + (q % (PAGE * 8)) // 8
                if self.data[off:off + n] != b"\xff" * n:
                    return False
                q += 8 * n
                continue
            b = self.bit(q)
            if b is None:
                return None
            if not b:
                return False
            q += 1
        return True

    def space(self):
        objs = sorted(self.objects)
        for (s1, e1, d1), (s2, e2, d2) in zip(objs, objs[1:]):
            if s2 < e1:
                self.error("%s [%d, %d) overlaps %s [%d, %d)" % (d1, s1, e1, d2, s2, e2))
        claimed = 0
        for start, end, what in objs:
            taken = self.range_taken(start, end)
            if taken is None:
                self.error("%s [%d, %d) lies where no bitmap page describes the file" % (what, start, end))
            elif not taken:
                self.error("%s [%d, %d) is not marked taken in the space bitmap" % (what, start, end))
            claimed += (end - start + QUANTUM - 1) // QUANTUM
        marked = sum(int.from_bytes(self.data[pos:pos + PAGE], "little").bit_count() for pos in self.pages.values())
        self.figures["takenQuanta"] = marked
        self.figures["claimedQuanta"] = claimed
        if marked > claimed:
            text = "%d quanta are marked taken but belong to no object of the committed state" % (marked - claimed)
            (self.errors if self.strict else self.warnings).append(text)

    # --- tables --------------------------------------------------------------------------------------
    def text(self, base, pair_pos, rec_start, rec_end):
        count, offs = struct.unpack_from("<2I", self.data, pair_pos)
        start = base + offs
        if count == 0 or start + count > rec_end or start < rec_start:
            return None
        raw = bytes(self.data[start:start + count])
        if raw[-1] != 0:
            return None
        return raw[:-1].decode("latin-1")

    def table_record(self, h):
        pos = self.entries[h] & ~MARKER_MASK
        size = self.u32(pos)
        if size < TABLE.size:
            self.error("handle %d: table record of %d bytes is too short" % (h, size))
            return None
        t = TABLE.unpack_from(self.data, pos)
        name = self.text(pos, pos + 12, pos, pos + size)
        nfields, foffs = t[5], t[6]
        if name is None or foffs + FIELD.size * nfields > size:
            self.error("handle %d: table record does not decode" % h)
            return None
        fields = []
        for i in range(nfields):
            fpos = pos + foffs + FIELD.size * i
            f = FIELD.unpack_from(self.data, fpos)
            fname = self.text(fpos, fpos, pos, pos + size)
            if fname is None:
                self.error("table %s: field entry %d does not decode" % (name, i))
                return None
            fields.append({"name": fname, "type": f[6] & 0xFF, "flags": f[6] >> 8, "offset": f[7], "size": f[8]})
        return {"handle": h, "offset": pos, "size": size, "name": name, "fixedSize": t[7], "nRows": t[8],
                "nColumns": t[9], "firstRow": t[10], "lastRow": t[11], "count": t[12], "fields": fields}

    def rows(self, table):
        """Walks a table's row chain; returns the row handles."""
        e, count = self.entries, len(self.entries)
        rows, seen, prev = [], set(), 0
        h = table["firstRow"]
        while h != 0:
            if h >= count or e[h] & FREE or e[h] & MARKER_MASK or h in seen:
                self.error("table %s: row chain reaches handle %d, which is not a record of the table" % (table["name"], h))
                return rows
            seen.add(h)
            pos = e[h] & ~MARKER_MASK
            _, nxt, back = RECORD.unpack_from(self.data, pos)
            if back != prev:
                self.error("table %s: row %d links back to %d, not %d" % (table["name"], h, back, prev))
            rows.append(h)
            prev, h = h, nxt
        if prev != table["lastRow"]:
            self.error("table %s: the row chain ends at %d, lastRow is %d" % (table["name"], prev, table["lastRow"]))
        if len(rows) != table["nRows"]:
            self.warnings.append("table %s: %d rows chained, nRows says %d" % (table["name"], len(rows), table["nRows"]))
        return rows

    def tables(self):
        meta = self.table_record(1)
        if meta is None:
            return
        self.figures["metatable"] = {"offset": meta["offset"], "size": meta["size"],
                                     "quanta": (meta["size"] + QUANTUM - 1) // QUANTUM, "name": meta["name"],
                                     "fields": [f["name"] for f in meta["fields"]], "nColumns": meta["nColumns"],
                                     "fixedSize": meta["fixedSize"]}
        if meta["name"] != "Metatable":
            self.error("handle 1 is named %r, not 'Metatable'" % meta["name"])
        tables = []
        for h in self.rows(meta):
            t = self.table_record(h)
            if t is not None:
                self.rows(t)
                tables.append({"name": t["name"], "handle": h, "rows": t["nRows"]})
        self.figures["tables"] = tables

    def run(self):
        if self.header():
            self.index()
            self.space()
            self.tables()
        self.figures["errors"] = self.errors
        self.figures["warnings"] = self.warnings
        return self.figures


def main(argv):
    args = [a for a in argv[1:] if a not in ("--json", "--strict")]
    as_json = "--json" in argv[1:]
    strict = "--strict" in argv[1:]
    if len(args) != 1:
        print("usage: orvcheck.py [--json] [--strict] FILE", file=sys.stderr)
        return 2
    try:
        with open(args[0], "rb") as f:
            if f.seek(0, 2) == 0:
                data = b""
            else:
                data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    except OSError as e:
        print("orvcheck: cannot read %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    figures = Checker(data, strict).run()
    if as_json:
        print(json.dumps(figures, indent=1))
    else:
        f = figures
        print("%s: %d bytes, fileSize %s, root %s, dirty %s, version %s, mode %s" % (
            args[0], f["fileLength"], f.get("fileSize"), f.get("currentRoot"), f.get("dirty"), f.get("version"),
            f.get("buildMode")))
        for r, root in enumerate(f.get("roots", [])):
            print("  root %d: index %d (%d entries), shadow %d, %d handles, free head %d" % (
                r, root["indexOffset"], root["indexCapacity"], root["shadowOffset"], root["handleCount"],
                root["freeHandleHead"]))
        if "bitmapPages" in f:
            print("  %d bitmap pages, %d objects, %d records, %d quanta taken, highWater %d" % (
                f["bitmapPages"], f["objects"], f["records"], f.get("takenQuanta", 0), f["highWater"]))
        if "metatable" in f:
            m = f["metatable"]
            print("  Metatable at %d: %d bytes (%d quanta), %d fields; tables: %s" % (
                m["offset"], m["size"], m["quanta"], len(m["fields"]),
                ", ".join(t["name"] for t in f.get("tables", [])) or "none"))
        for w in figures["warnings"]:
            print("warning: " + w)
        for e in figures["errors"]:
            print("error: " + e)
        print("sound" if not figures["errors"] else "%d problem(s) found" % len(figures["errors"]))
    return 1 if figures["errors"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
