/*
 * Defines the two shared strings, both empty until other code assigns them.
 */
#include "globals.h"

QString DataFolder;
QString CompanyName;
