// Properties of a closing on generated books: closing and then cancelling leaves every report and the books
// themselves as they were, and a closing moves the period's result into equity without changing net assets,
// the equity total or the balance of the trial balance at any date.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "amount.h"
#include "analysis_series.h"
#include "balance_core.h"
#include "ledger_inquiry.h"
#include "ledger_listing.h"
#include "statements.h"
#include "support/ledger_books.h"
#include "trial_balance.h"
#include "year_end.h"

using namespace orvex;
using yearend::ClosingService;

namespace {

// Whole cents let totals be compared and summed exactly, without the rounding noise of doubles.
int64_t centsOf(const QString& text) {
    return std::llround(double(parseAmount(text.toStdString())) * 100.0);
}

// A stamp counts days, with the time of day as its fraction, so floor drops the time before 23:59
// is set.
orvexTDateTime endOfDay(double stamp) {
    orvexTDateTime d(std::floor(stamp));
    d.setTime("23:59");
    return d;
}

orvexTDateTime startOfDay(double stamp) {
    return orvexTDateTime(std::floor(stamp));
}

void put(std::string& out, const QStringList& cells) {
    out += cells.join('|').toStdString();
    out += '\n';
}

void put(std::string& out, const std::vector<QStringList>& rows) {
    for (const QStringList& r : rows) put(out, r);
}

// Account types run from 1 to 8 and become the indexes 0 to 7, so type 4 lands in codes[3]. The
// index is not checked here, so a new type needs a larger array.
std::array<std::vector<int32_t>, 8> leafCodesByTab() {
    std::array<std::vector<int32_t>, 8> codes;
    for (const auto& a : balance::BalanceCore::leafAccounts()) codes[size_t(a.type - 1)].push_back(a.code);
    return codes;
}

// What the reports show at the dates, one after the other, as text.
std::string everyReport(dbDatabase& db, const std::vector<orvexTDateTime>& dates) {
    // The text has to depend on the books and dates alone, since the test compares two calls for
    // equality. Anything that varies between runs, such as a clock time or an object id, must stay
    // out of it.
    std::string out;
    const auto codes = leafCodesByTab();
    LedgerInquiry inquiry(db);
    LedgerListing listing(db);
    TrialBalance trial(db);
    statements::BalanceSheet sheet(db);
    statements::ProfitLoss pl(db);
    const statements::ComparisonTexts texts{"月", "p", "t", "d", "c", "NA", "de", "ce"};

    out += "listing from " + LedgerListing::initialFrom().dateText() + "\n";
    for (const orvexTDateTime& to : dates) {
        // Reaching back 75 days makes the range touch at least three calendar months, so the
        // monthly charts have several periods to walk.
        const orvexTDateTime from = startOfDay(to.stamp - 75);
        out += "== " + from.dateText() + " .. " + to.dateText() + "\n";
        for (const auto& tab : codes) {
            for (int32_t code : tab) {
                LedgerInquiry::Listing l;
                inquiry.query(code, from, to, {}, l);
                out += l.account.toStdString() + " " + l.previousBalance.toStdString() + " " +
                       l.totalDebit.toStdString() + " " + l.totalCredit.toStdString() + " " +
                       l.totalBalance.toStdString() + "\n";
                put(out, rowTexts(*l.rows, 7));
            }
        }
        put(out, rowTexts(*listing.build(from, to), 6));
        for (const auto& tab : trial.query(codes, to)) {
            for (const auto& c : tab) out += c.debit.toStdString() + "/" + c.credit.toStdString() + " ";
            out += "\n";
        }
        put(out, statements::cellsOf(sheet.build(to)));
        // Both values of the last flag are recorded, so neither form of the statement goes
        // unchecked.
        put(out, statements::cellsOf(pl.build(from, to, false)));
        put(out, statements::cellsOf(pl.build(from, to, true)));

        const auto ends = statements::sheetPeriodEnds(statements::Unit::Month, 3, to);
        std::vector<statements::Statement> sheets;
        for (const auto& e : ends) sheets.push_back(sheet.build(e));
        put(out, statements::compare(sheets, ends, texts).rows);
        // compare takes the statements and their end dates as parallel lists, so pls and plEnds
        // must grow together.
        const auto periods = statements::profitLossPeriods(statements::Unit::Year, 2, to);
        std::vector<statements::Statement> pls;
        std::vector<orvexTDateTime> plEnds;
        for (const auto& p : periods) {
            pls.push_back(pl.build(p.from, p.to, false));
            plEnds.push_back(p.to);
        }
        put(out, statements::compare(pls, plEnds, texts).rows);

        // The analysis charts over the same range: every kind, by month and by day.
        const analysis::Selection charts[] = {{analysis::ChartKind::ProfitLoss},
                                              {analysis::ChartKind::BalanceSheet},
                                              {analysis::ChartKind::GrossProfit},
                                              {analysis::ChartKind::Category, 0, 1},
                                              {analysis::ChartKind::Account, codes[0].front(), 1}};
        for (const auto& chart : charts) {
            for (analysis::PeriodUnit unit : {analysis::PeriodUnit::Month, analysis::PeriodUnit::Day}) {
                const analysis::Series s = analysis::build(db, chart, from, to, unit, true, true);
                // Each point adds its own leading space, so a drawn chart reads like "chart:
                // 12=...". The test searches for "chart: 1" to prove that some chart has bars, so
                // this format and that search must change together.
                out += s.noData ? "chart: no data\n" : "chart:";
                for (const auto& p : s.bars) out += " " + p.label.toStdString() + "=" + std::to_string(p.value);
                out += " /";
                for (const auto& p : s.line) out += " " + p.label.toStdString() + "=" + std::to_string(p.value);
                out += "\n";
            }
        }
    }
    // The closing history belongs to the comparison too: a closing that cancel left behind would
    // show here even if no figure changed.
    for (const auto& row : yearend::historyCells({"k1", "k2", "k3", "k4", "0"})) {
        for (const QString& cell : row) out += cell.toStdString() + "|";
        out += "\n";
    }
    // Ends the transaction of this pass before the caller goes on to close or cancel.
    db.commit();
    return out;
}

// Net assets and the equity total of the balance sheet, in cents.
std::pair<int64_t, int64_t> netAssetsAndEquity(dbDatabase& db, const orvexTDateTime& at) {
    statements::BalanceSheet sheet(db);
    const auto rows = statements::cellsOf(sheet.build(at));
    // INT64_MIN marks that no row was found, as 0 is a possible figure for net assets.
    int64_t net = INT64_MIN;
    for (const QStringList& r : rows) {
        // The row is found by its caption in the first cell, and its amount is read from the
        // fourth.
        if (r[0] == sheet.text("19")) net = centsOf(r[3]);
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(net, INT64_MIN) << "no net-assets row";
    return {net, centsOf(rows.back()[3])};
}

// Debit total minus credit total of the trial balance at T, in cents.
int64_t trialImbalance(dbDatabase& db, const orvexTDateTime& at) {
    TrialBalance trial(db);
    int64_t difference = 0;
    for (const auto& tab : trial.query(leafCodesByTab(), at)) {
        for (const auto& c : tab) {
            // An account shows its balance on one side and may leave the other cell empty, so
            // empty cells are skipped rather than parsed.
            if (!c.debit.isEmpty()) difference += centsOf(c.debit);
            if (!c.credit.isEmpty()) difference -= centsOf(c.credit);
        }
    }
    return difference;
}

// close takes a position in the equity list, not an account id, so the id is looked up here. An
// account that is not in the list gives the list's own selected entry.
int equityIndexOf(oid_t account) {
    const auto list = ClosingService::equityList();
    for (size_t i = 0; i < list.oids.size(); i++) {
        if (list.oids[i] == account) return int(i);
    }
    return list.selected;
}

}  // namespace

TEST(ClosingPropertiesTest, CloseThenCancelChangesNoReportAndAClosingKeepsTheTotals) {
    for (uint64_t seed : {2u, 9u, 22u}) {
        SCOPED_TRACE(seed);
        bookgen::BookOptions options;
        options.vouchers = 240;
        options.from = orvexTDateTime(2022, 1, 1, 0, 0, 0);
        options.till = orvexTDateTime(2025, 6, 30, 0, 0, 0);
        // The seeds 2, 9 and 22 give 3, 1 and 2 earlier closings. There must be at least one,
        // because the new closing is placed after the latest.
        options.closings = int(seed % 3) + 1;
        options.voucherTimes = true;
        options.seed = seed;
        LedgerBooks books(options);
        const std::optional<orvexTDateTime> latest = ClosingService::latestClosing();
        ASSERT_TRUE(latest.has_value());

        // A new closing on a random day between the latest one and the end of the books.
        std::mt19937 random{unsigned(seed)};
        // The new closing falls between the day after the latest one and the day before
        // options.till, both included. The distribution needs lastDay not to lie before firstDay,
        // which a changed seed or date range must still meet.
        const double firstDay = std::floor(latest->stamp) + 1;
        const double lastDay = options.till.stamp - 1;
        const orvexTDateTime T =
            endOfDay(firstDay + std::uniform_int_distribution<int>(0, int(lastDay - firstDay))(random));

        // Random report dates over the whole range, with the closing's own day and the days around it.
        std::vector<orvexTDateTime> dates = {endOfDay(T.stamp - 1), T, endOfDay(T.stamp + 1),
                                             endOfDay(latest->stamp), endOfDay(options.till.stamp + 10)};
        std::uniform_int_distribution<int> day(0, int(options.till.stamp - options.from.stamp));
        for (int i = 0; i < 5; i++) dates.push_back(endOfDay(options.from.stamp + day(random)));
        // Sorting comes before totals is filled, because totals[i] is later matched with dates[i]
        // by index.
        std::sort(dates.begin(), dates.end());

        // The dump and the reports are taken before the closing and compared after the cancel. The
        // dump shows leftovers in the books that no report would reveal.
        const std::string dump = bookgen::dumpBooks();
        const std::string reports = everyReport(books.db(), dates);
        ASSERT_NE(reports.find("chart: 1"), std::string::npos) << "the charts drew nothing to compare";
        std::vector<std::pair<int64_t, int64_t>> totals;
        for (const auto& d : dates) totals.push_back(netAssetsAndEquity(books.db(), d));

        // The equity account keeps the one the books were closed into.
        int equity = -1;
        {
            // The block ends the cursor's life before the commit below.
            dbCursor<AccValue> settings;
            ASSERT_EQ(settings.selectAll(), 1);
            equity = equityIndexOf(settings->closeCat.getOid());
        }
        books.db().commit();
        const QString profit = ClosingService::profitText(T);
        ASSERT_NE(parseAmount(profit.toStdString()), 0) << "a closing that moves nothing";
        ClosingService service(books.db());
        // close returns a refusal if it does not accept the closing, so an empty result means that
        // it was carried out.
        ASSERT_FALSE(service.close(T, profit, equity).has_value());
        ASSERT_EQ(ClosingService::latestClosing()->stamp, T.stamp);

        // Dates before T must be untouched, and from T on the result only changes its place within
        // equity, so the same totals are expected on both sides of the closing.
        for (size_t i = 0; i < dates.size(); i++) {
            SCOPED_TRACE(dates[i].dateText());
            EXPECT_EQ(netAssetsAndEquity(books.db(), dates[i]), totals[i]);
            EXPECT_EQ(trialImbalance(books.db(), dates[i]), 0);
        }
        // The closed period's result has moved into equity: nothing is left to carry at T.
        EXPECT_EQ(ClosingService::netProfit(T), 0.0);

        // cancel takes no date: it removes the latest closing, and the returned stamp proves that
        // this was the one made at T and not an earlier one.
        const auto cancelled = service.cancel();
        ASSERT_FALSE(cancelled.refusal.has_value());
        EXPECT_EQ(cancelled.stamp.stamp, T.stamp);
        EXPECT_EQ(bookgen::dumpBooks(), dump);
        EXPECT_EQ(everyReport(books.db(), dates), reports);
    }
}
