// Registers the forms of this part of the program with the main window's factory: the ledgers, the statements, the year-end closing and the charts.
// Each form class adds its builder here (and its hooks in bookHooks()) when it lands.
#include "form_factory.h"

void registerReportForms(FormFactory& factory) { (void)factory; }
