// Runs the chart file builder in tests/ledger/tools (python3) and reads what it wrote.
#pragma once

#include <QStringList>
#include <string>

// The bytes of the file that chart_files.py writes with the arguments (its output path added last but one
// for "export", last for "variant"); fails the test and returns nothing when python fails.
std::string chartFileFromPython(const QStringList& args);
