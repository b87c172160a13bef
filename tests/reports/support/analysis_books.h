// Small books for the chart tests: one leaf per category, vouchers from March 2023 to June 2024 (codes, dates
// and amounts in analysis_books.cpp), stored out of date order, two of them at a time of day.
#pragma once

#include "ledger_books.h"

bookgen::SmallBooks analysisBooks();
