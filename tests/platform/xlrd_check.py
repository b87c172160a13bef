#!/usr/bin/python3
"""Reads a workbook with python3-xlrd and compares its first sheet with an expected table.

Usage: xlrd_check.py WORKBOOK EXPECTED.json
EXPECTED holds {"name": sheet name or null, "rows": n, "cols": n, "cells": [[row, col, value], ...]}:
a string value is a text cell, a number a number cell; every cell not listed must be empty.
Prints the differences and exits 1 when there are any.
"""
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
want = json.load(open(sys.argv[2], encoding='utf-8'))
errors = []
if want.get('name') is not None and sheet.name != want['name']:
    errors.append('sheet name %r, expected %r' % (sheet.name, want['name']))
if (sheet.nrows, sheet.ncols) != (want['rows'], want['cols']):
    errors.append('size %dx%d, expected %dx%d' % (sheet.nrows, sheet.ncols, want['rows'], want['cols']))
listed = set()
for r, c, v in want['cells']:
    listed.add((r, c))
    if r >= sheet.nrows or c >= sheet.ncols:
        errors.append('cell (%d,%d) missing' % (r, c))
        continue
    cell = sheet.cell(r, c)
    if isinstance(v, str):
        ok = cell.ctype == xlrd.XL_CELL_TEXT and cell.value == v
    else:
        ok = cell.ctype == xlrd.XL_CELL_NUMBER and cell.value == v
    if not ok:
        errors.append('cell (%d,%d) is %r (type %d), expected %r' % (r, c, str(cell.value)[:60], cell.ctype,
                                                                   v[:60] if isinstance(v, str) else v))
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        if (r, c) not in listed and sheet.cell(r, c).value not in ('', None):
            errors.append('cell (%d,%d) should be empty: %r' % (r, c, sheet.cell(r, c).value))
for e in errors[:20]:
    print(e)
sys.exit(1 if errors else 0)
