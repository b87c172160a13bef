// The picture dialog's rules: scanner record, scan, file endings, printed page.
#include "picture_commands.h"

#include "codepage.h"
#include "scanner.h"

using namespace orvex;

namespace picturerules {

namespace {

QString fromBig5(const char* s) {
    return s != nullptr ? QString::fromStdU16String(codepage::big5ToUnicode(s)) : QString();
}

// The select call is the second argument and has therefore finished before this body looks at the
// cursor's error. A returned 0 thus means no record, not a failed query.
template <class Cursor>
int selectChecked(Cursor& cursor, int count) {
    if (cursor.selectError()) throw *cursor.selectError();
    return count;
}

// Stores the device name in the record (inserted with `used` true when there is none) and commits.
void storeDevice(dbDatabase& db, const QString& device) {
    // The record points into this string, so it is declared outside the block that updates or
    // inserts.
    const std::string big5 = codepage::unicodeToBig5(device.toStdU16String());
    {
        dbCursor<ScannerSetup> c(dbCursorWritable);
        if (selectChecked(c, c.selectAll()) > 0) {
            c->scanner = const_cast<char*>(big5.c_str());
            c.update();
        } else {
            ScannerSetup s;
            s.scanner = const_cast<char*>(big5.c_str());
            s.used = true;
            insertRecord(s);
        }
    }
    db.commit();
}

}  // namespace

// Compares exactly the last four characters in upper case: "a.jpg" gives ".JPG" and is accepted,
// while "a.jpeg" gives "JPEG" and is None.
FileKind kindOf(const QString& fileName) {
    const QString ending = fileName.right(4).toUpper();
    if (ending == ".JPG") return FileKind::Jpeg;
    if (ending == ".BMP") return FileKind::Bmp;
    return FileKind::None;
}

// No value means that no scanner was ever stored; a record with an empty name means that a choice
// was made without a device. scan asks for a device only in the first case.
std::optional<ScannerRecord> scannerRecord() {
    dbCursor<ScannerSetup> c;
    if (selectChecked(c, c.selectAll()) == 0) return std::nullopt;
    return ScannerRecord{fromBig5(c->scanner), c->used};
}

void storePanelVisibility(dbDatabase& db, bool visible) {
    {
        dbCursor<ScannerSetup> c(dbCursorWritable);
        // Without a record there is nothing to change, and the early return skips the commit too.
        if (selectChecked(c, c.selectAll()) == 0) return;
        c->used = visible;
        c.update();
    }
    db.commit();
}

void chooseScanner(dbDatabase& db, Scanner& scanner, QWidget* owner) {
    const ScannerChoice choice = scanner.chooseDevice(owner);
    if (choice.status == ScanStatus::Unavailable) return;
    // A choice that ends without a device is stored as an empty name, which stops scanOnShow and
    // lets scan return without asking. An unavailable scanner leaves the record untouched.
    storeDevice(db, choice.status == ScanStatus::Ok ? choice.device : QString());
}

ScanAnswer scan(dbDatabase& db, Scanner& scanner, QWidget* owner) {
    QString device;
    if (const auto record = scannerRecord()) {
        device = record->scanner;
    } else {
        const ScannerChoice choice = scanner.chooseDevice(owner);
        if (choice.status == ScanStatus::Unavailable) return {true, std::nullopt};
        // Unlike chooseScanner, a cancelled choice stores nothing here, so the next scan asks
        // again.
        if (choice.status != ScanStatus::Ok) return {};
        storeDevice(db, choice.device);
        device = choice.device;
    }
    if (device.isEmpty()) return {};  // the choice was cancelled: no device to scan with
    ScanRequest request;
    request.owner = owner;
    request.device = device;
    const ScanResult result = scanner.scan(request);
    if (result.status == ScanStatus::Unavailable) return {true, std::nullopt};
    if (result.status != ScanStatus::Ok || result.image.isNull()) return {};
    return {false, result.image};
}

bool scanOnShow(bool holdsPicture) {
    if (holdsPicture) return false;
    const auto record = scannerRecord();
    return record && !record->scanner.isEmpty();
}

report::PreparedPages printPage(const QImage& picture) {
    report::PreparedPages pages;
    // The width is a divisor below, so an empty picture returns no pages before it is used.
    if (picture.isNull() || picture.width() <= 0) return pages;
    report::Page page;
    page.landscape = true;
    report::PreparedPage out;
    out.width = page.widthUnits();
    out.height = page.heightUnits();
    out.landscape = true;
    // Converts 5 mm to units of 96 to the inch, about 18.9.
    const double inset = 5.0 * 96.0 / 25.4;
    // Starts from a fixed width and derives the height from the picture's proportions: 2000 by
    // 1000 pixels become 1024 by 512.
    QSizeF size(1024.0, 1024.0 * picture.height() / picture.width());
    const double room = out.height - 2 * inset;
    // A picture too tall for the page is shrunk in both directions by the same factor. A size of
    // 1024 by 2048 with a room of 700 becomes 350 by 700.
    if (size.height() > room) size = QSizeF(size.width() * room / size.height(), room);
    report::PreparedItem item;
    item.kind = report::PreparedItem::Kind::Picture;
    item.picture = picture;
    item.stretch = true;
    item.rect = QRectF(QPointF(inset, inset), size);
    out.items.push_back(item);
    pages.pages.push_back(std::move(out));
    return pages;
}

}  // namespace picturerules
