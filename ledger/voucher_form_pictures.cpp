#include "voucher_form_pictures.h"

#include <memory>

#include "TGeneralLedgerForm.h"
#include "picture_store.h"
#include "report_printing.h"
#include "sane_scanner.h"

void equipVoucherPictures(TGeneralLedgerForm& form, const QString& dataFolder) {
    // The store goes with the form: freed when the form is destroyed.
    auto pictures = std::make_shared<VoucherPictureStore>(dataFolder);
    form.setPictureStore(pictures.get());
    QObject::connect(&form, &QObject::destroyed, [pictures] {});
    static SaneScanner scanner;
    form.setPictureDevices(&scanner, &report::systemPrinters());
}
