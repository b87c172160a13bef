// A second process for the backup tests: it commits two-line vouchers into open books in a loop and logs the
// voucher count after each commit, until a stop file appears.
//
//   voucher_writer FILE DATABASE-NAME LOG STOP-FILE
//
// The database name must be the one the test process opened the file under, so that both share its locks.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "orvex.h"
#include "records.h"

using namespace orvex;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: voucher_writer FILE DATABASE-NAME LOG STOP-FILE\n");
        return 2;
    }
    registerBookTables();
    orvexDatabase db;
    if (!db.open(argv[2], argv[1])) return 1;
    std::FILE* log = std::fopen(argv[3], "a");
    if (log == nullptr) return 1;
    dbReference<AccCat> account;
    int count = 0;
    {
        dbCursor<AccCat> accounts;
        if (accounts.selectAll() == 0) return 1;
        account = accounts.currentRef();
        dbCursor<GeneralLedger> vouchers;
        count = vouchers.selectAll();
    }
    db.commit();
    for (int i = 1; access(argv[4], F_OK) != 0; i++) {
        GeneralLedger header;
        header.id = 1000000 + i;
        const dbReference<GeneralLedger> ref = insertRecord(header);
        for (double value : {12.5, -12.5}) {
            Voucher line;
            line.accCat = account;
            line.value = value;
            line.generalLedger = ref;
            insertRecord(line);
        }
        db.commit();
        std::fprintf(log, "%d\n", count + i);
        std::fflush(log);
    }
    db.close();
    std::fclose(log);
    return 0;
}
