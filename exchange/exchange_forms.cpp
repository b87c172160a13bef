// Registers the forms of this part of the program with the main window's factory: the backup form and its automatic backups.
// Each form class adds its builder here (and its hooks in bookHooks()) when it lands.
#include "form_factory.h"

void registerExchangeForms(FormFactory& factory) { (void)factory; }
