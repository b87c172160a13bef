"""Reads the records of a books file without the program or its engine.

The file checker (tools/orvcheck.py) walks the committed object index and the row chains of every table; on
top of that this module decodes each record's fixed fields from the field entries that the file stores for
its table (name, stored type, offset), so a scenario can compare what the program wrote with what it expects.
Only what the stored table records describe is read: nothing here knows the program's record types.

dump(path) -> {table name: [ {field name: value} ]}, in row order. Values: integers and floats as Python
numbers, 8-bit strings as bytes, wide strings as str, references as object ids, arrays as their element
count under "<name>.count" (their element ids under "<name>" when the elements are references).
"""
import importlib.util
import os
import struct

TP_BOOL, TP_INT1, TP_INT2, TP_INT4, TP_INT8, TP_REAL4, TP_REAL8, TP_STRING, TP_REF, TP_ARRAY = range(10)
TP_STRUCT, TP_RAW, TP_RECT, TP_WSTRING = 19, 20, 22, 23
SCALARS = {TP_BOOL: "<?", TP_INT1: "<b", TP_INT2: "<h", TP_INT4: "<i", TP_INT8: "<q", TP_REAL4: "<f",
           TP_REAL8: "<d", TP_REF: "<I"}


def _checker_module(source):
    spec = importlib.util.spec_from_file_location("orvcheck", os.path.join(source, "tools", "orvcheck.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class DumpError(Exception):
    pass


def dump(path, source):
    """Every record of every table of the file's committed state."""
    orvcheck = _checker_module(source)
    with open(path, "rb") as f:
        data = f.read()
    checker = orvcheck.Checker(data, strict=False)
    figures = checker.run()
    if figures["errors"]:
        raise DumpError("%s: %s" % (path, "; ".join(figures["errors"][:5])))
    tables = {}
    for entry in figures.get("tables", []):
        table = checker.table_record(entry["handle"])
        rows = []
        for handle in checker.rows(table):
            pos = checker.entries[handle] & ~orvcheck.MARKER_MASK
            size = struct.unpack_from("<I", data, pos)[0]
            rows.append(_record(data[pos:pos + size], table["fields"], handle))
        tables[table["name"]] = rows
    return tables


def _record(rec, fields, handle):
    out = {"_oid": handle}
    arrays = {}
    for f in fields:
        name, kind, off = f["name"], f["type"], f["offset"]
        if "[]" in name:
            continue  # element fields are read through their array
        if kind in SCALARS:
            out[name] = struct.unpack_from(SCALARS[kind], rec, off)[0]
        elif kind == TP_STRING:
            count, start = struct.unpack_from("<2I", rec, off)
            out[name] = bytes(rec[start:start + count - 1]) if count else b""
        elif kind == TP_WSTRING:
            count, start = struct.unpack_from("<2I", rec, off)
            out[name] = rec[start:start + 2 * (count - 1)].decode("utf-16-le") if count else ""
        elif kind == TP_ARRAY:
            count, start = struct.unpack_from("<2I", rec, off)
            out[name + ".count"] = count
            arrays[name] = (count, start)
    for f in fields:
        # An array of references: its element entry is "<name>[]" of stored type reference, 4 bytes each.
        if f["name"].endswith("[]") and f["type"] == TP_REF and f["name"][:-2] in arrays:
            count, start = arrays[f["name"][:-2]]
            out[f["name"][:-2]] = list(struct.unpack_from("<%dI" % count, rec, start)) if count else []
    return out
