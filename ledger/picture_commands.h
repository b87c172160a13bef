// The rules of the picture dialog and of the voucher form's picture panel, without a window: the scanner
// record (ScannerSetup), the scan with its first-time device choice, opening and saving picture files by
// their ending, and the printed page.
//
// Transactions: every change of ScannerSetup (the device choice, the panel's visibility) is committed at once,
// so a later refused voucher save cannot roll it back. Works on the database the record types are attached
// to; GUI thread only (the scanner's dialogs are widgets).
#pragma once

#include <QImage>
#include <QString>
#include <optional>

#include "records.h"
#include "report_model.h"

class Scanner;
class QWidget;

namespace picturerules {

enum class FileKind { None, Jpeg, Bmp };
// By the last four characters of the name in upper case: ".JPG" or ".BMP"; anything else is None.
FileKind kindOf(const QString& fileName);

// The stored scanner record, if any.
struct ScannerRecord {
    QString scanner;
    bool used = true;
};
std::optional<ScannerRecord> scannerRecord();

// The panel was shown or hidden: an existing record takes the visibility as `used` (committed); without a
// record nothing is stored.
void storePanelVisibility(orvex::dbDatabase& db, bool visible);

// Lets the user choose a device and stores it (a new record gets `used` true); committed. Nothing happens
// when the scanner library does not start.
void chooseScanner(orvex::dbDatabase& db, Scanner& scanner, QWidget* owner);

struct ScanAnswer {
    bool unavailable = false;  // the scanner library did not start: the dialog shows its key "3"
    std::optional<QImage> picture;  // a scanned picture; none leaves the dialog's picture as it was
};
// Scans with the stored device; without a record the user chooses one first and it is stored (and
// committed) with `used` true.
ScanAnswer scan(orvex::dbDatabase& db, Scanner& scanner, QWidget* owner);

// True when the dialog should scan as it opens: a record names a device and the dialog holds no picture.
bool scanOnShow(bool holdsPicture);

// The printed page: landscape A4, the picture's top-left corner 5 mm from the left and top edges, 1024
// page pixels (96 per inch) wide with its height in proportion, shrunk to fit when taller than the page
// allows. A null picture gives no page.
report::PreparedPages printPage(const QImage& picture);

}  // namespace picturerules
