// Every path that opens the voucher form gives it the pictures beside the books: a store of
// <dataFolder>/images that lives as long as the form, and the program's scanner and printers for the picture
// dialog.
#pragma once

#include <QString>

class TGeneralLedgerForm;

void equipVoucherPictures(TGeneralLedgerForm& form, const QString& dataFolder);
