// Small books for the chart tests: one leaf per category, vouchers from March 2023 to June 2024 (codes, dates
// and amounts in analysis_books.cpp), stored out of date order, two of them at a time of day.
#pragma once

#include "ledger_books.h"

bookgen::SmallBooks analysisBooks();

#include <ostream>

#include "analysis_series.h"

namespace analysis {
// gtest prints a chart point as its label and value.
inline void PrintTo(const Point& p, std::ostream* os) { *os << '(' << p.label.toStdString() << ", " << p.value << ')'; }
}  // namespace analysis
