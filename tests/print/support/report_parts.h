// Objects and bands of report pages, for tests that build a page by hand.
#pragma once

#include "report_model.h"

// A memo of `width` at `top` of its band, showing `text` (names in brackets are filled when laid out).
inline report::ReportObject memo(const QString& name, const QString& text, double top = 0, double height = 20,
                                 double width = 200) {
    report::ReportObject o;
    o.name = name;
    o.text = text;
    o.top = top;
    o.width = width;
    o.height = height;
    return o;
}

// A band of `kind` and `height` holding `objects`, walking the rows of `dataSet` when it is a data band.
inline report::Band band(report::BandKind kind, const QString& name, double height,
                         std::vector<report::ReportObject> objects = {}, const QString& dataSet = {}) {
    report::Band b;
    b.kind = kind;
    b.name = name;
    b.height = height;
    b.objects = std::move(objects);
    b.dataSet = dataSet;
    return b;
}
