// The reader of stored lines: what it reads in place from every voucher header and line is what a cursor reads
// from the same records (date, each line's place, record, account and value, in the header's order), on
// generated books with vouchers of two to five lines at several times of day, and on a voucher changed after
// it was first stored.
#include "stored_lines.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "records.h"

using namespace orvex;

namespace {

using Line = std::tuple<uint32_t, oid_t, oid_t, double>;  // place, record, account, value

// The lines of a header as a cursor reads them.
std::vector<Line> cursorLines(const GeneralLedger& header) {
    std::vector<Line> out;
    dbCursor<Voucher> v;
    for (size_t k = 0; k < header.vouchers.length(); k++) {
        const Voucher* line = v.moveTo(dbReference<Voucher>(header.vouchers[k]));
        out.emplace_back(uint32_t(k), header.vouchers[k].getOid(), line->accCat.getOid(), line->value);
    }
    return out;
}

TEST(StoredLinesTest, ReadsWhatACursorReadsFromEveryHeader) {
    orvex::testing::TempDir dir;
    bookgen::BooksFile books(dir / "books.orv");
    bookgen::BookOptions options;
    options.vouchers = 300;
    options.closings = 1;
    options.voucherTimes = true;
    options.seed = 5;
    bookgen::writeBooks(books.db(), bookgen::planBooks(options));
    {
        // One voucher has its date and a line's value changed after it was stored.
        dbCursor<GeneralLedger> g(dbCursorWritable);
        ASSERT_EQ(g.selectWhere("id=17"), 1);
        ASSERT_GE(g->vouchers.length(), 2u);
        g->transDate.stamp += 0.25;
        dbCursor<Voucher> first(dbCursorWritable);
        first.moveTo(dbReference<Voucher>(g->vouchers[0]));
        first->value += 1.5;
        first.update();
        g.update();
        books.db().commit();
    }

    const std::optional<StoredLines> stored = StoredLines::of(books.db());
    ASSERT_TRUE(stored.has_value());
    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), options.vouchers);
    size_t lines = 0;
    do {
        const std::vector<Line> wanted = cursorLines(*g.recordOrNull());
        std::vector<Line> read;
        const double stamp = stored->headerLines(g.getOid(), [&](uint32_t k, oid_t line, oid_t account, double value) {
            read.emplace_back(k, line, account, value);
        });
        EXPECT_EQ(stamp, g->transDate.stamp) << g->id;
        EXPECT_EQ(read, wanted) << g->id;
        std::vector<std::pair<oid_t, double>> plain, plainWanted;
        EXPECT_EQ(stored->header(g.getOid(), [&](oid_t account, double value) { plain.emplace_back(account, value); }),
                  stamp);
        for (const Line& l : wanted) plainWanted.emplace_back(std::get<2>(l), std::get<3>(l));
        EXPECT_EQ(plain, plainWanted) << g->id;
        lines += read.size();
    } while (g.next() != nullptr);
    EXPECT_GE(lines, size_t(2 * options.vouchers));
}

}  // namespace
