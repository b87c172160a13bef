// Registers the forms of this part of the program with the main window's factory: the chart of accounts, the vouchers, the quick-entry sheet and the sample generator.
// Each form class adds its builder here (and its hooks in bookHooks()) when it lands.
#include "form_factory.h"

void registerLedgerForms(FormFactory& factory) { (void)factory; }
