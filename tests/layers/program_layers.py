#!/usr/bin/env python3
"""Checks that the program's folders include only headers of their own layer or of lower ones.

The program above the engine is one folder per layer, lowest first (LAYERS below, the one place the order is
written). A file may include a header of its own folder or of a folder below it; a header of a folder above
it is an upward include and is listed with its place. Includes are resolved as the build resolves them: the
including file's own folder first, then every layer folder (each is an include directory of the program);
a name found in no layer folder (the engine, Qt, the system) is not ours and is skipped. A header name held
by two layer folders is listed too, since which of them a bare include finds would depend on the order of
the include directories. Exit status 1 when anything was listed.

Usage: program_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Lowest first: each folder may include its own headers and those of the folders before it.
LAYERS = ["platform", "kit", "books", "print", "ledger", "reports", "exchange", "shell"]
SOURCES = (".cpp", ".h", ".hpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def layer_files(source_dir):
    """Relative paths of the sources of each layer folder that exists, subfolders included."""
    found = {}
    for layer in LAYERS:
        root = os.path.join(source_dir, layer)
        if not os.path.isdir(root):
            continue
        files = []
        for path, _, names in os.walk(root):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    files.append(os.path.relpath(os.path.join(path, name), source_dir))
        found[layer] = sorted(files)
    return found


def problems(source_dir):
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    files = layer_files(source_dir)
    listed = []

    # Which layers hold a header by the name an include uses (relative to the layer folder).
    holders = {}
    for layer, paths in files.items():
        for rel in paths:
            holders.setdefault(os.path.relpath(rel, layer), []).append(layer)
    for name, layers in sorted(holders.items()):
        if name.endswith((".h", ".hpp")) and len(layers) > 1:
            listed.append("%s: held by %s" % (name, " and ".join(l + "/" for l in layers)))

    for layer, paths in files.items():
        for rel in paths:
            own_dir = os.path.dirname(os.path.join(source_dir, rel))
            with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    if os.path.isfile(os.path.join(own_dir, name)):
                        continue
                    target = holders.get(os.path.normpath(name))
                    if not target:
                        continue
                    if rank[target[0]] > rank[layer]:
                        listed.append("%s:%d: includes %s/%s, a header of a higher layer than %s/"
                                      % (rel, number, target[0], name, layer))
    return listed


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    listed = problems(sys.argv[1])
    for line in listed:
        print(line)
    if listed:
        print("%d include(s) against the layers %s" % (len(listed), " -> ".join(LAYERS)))
        return 1
    print("every include of the program goes to its own or a lower layer: %s" % " -> ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
