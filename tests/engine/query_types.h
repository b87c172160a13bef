// A record type with a field of every kind the query language reads, for the compiler and evaluator tests.
#pragma once

#include "books_records.h"

namespace qtest {

using orvex::dbArray;
using orvex::dbRectangle;
using orvex::dbReference;

struct Point {
    int32_t x;
    int32_t y;
    ORVEX_DESCRIBE(Point, ORVEX_FIELD(x), ORVEX_FIELD(y))
};

struct Item {
    bool flag;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    char* name;
    char16_t* wname;
    dbRectangle box;
    unsigned char raw[8];
    dbReference<Item> parent;
    dbArray<dbReference<Item>> children;
    Point pos;
    books::orvexTDateTime when;
    char* nocase;

    ORVEX_DESCRIBE(Item,
                   ORVEX_FIELD(flag),
                   ORVEX_FIELD(i1),
                   ORVEX_FIELD(i2),
                   ORVEX_FIELD(i4),
                   ORVEX_FIELD(i8),
                   ORVEX_FIELD(r4),
                   ORVEX_FIELD(r8),
                   ORVEX_FIELD(name),
                   ORVEX_FIELD(wname),
                   ORVEX_FIELD(box),
                   ORVEX_FIELD(raw),
                   ORVEX_FIELD(parent),
                   ORVEX_FIELD(children),
                   ORVEX_FIELD(pos),
                   ORVEX_FIELD(when),
                   ORVEX_KEY(nocase, orvex::NOCASE_INDEX))
};

// Another table, for references of the wrong type.
struct Other {
    int32_t n;
    ORVEX_DESCRIBE(Other, ORVEX_FIELD(n))
};

}  // namespace qtest
