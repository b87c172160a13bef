// Another process that changes the headers of a books file while a test keeps it open: it attaches under the
// test's database name (one monitor for both), makes one change and commits it.
//
//   ledger_voucher_peer NAME FILE renumber FROM TO   the header numbered FROM takes the number TO
//   ledger_voucher_peer NAME FILE move NUMBER STAMP  the header numbered NUMBER takes the stamp STAMP
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "orvex.h"
#include "records.h"

using namespace orvex;

namespace {

bool number(const char* text, double& out) {
    const char* end = text + std::strlen(text);
    return std::from_chars(text, end, out).ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || (std::strcmp(argv[3], "renumber") != 0 && std::strcmp(argv[3], "move") != 0)) {
        std::fprintf(stderr, "usage: ledger_voucher_peer NAME FILE renumber FROM TO | move NUMBER STAMP\n");
        return 2;
    }
    double from = 0, to = 0;
    if (!number(argv[4], from) || !number(argv[5], to)) return 2;
    registerBookTables();
    orvexDatabase db;
    if (!db.open(argv[1], argv[2])) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    int32_t wanted = static_cast<int32_t>(from);
    dbCursor<GeneralLedger> g(dbCursorWritable);
    dbQuery q;
    q = "id=", wanted;
    if (g.selectByQuery(q) != 1) {
        std::fprintf(stderr, "no single header numbered %d\n", wanted);
        return 1;
    }
    if (std::strcmp(argv[3], "renumber") == 0)
        g->id = static_cast<int32_t>(to);
    else
        g->transDate.stamp = to;
    g.update();
    db.commit();
    db.close();
    return 0;
}
