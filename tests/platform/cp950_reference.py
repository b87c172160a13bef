#!/usr/bin/python3
"""Reference conversions through Python's 'cp950' codec for the code-page tests.

Reads lines "E <hex of UTF-8 text>" (encode) or "D <hex of bytes>" (decode) from argv[1] and writes one
line of hex per input to argv[2]: the Big5 bytes with '?' for what cp950 lacks, or the UTF-8 of the
decoded text with '?' for undecodable bytes.
"""
import sys

out = []
for line in open(sys.argv[1]):
    kind, data = line.split()
    raw = bytes.fromhex(data)
    if kind == 'E':
        out.append(raw.decode('utf-8', 'surrogatepass').encode('cp950', 'replace').hex())
    else:
        out.append(raw.decode('cp950', 'replace').replace('\ufffd', '?').encode('utf-8').hex())
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
