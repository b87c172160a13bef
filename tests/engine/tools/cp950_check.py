#!/usr/bin/env python3
"""Compares the engine's Big5 conversions (printed by cp950_dump) with Python's 'cp950' codec.

Narrow to wide: every double-byte code Python decodes must give the same character; a code Python refuses
must give '?' first. Wide to narrow: every BMP character Python encodes must give the same bytes, and one it
cannot encode must give '?'."""
import subprocess
import sys


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    errors = []
    decoded = encoded = 0
    for line in out.splitlines():
        kind, key, value = (line.split(" ") + [""])[:3]
        if kind == "A":
            raw = bytes.fromhex(key)
            ours = bytes.fromhex(value).decode("utf-16-be") if value else ""
            try:
                expected = raw.decode("cp950")
            except UnicodeDecodeError:
                if not ours.startswith("?"):
                    errors.append(f"{key}: refused by cp950, engine gives {ours!r}")
                continue
            decoded += 1
            if ours != expected:
                errors.append(f"{key}: cp950 {expected!r}, engine {ours!r}")
        elif kind == "W":
            ch = chr(int(key, 16))
            ours = bytes.fromhex(value)
            expected = ch.encode("cp950", errors="replace")
            encoded += 1
            if ours != expected:
                errors.append(f"U+{key}: cp950 {expected.hex()}, engine {ours.hex()}")
    print(f"{decoded} codes decoded, {encoded} characters encoded, {len(errors)} differences")
    for e in errors[:int(sys.argv[2]) if len(sys.argv) > 2 else 40]:
        print(e)
    return 1 if errors or decoded < 13000 else 0


if __name__ == "__main__":
    sys.exit(main())
