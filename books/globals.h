// Globals of the program shell that the forms read.
#pragma once

#include <QString>

// The data folder: "<working folder>/db", where the database, help pages, report templates and pictures lie.
extern QString DataFolder;
// The company name printed at the top of every report.
extern QString CompanyName;
