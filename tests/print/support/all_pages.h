// Every page of a document laid out, for checks that read the pages as plain data.
#pragma once

#include "report_model.h"

inline report::PreparedPages allPages(const report::Document& document) {
    report::PreparedPages pages;
    for (int i = 0; i < document.count(); ++i) pages.pages.push_back(document.page(i));
    return pages;
}
