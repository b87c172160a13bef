// books_check FILE [--vouchers N] [--dump]: reads books written by bookgen and checks what every set of books
// must hold: each voucher's lines balance to the cent, each closing holds one value for every leaf account and
// nothing else, and (with --vouchers) the number of vouchers. Prints "ok: ..." or the problems (exit status 1);
// with --dump prints the canonical dump of every record instead.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "books_file.h"
#include "books_fixture.h"
#include "records.h"

using namespace orvex;

// Opens the books named by the first argument and either prints their dump or walks the ledger
// headers, the leaf accounts and the closings in turn. Each finding goes through one counter,
// which decides between the "ok" line and a failure. The leaf accounts are gathered before the
// closings because every closing is compared with that set. Wrong usage exits with 2, problems and
// caught exceptions with 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: books_check FILE [--vouchers N] [--dump]\n");
        return 2;
    }
    // Negative means that no count was asked for, so "--vouchers 0" still demands empty books.
    long expected = -1;
    bool dump = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--dump") == 0) dump = true;
        else if (std::strcmp(argv[i], "--vouchers") == 0 && i + 1 < argc) expected = std::atol(argv[++i]);
    }
    try {
        bookgen::BooksFile books(argv[1]);
        if (dump) {
            std::fputs(bookgen::dumpBooks().c_str(), stdout);
            return 0;
        }
        int problems = 0;
        // Every problem is counted but only the first 20 are printed: 25 problems give 20 lines
        // and a total of 25.
        auto problem = [&](const std::string& text) {
            if (++problems <= 20) std::printf("%s\n", text.c_str());
        };

        long vouchers = 0, lines = 0;
        dbCursor<GeneralLedger> g;
        dbCursor<Voucher> v;
        if (g.selectAll() > 0) {
            do {
                vouchers++;
                double sum = 0;
                for (size_t k = 0; k < g->vouchers.length(); k++) {
                    v.moveTo(dbReference<Voucher>(g->vouchers[k]));
                    sum += v->value;
                    lines++;
                    if (v->generalLedger.getOid() != g.currentRef().getOid()) {
                        problem("voucher " + std::to_string(g->id) + ": a line names another header");
                    }
                }
                if (g->vouchers.length() < 2) problem("voucher " + std::to_string(g->id) + " has fewer than 2 lines");
                // Amounts are doubles, so the sum is rounded to whole cents: 0.1 + 0.2 - 0.3
                // leaves about 5.6e-17 and passes, while a difference of 0.01 gives 1 and fails.
                if (std::llround(sum * 100) != 0) problem("voucher " + std::to_string(g->id) + " does not balance");
            } while (g.next() != nullptr);
        }
        if (expected >= 0 && vouchers != expected) {
            problem(std::to_string(vouchers) + " vouchers, expected " + std::to_string(expected));
        }

        std::set<oid_t> leaves;
        dbCursor<AccCat> a;
        if (a.selectWhere("length(childs)=0") > 0) {
            do leaves.insert(a.currentRef().getOid()); while (a.next() != nullptr);
        }
        long closings = 0;
        dbCursor<YearEnd> y;
        dbCursor<YearEndValue> yv;
        if (y.selectAll() > 0) {
            do {
                closings++;
                std::multiset<oid_t> accounts;
                for (size_t k = 0; k < y->yearEndValues.length(); k++) {
                    yv.moveTo(dbReference<YearEndValue>(y->yearEndValues[k]));
                    accounts.insert(yv->accCat.getOid());
                }
                // A multiset keeps duplicates: with leaves {5, 7}, a closing that holds {5, 7, 7}
                // differs, where a plain set would hide the second 7.
                if (accounts != std::multiset<oid_t>(leaves.begin(), leaves.end())) {
                    problem("closing " + y->transDate.dateText() + " does not hold one value per leaf");
                }
                if (y->transDate.timeText() != "23:59") problem("closing " + y->transDate.dateText() + " not at 23:59");
            } while (y.next() != nullptr);
        }
        // Closing comes before the verdict, so an exception thrown here ends in status 1 and not
        // after an "ok" line.
        books.close();
        if (problems > 0) {
            std::printf("%d problem(s)\n", problems);
            return 1;
        }
        std::printf("ok: %ld vouchers, %ld lines, %zu leaf accounts, %ld closings\n", vouchers, lines, leaves.size(),
                    closings);
        return 0;
    } catch (const std::exception& e) {
        std::printf("books_check: %s\n", e.what());
        return 1;
    }
}
