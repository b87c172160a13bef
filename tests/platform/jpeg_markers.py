#!/usr/bin/env python3
"""Reads the markers of a JPEG file and prints what a stored voucher picture must show, as JSON:
the JFIF header, the frame kind (SOF0 = baseline), its components and size, and whether the
quantisation tables are the standard ones (luminance, chrominance) scaled for the given quality."""
import json
import sys

LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
        14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
        18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
          41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22,
          15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def scaled(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    return [min(255, max(1, (v * scale + 50) // 100)) for v in table]


def main():
    path, quality = sys.argv[1], int(sys.argv[2])
    data = open(path, "rb").read()
    out = {"soi": data[:2] == b"\xff\xd8", "jfif": False, "frames": [], "components": 0,
           "width": 0, "height": 0, "precision": 0, "tables": {}, "selectors": []}
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            break
        marker = data[pos + 1]
        if marker == 0xD9:
            break
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xE0 and body[:5] == b"JFIF\0":
            out["jfif"] = True
        elif 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            out["frames"].append("SOF%d" % (marker - 0xC0))
            out["precision"] = body[0]
            out["height"] = int.from_bytes(body[1:3], "big")
            out["width"] = int.from_bytes(body[3:5], "big")
            out["components"] = body[5]
            out["selectors"] = [body[6 + 3 * i + 2] for i in range(body[5])]
        elif marker == 0xDB:
            i = 0
            while i < len(body):
                pq, tq = body[i] >> 4, body[i] & 15
                size = 128 if pq else 64
                zz = body[i + 1:i + 1 + size] if not pq else [
                    int.from_bytes(body[i + 1 + 2 * k:i + 3 + 2 * k], "big") for k in range(64)]
                natural = [0] * 64
                for k in range(64):
                    natural[ZIGZAG[k]] = zz[k]
                out["tables"][tq] = natural
                i += 1 + size
        elif marker == 0xDA:
            break
        pos += 2 + length
    tables = out.pop("tables")
    out["standard_tables"] = (tables.get(0) == scaled(LUMA, quality)
                              and tables.get(1) == scaled(CHROMA, quality)
                              and out["selectors"] == [0, 1, 1])
    print(json.dumps(out))


main()
