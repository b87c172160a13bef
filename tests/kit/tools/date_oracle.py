#!/usr/bin/env python3
"""Reference decomposition of date stamps (days since 1899-12-30, the time of day as the fraction).

Reads one stamp per line (decimal text that round-trips a double) and writes one line per stamp:
year month day dayOfYear dayOfWeek hour minute second dateText shortDateText timeText
The fraction is rounded to whole milliseconds (ties to even); a fraction that rounds to a whole day is 00:00
of the next day. dayOfYear is the nearest whole number (ties to even) to stamp - 1 January 00:00 + 1.

Usage: date_oracle.py IN OUT
"""
import datetime
import math
import sys

EPOCH = datetime.date(1899, 12, 30)


def fields(stamp):
    days = math.floor(stamp)
    ms = round((stamp - days) * 86400000.0)
    if ms >= 86400000:
        days += 1
        ms = 0
    d = EPOCH + datetime.timedelta(days=days)
    first = (datetime.date(d.year, 1, 1) - EPOCH).days
    day_of_year = round(stamp - first + 1.0)
    day_of_week = d.isoweekday() % 7 + 1
    hour, minute, second = ms // 3600000, ms // 60000 % 60, ms // 1000 % 60
    return "%d %d %d %d %d %d %d %d %d/%02d/%02d %04d/%02d/%02d %02d:%02d" % (
        d.year, d.month, d.day, day_of_year, day_of_week, hour, minute, second,
        d.year, d.month, d.day, d.year, d.month, d.day, hour, minute)


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            dst.write(fields(float(line)) + "\n")


if __name__ == "__main__":
    main()
