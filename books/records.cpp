// Registration of the tables of the books.
//
// The descriptors are made once, in one place and one order, by an explicit call before the first open: the
// order of static initialisation across source units is unspecified, so no unit registers a table by itself.
// A reference to a table registered later (YearEndValue.accCat names AccCat) is resolved by the engine when
// that table registers.
#include "records.h"

namespace {

struct BookTables {
    orvex::dbTypedTable<Config> config;
    orvex::dbTypedTable<ColumnWidth> columnWidth;
    orvex::dbTypedTable<YearEnd> yearEnd;
    orvex::dbTypedTable<YearEndValue> yearEndValue;
    orvex::dbTypedTable<AccCat> accCat;
    orvex::dbTypedTable<AccValue> accValue;
    orvex::dbTypedTable<Voucher> voucher;
    orvex::dbTypedTable<GeneralLedger> generalLedger;
    orvex::dbTypedTable<VoucherSample> voucherSample;
    orvex::dbTypedTable<GLSample> glSample;
    orvex::dbTypedTable<GLDescription> glDescription;
    orvex::dbTypedTable<ScannerSetup> scannerSetup;
    orvex::dbTypedTable<OnlineImport> onlineImport;
    orvex::dbTypedTable<BackupRecord> backupRecord;
};

}  // namespace

void registerBookTables() {
    // Members are constructed in declaration order and destroyed in reverse at exit.
    static BookTables tables;
    (void)tables;
}
