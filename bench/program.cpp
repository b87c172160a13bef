// The program as its user meets it, on generated books of three years with two closings, in one run:
//   - start-up to the main window ready: the main window built and shown offscreen in this process, its first
//     showing running the whole start-up of the books (open, checks, settings, the balance sheet computed once,
//     commit, the daily backup check) until the books are open and the window has painted; against the bare
//     engine open and commit of the same file. Target: under 0.5 s.
//   - each function-key form of the main window, from the key pressed on the main window to the form shown
//     in its modal loop (built through the program's form factory, with the queries its command makes before
//     showing it). Target: under 0.1 s each, the first opening counting.
//   - each report over the whole last year through the reports' services: the account ledger of the busiest
//     account, the general-ledger listing, the trial balance, the balance sheet, the profit and loss, and the
//     profit-and-loss comparison of the three years; against SQLite answering the same questions over an
//     equivalent schema (indexes on a header's date and a line's header, as the books have; an index on a
//     line's account is added too, which the books do not have), loaded with the same rows (after ANALYZE).
//     Both must give the same totals. Targets: under 0.5 s each and at least twice as fast as SQLite as its
//     planner answers; the listing is the one its form builds (its lines held compactly, a row's texts made
//     when the row is shown), against SQLite reading every column the listing shows of each line. Shown
//     beside, not counted: the ledger of one account asked of SQLite steered to the account index the books
//     lack (its planner passes over it), and SQLite's lines made into every row's texts.
//   - saving one voucher through the voucher form's save service plus its commit, against the same header and
//     lines inserted through cursors and committed. Target: under 2 ms beyond that bare commit.
// Times are medians of several rounds (the first opening of a form is its own figure). Every figure is printed
// with its target and its ratio; the run fails only when the program fails or the two stores disagree.
//
//   bench_program            100,000 vouchers (make bench)
//   bench_program --quick    1,000 vouchers, one round (make test; figures only)
//   bench_program <n>        n vouchers
// TMPDIR chooses the file system (default /tmp).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "amount.h"
#include "balance_core.h"
#include "bench_voucher.h"
#include "books_file.h"
#include "books_fixture.h"
#include "dialogs.h"
#include "form_factory.h"
#include "ledger_inquiry.h"
#include "ledger_listing.h"
#include "main_database.h"
#include "TMainForm.h"
#include "records.h"
#include "sqlite_books.h"
#include "startup.h"
#include "statements.h"
#include "trial_balance.h"
#include "TSForm.h"
#include "VclForm.h"
#include "voucher_save.h"

using namespace orvex;
using namespace sqlitebooks;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }
double between(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

int64_t cents(double value) { return std::llround(value * 100.0); }
int64_t centsOf(const QString& amount) {
    if (amount.trimmed().isEmpty()) return 0;
    return std::llround(double(parseAmount(amount.toStdString())) * 100.0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The ledgers show the balances of categories 2, 3, 4 and 7 negated.
int64_t ledgerShown(int type, int64_t figure) {
    return type == 2 || type == 3 || type == 4 || type == 7 ? -figure : figure;
}

// What every report is asked: the whole last year of the books, the busiest leaf account of that year, the
// three years of the comparison.
struct Questions {
    orvexTDateTime from, to;
    int busiest = 0;  // chart index
    int32_t busiestCode = 0;
    int8_t busiestType = 0;
    std::vector<statements::Period> years;
    std::array<std::vector<int32_t>, 8> trialCodes;  // the trial balance's tabs, as its form loads them
};

// A report's figures in cents and counts, in a fixed order; both stores must give the same.
using Figures = std::vector<int64_t>;

std::string text(const Figures& f) {
    std::string out;
    for (int64_t v : f) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// ---- the reports through the program's services ----

Figures engineLedger(const Questions& q) {
    LedgerInquiry inquiry(mainDatabase());
    LedgerInquiry::Listing l;
    inquiry.query(q.busiestCode, q.from, q.to, {}, l);
    if (l.message) fail("ledger inquiry: " + l.message->toStdString());
    return {int64_t(l.rows->rowCount()), centsOf(l.previousBalance), centsOf(l.totalDebit), centsOf(l.totalCredit),
            centsOf(l.totalBalance)};
}

// Blocks, lines, and over the blocks the sums of |opening|, debit, credit and |final balance|, from the
// listing the form builds (its rows' texts are made when shown; a few of every block's are read here).
Figures engineListing(const Questions& q) {
    const std::shared_ptr<const LedgerListing::Rows> rows = LedgerListing(mainDatabase()).build(q.from, q.to);
    Figures f(6, 0);
    int row = 0;
    for (const LedgerListing::Block& b : rows->figures()) {
        f[0]++;
        f[1] += b.lines;
        f[2] += std::llabs(centsOf(rows->cell(5, row + 2)));
        const int last = row + 4 + int(b.lines);
        f[3] += centsOf(rows->cell(3, last));
        f[4] += centsOf(rows->cell(4, last));
        f[5] += std::llabs(centsOf(rows->cell(5, last)));
        row = last + 2;
    }
    if (row != rows->rowCount() + 1) fail("general-ledger listing: the blocks do not fill the rows");
    return f;
}

Figures engineTrial(const Questions& q) {
    Figures f(2, 0);
    for (const auto& tab : TrialBalance(mainDatabase()).query(q.trialCodes, q.to)) {
        for (const auto& c : tab) {
            f[0] += centsOf(c.debit);
            f[1] += centsOf(c.credit);
        }
    }
    return f;
}

// Assets, liabilities, net assets, the result since the last closing, the equity total.
Figures sheetFigures(const statements::Statement& sheet) {
    auto cell = [&](const QString& label, int col) -> int64_t {
        for (const auto& r : sheet)
            if (r.cells[0] == label) return centsOf(r.cells[size_t(col)]);
        fail("the sheet has no row " + label.toStdString());
    };
    return {cell(QStringLiteral("資產總額"), 3), cell(QStringLiteral("負債總額"), 3), cell(QStringLiteral("淨資產"), 3),
            cell(QStringLiteral("損益"), 2), centsOf(sheet.back().cells[3])};
}

Figures engineSheet(const Questions& q) { return sheetFigures(statements::BalanceSheet(mainDatabase()).build(q.to)); }

// The statement's totals in order: income, cost, gross, expenses, operating, other income, other expenses, net.
Figures statementTotals(const statements::Statement& s) {
    Figures f;
    for (const auto& r : s)
        if (r.amountCol == 3) f.push_back(centsOf(r.cells[3]));
    return f;
}

Figures engineProfitLoss(const Questions& q) {
    return statementTotals(statements::ProfitLoss(mainDatabase()).build(q.from, q.to, false));
}

// The totals of each year's statement, then the net result of each year as the comparison table shows it.
Figures engineComparison(const Questions& q) {
    statements::ProfitLoss pl(mainDatabase());
    std::vector<statements::Statement> builds;
    std::vector<orvexTDateTime> ends;
    for (const auto& period : q.years) {
        builds.push_back(pl.build(period.from, period.to, false));
        ends.push_back(period.to);
    }
    statements::ComparisonTexts texts;
    texts.unit = QStringLiteral("年");
    const statements::Comparison table = statements::compare(builds, ends, texts);
    Figures f;
    for (const auto& b : builds) {
        const Figures t = statementTotals(b);
        f.insert(f.end(), t.begin(), t.end());
    }
    for (size_t k = 1; k <= q.years.size(); k++) f.push_back(centsOf(table.rows.back()[qsizetype(k)]));
    return f;
}

// ---- the same questions in SQLite ----

// The opening balances at `from` of leaves (chart id and category) as the ledgers take them: the latest
// closing at or before `from` holding the leaf (its value; none for categories 4 to 8) and the lines after it
// up to the end of the day before `from`; without a closing every line before `from`. The leaves that start
// from the same closing have their lines summed in one grouped query over the headers' dates; with
// `accountIndex` each leaf is summed on its own through the index on a line's account instead.
std::map<int, double> openings(sqlite3* db, const std::vector<std::pair<int, int>>& leaves,
                               const orvexTDateTime& from, bool accountIndex) {
    sqlite3_stmt* closing = prepare(db,
        "SELECT y.transdate, yv.value FROM yearendvalue yv JOIN yearend y ON y.oid = yv.yearend "
        "WHERE y.transdate <= ? AND yv.acccat = ? ORDER BY y.transdate DESC LIMIT 1");
    std::map<int, double> out;
    std::map<double, std::vector<int>> bySince;  // closing instant (-inf: none) -> its leaves
    for (const auto& [id, type] : leaves) {
        sqlite3_bind_double(closing, 1, from.stamp);
        sqlite3_bind_int(closing, 2, id);
        double since = -1e300;
        out[id] = 0.0;
        if (sqlite3_step(closing) == SQLITE_ROW) {
            since = sqlite3_column_double(closing, 0);
            if (type <= 3) out[id] = sqlite3_column_double(closing, 1);
        }
        sqlite3_reset(closing);
        bySince[since].push_back(id);
    }
    sqlite3_finalize(closing);
    const double dayBefore = balance::endOfDayBefore(from).stamp;
    for (const auto& [since, ids] : bySince) {
        const bool none = since == -1e300;
        if (accountIndex) {
            sqlite3_stmt* sum = prepare(db, none
                ? "SELECT TOTAL(v.value) FROM voucher v INDEXED BY voucher_account JOIN generalledger g ON "
                  "g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate < ?"
                : "SELECT TOTAL(v.value) FROM voucher v INDEXED BY voucher_account JOIN generalledger g ON "
                  "g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate > ? AND g.transdate <= ?");
            for (int id : ids) {
                sqlite3_bind_int(sum, 1, id);
                sqlite3_bind_double(sum, 2, none ? from.stamp : since);
                if (!none) sqlite3_bind_double(sum, 3, dayBefore);
                if (sqlite3_step(sum) == SQLITE_ROW) out[id] += sqlite3_column_double(sum, 0);
                sqlite3_reset(sum);
            }
            sqlite3_finalize(sum);
            continue;
        }
        sqlite3_stmt* sums = prepare(db, none
            ? "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
              "WHERE g.transdate < ? GROUP BY v.acccat"
            : "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
              "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY v.acccat");
        sqlite3_bind_double(sums, 1, none ? from.stamp : since);
        if (!none) sqlite3_bind_double(sums, 2, dayBefore);
        while (sqlite3_step(sums) == SQLITE_ROW) {
            const int id = sqlite3_column_int(sums, 0);
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) out[id] += sqlite3_column_double(sums, 1);
        }
        sqlite3_finalize(sums);
    }
    return out;
}

// Reads the text columns of a row as a report would show them.
size_t touchTexts(sqlite3_stmt* st, std::initializer_list<int> columns) {
    size_t bytes = 0;
    for (int c : columns) {
        if (sqlite3_column_text(st, c) != nullptr) bytes += size_t(sqlite3_column_bytes(st, c));
    }
    return bytes;
}

// With `accountIndex` SQLite is steered to its index on a line's account; otherwise its planner chooses.
Figures sqliteLedger(sqlite3* db, const Questions& q, bool accountIndex) {
    const int id = q.busiest + 1, type = q.busiestType;
    const double opening = openings(db, {{id, type}}, q.from, accountIndex)[id];
    sqlite3_stmt* lines = prepare(db, accountIndex
        ? "SELECT g.transdate, g.id, g.remark, v.description, v.value FROM voucher v INDEXED BY voucher_account "
          "JOIN generalledger g ON g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate BETWEEN ? AND ? "
          "ORDER BY g.transdate, g.id, v.oid"
        : "SELECT g.transdate, g.id, g.remark, v.description, v.value FROM voucher v JOIN generalledger g ON "
          "g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate BETWEEN ? AND ? "
          "ORDER BY g.transdate, g.id, v.oid");
    sqlite3_bind_int(lines, 1, id);
    sqlite3_bind_double(lines, 2, q.from.stamp);
    sqlite3_bind_double(lines, 3, q.to.stamp);
    int64_t rows = 0;
    double running = opening, debit = 0.0, credit = 0.0;
    size_t bytes = 0;
    while (sqlite3_step(lines) == SQLITE_ROW) {
        bytes += touchTexts(lines, {2, 3});
        const double value = sqlite3_column_double(lines, 4);
        (value > 0 ? debit : credit) += std::fabs(value);
        running += value;
        rows++;
    }
    sqlite3_finalize(lines);
    if (rows > 0 && bytes == 0) fail("sqlite: the ledger's lines have no texts");
    return {rows, ledgerShown(type, cents(opening)), cents(debit), cents(credit), ledgerShown(type, cents(running))};
}

// With `rowTexts` SQLite's answer is also made into the listing's rows as the service makes them (dates,
// numbers, amounts and running balances as texts), to tell the store's share from the rows'.
Figures sqliteListing(sqlite3* db, const Questions& q, bool rowTexts) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    std::vector<std::pair<int, int>> leaves;
    for (size_t i = 0; i < chart.size(); i++)
        if (chart[i].leaf) leaves.emplace_back(int(i) + 1, chart[i].type);
    const std::map<int, double> opened = openings(db, leaves, q.from, false);
    struct Block {
        int64_t lines = 0;
        double sum = 0, debit = 0, credit = 0;
    };
    std::map<int, Block> blocks;
    std::vector<QStringList> rows;
    auto text = [](double v) { return QString::fromLatin1(formatAmount(v)); };
    auto shown = [](int type, double v) { return double(ledgerShown(type, 1)) * v; };
    sqlite3_stmt* lines = prepare(db,
        "SELECT v.acccat, g.transdate, g.id, v.description, v.value FROM generalledger g JOIN voucher v ON "
        "v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? ORDER BY v.acccat, g.transdate, g.id, v.oid");
    sqlite3_bind_double(lines, 1, q.from.stamp);
    sqlite3_bind_double(lines, 2, q.to.stamp);
    size_t bytes = 0;
    while (sqlite3_step(lines) == SQLITE_ROW) {
        const int id = sqlite3_column_int(lines, 0);
        Block& b = blocks[id];
        bytes += touchTexts(lines, {3});
        const double value = sqlite3_column_double(lines, 4);
        (value > 0 ? b.debit : b.credit) += std::fabs(value);
        b.sum += value;
        b.lines++;
        if (rowTexts) {
            const int type = chart[size_t(id - 1)].type;
            const auto description = reinterpret_cast<const char*>(sqlite3_column_text(lines, 3));
            rows.push_back({QString::fromStdString(orvexTDateTime(sqlite3_column_double(lines, 1)).shortDateText()),
                            QString::number(sqlite3_column_int(lines, 2)), QString::fromUtf8(description),
                            value > 0 ? text(value) : QString(), value > 0 ? QString() : text(-value),
                            text(shown(type, opened.at(id) + b.sum))});
        }
    }
    sqlite3_finalize(lines);
    if (!blocks.empty() && bytes == 0) fail("sqlite: the listing's lines have no texts");
    Figures f(6, 0);
    for (const auto& [id, type] : leaves) {
        const double opening = opened.at(id);
        const Block& b = blocks[id];
        if (rowTexts) {
            rows.push_back({QString::number(chart[size_t(id - 1)].code), text(shown(type, opening))});
            rows.push_back({text(b.debit), text(b.credit), text(shown(type, opening + b.sum))});
        }
        f[0]++;
        f[1] += b.lines;
        f[2] += std::llabs(ledgerShown(type, cents(opening)));
        f[3] += cents(b.debit);
        f[4] += cents(b.credit);
        f[5] += std::llabs(ledgerShown(type, cents(opening + b.sum)));
    }
    if (rowTexts && rows.size() != size_t(f[1] + 2 * f[0])) fail("sqlite: the listing's rows are missing");
    return f;
}

// Each leaf's balance at T: the latest closing strictly before T (its values for categories 1 to 3), the
// lines after it up to T.
Figures sqliteTrial(sqlite3* db, const Questions& q) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3_stmt* latest =
        prepare(db, "SELECT oid, transdate FROM yearend WHERE transdate < ? ORDER BY transdate DESC LIMIT 1");
    sqlite3_stmt* values = prepare(db, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?");
    sqlite3_stmt* sums = prepare(db,
        "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY v.acccat");
    std::map<int, double> balance;
    double since = -1e300;
    sqlite3_bind_double(latest, 1, q.to.stamp);
    if (sqlite3_step(latest) == SQLITE_ROW) {
        since = sqlite3_column_double(latest, 1);
        sqlite3_bind_int64(values, 1, sqlite3_column_int64(latest, 0));
        while (sqlite3_step(values) == SQLITE_ROW) {
            const int id = sqlite3_column_int(values, 0);
            if (chart[size_t(id - 1)].type <= 3) balance[id] = sqlite3_column_double(values, 1);
        }
    }
    sqlite3_bind_double(sums, 1, since);
    sqlite3_bind_double(sums, 2, q.to.stamp);
    while (sqlite3_step(sums) == SQLITE_ROW) balance[sqlite3_column_int(sums, 0)] += sqlite3_column_double(sums, 1);
    for (sqlite3_stmt* st : {latest, values, sums}) sqlite3_finalize(st);
    Figures f(2, 0);
    for (const auto& [id, value] : balance) {
        const int64_t c = cents(value);
        (c > 0 ? f[0] : f[1]) += std::llabs(c);
    }
    return f;
}

Figures sqliteSheet(sqlite3* db, const Questions& q) {
    const auto totals = sheetTotals(db, q.to.stamp);
    return Figures(totals.begin(), totals.end());
}

// The statement's eight totals over [from, to] from the lines summed by category.
Figures profitLossTotals(sqlite3_stmt* byType, const statements::Period& period) {
    int64_t t[9] = {};
    sqlite3_bind_double(byType, 1, period.from.stamp);
    sqlite3_bind_double(byType, 2, period.to.stamp);
    while (sqlite3_step(byType) == SQLITE_ROW) t[sqlite3_column_int(byType, 0)] = sqlite3_column_int64(byType, 1);
    sqlite3_reset(byType);
    const int64_t income = -t[4], cost = t[5], expense = t[6], otherIncome = -t[7], otherExpense = t[8];
    const int64_t gross = income - cost, operating = gross - expense;
    return {income, cost, gross, expense, operating, otherIncome, otherExpense, operating + otherIncome - otherExpense};
}

sqlite3_stmt* profitLossQuery(sqlite3* db) {
    return prepare(db,
        "SELECT a.type, SUM(CAST(ROUND(v.value * 100) AS INTEGER)) FROM generalledger g JOIN voucher v ON "
        "v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat WHERE g.transdate BETWEEN ? AND ? "
        "AND a.type > 3 GROUP BY a.type");
}

Figures sqliteProfitLoss(sqlite3* db, const Questions& q) {
    sqlite3_stmt* byType = profitLossQuery(db);
    const Figures f = profitLossTotals(byType, {q.from, q.to});
    sqlite3_finalize(byType);
    return f;
}

Figures sqliteComparison(sqlite3* db, const Questions& q) {
    sqlite3_stmt* byType = profitLossQuery(db);
    Figures f, nets;
    for (const auto& period : q.years) {
        const Figures t = profitLossTotals(byType, period);
        f.insert(f.end(), t.begin(), t.end());
        nets.push_back(t.back());
    }
    sqlite3_finalize(byType);
    f.insert(f.end(), nets.begin(), nets.end());
    return f;
}

// ---- start-up and the forms ----

// The bare engine: open under the books' name, commit, close.
double bareOpen(const BooksPaths& paths) {
    orvexDatabase db(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 1);
    const auto t = Steady::now();
    if (!db.open(paths.instanceName.toStdString().c_str(), paths.databaseFile.toStdString().c_str()))
        fail("bare open failed");
    db.commit();
    const double s = seconds(t);
    db.close();
    return s;
}

// Builds and shows the main window, waits until its start-up has opened the books and the window has painted.
double startUp(const BooksPaths& paths, const QString& settingsPath, std::unique_ptr<TMainForm>& window) {
    TMainForm::Seams seams;
    seams.workingFolder = paths.workingFolder;
    seams.settingsPath = settingsPath;
    seams.askLogin = [] { return std::optional<QString>(); };  // the books have no login password
    const auto t = Steady::now();
    window = std::make_unique<TMainForm>(nullptr, seams);
    bool opened = false;
    QObject::connect(window.get(), &TMainForm::booksOpened, [&opened] { opened = true; });
    window->show();
    while (!opened && seconds(t) < 120) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (!opened && !window->isVisible()) break;  // start-up failed and closed the window
    }
    if (!opened) fail("start-up did not open the books");
    QCoreApplication::processEvents();  // the window's first paint
    return seconds(t);
}

void closeMainWindow(std::unique_ptr<TMainForm>& window) {
    window.reset();
    mainDatabase().rollback();
    mainDatabase().close();
}

struct FKey {
    const char* action;
    Qt::Key key;
    const char* formClass;
};

const FKey kFormKeys[] = {
    {"accCatAction", Qt::Key_F2, "TAccCatForm"},           {"addGLAction", Qt::Key_F3, "TGeneralLedgerForm"},
    {"glAction", Qt::Key_F4, "TGeneralLedgerListForm"},    {"trialBalanceAction", Qt::Key_F5, "TTrialBalanceForm"},
    {"bsAction", Qt::Key_F6, "TBalanceSheetForm"},         {"plAction", Qt::Key_F7, "TProfitLostForm"},
    {"yearEndAction", Qt::Key_F8, "TYearEndForm"},         {"analyseAction", Qt::Key_F9, "TAnalyseForm"},
    {"backupAction", Qt::Key_F10, "TBackupForm"},          {"quickAction", Qt::Key_F11, "TQuickForm"},
};

// Presses the key on the main window; the time until the form runs in its modal loop, after its first paint.
// The form is then closed as its close box would. Negative when the command is not available.
double openForm(TMainForm& window, const FKey& k) {
    if (!window.command(k.action)->isEnabled()) return -1.0;
    Steady::time_point shownAt{};
    QString shownClass;
    VclForm::pushModalScript([&](VclForm& form) {
        QCoreApplication::processEvents();
        shownAt = Steady::now();
        shownClass = form.className();
        form.closeForm();
    });
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) fail("the main window did not become active again");
    const auto t = Steady::now();
    QTest::keyClick(&window, k.key);
    if (VclForm::pendingModalScripts() != 0) {
        VclForm::clearModalScripts();
        fail(std::string("F-key form not shown: ") + k.formClass);
    }
    if (shownClass != QLatin1String(k.formClass))
        fail(std::string("F-key showed ") + shownClass.toStdString() + " instead of " + k.formClass);
    return between(t, shownAt);
}

// ---- the voucher save ----

struct SaveFigures {
    double save = 0, peer = 0;  // medians, ms
    double numberCheck = 0;     // the query for a voucher number in use, alone
};

SaveFigures voucherSaves(int rounds, int32_t firstNumber) {
    dbDatabase& db = mainDatabase();
    const benchvoucher::Accounts accounts = benchvoucher::firstLeaves();
    const orvexTDateTime date(2025, 1, 15, 0, 0, 0);
    KeepPictures pictures;
    VoucherSaveService service(db, pictures);
    int32_t number = firstNumber;
    std::vector<double> saves, peers;
    auto ms = [](Steady::time_point from) {
        return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
    };
    auto viaService = [&] {
        const VoucherEntry e = benchvoucher::entry(number++, date, accounts);
        const auto t = Steady::now();
        const SaveOutcome o = service.save(e, {});
        db.commit();
        saves.push_back(ms(t));
        if (!o.stored()) fail("voucher save refused: " + o.refusal->key.toStdString());
    };
    auto viaCursors = [&] {
        const auto t = Steady::now();
        benchvoucher::insertBare(number++, date, accounts);
        db.commit();
        peers.push_back(ms(t));
    };
    // The two take turns in going first, so that neither inherits the other's dirty pages.
    std::vector<double> checks;
    for (int round = 0; round < rounds; round++) {
        if (round % 2 == 0) viaService(), viaCursors();
        else viaCursors(), viaService();
        int32_t unused = number + 1000000;
        const auto t = Steady::now();
        if (VoucherNumbers::of(db).inUse(unused)) fail("voucher save: an unused number is in use");
        checks.push_back(ms(t));
        db.commit();
    }
    return {median(saves), median(peers), median(checks)};
}

// ---- the run ----

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

int run(int n, int rounds, bool quick) {
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-program-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) fail("mkdtemp " + root);
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{root};

    const BooksPaths paths = BooksPaths::forFolder(QString::fromStdString(root + "/Books"));
    std::filesystem::create_directories(paths.dataFolder.toStdString());
    LangFolder = paths.langFolder;
    const QString settingsPath = QString::fromStdString(root + "/settings.ini");

    bookgen::BookOptions options;
    options.vouchers = n;
    options.from = orvexTDateTime(2022, 1, 1, 0, 0, 0);
    options.till = orvexTDateTime(2024, 12, 31, 0, 0, 0);
    options.closings = 2;
    options.seed = 20221231;
    const bookgen::BookPlan plan = bookgen::planBooks(options);

    Questions q;
    q.from = orvexTDateTime(2024, 1, 1, 0, 0, 0);
    q.to = orvexTDateTime(2024, 12, 31, 0, 0, 0);
    q.to.setTime("23:59");
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    {
        std::vector<int> lines(chart.size(), 0);
        size_t total = 0;
        for (const auto& v : plan.vouchers) {
            total += v.lines.size();
            if (v.stamp < q.from.stamp || v.stamp > q.to.stamp) continue;
            for (const auto& l : v.lines) lines[size_t(l.account)]++;
        }
        q.busiest = int(std::max_element(lines.begin(), lines.end()) - lines.begin());
        q.busiestCode = chart[size_t(q.busiest)].code;
        q.busiestType = chart[size_t(q.busiest)].type;
        std::printf("books: %d vouchers, %zu lines, %zu accounts, closings", n, total, chart.size());
        for (const auto& c : plan.closings) std::printf(" %s", orvexTDateTime(c.stamp).shortDateText().c_str());
        std::printf("; the last year %s to %s, busiest account %d (%d lines)\n", q.from.shortDateText().c_str(),
                    q.to.shortDateText().c_str(), q.busiestCode, lines[size_t(q.busiest)]);
    }
    q.years = statements::profitLossPeriods(statements::Unit::Year, 3, q.to);

    auto t = Steady::now();
    {
        bookgen::BooksFile books(paths.databaseFile.toStdString());
        bookgen::writeBooks(books.db(), plan);
        books.close();
    }
    const double engineLoad = seconds(t);
    sqlite3* peer = nullptr;
    if (sqlite3_open((root + "/books.db").c_str(), &peer) != SQLITE_OK) fail("sqlite open");
    createSchema(peer, true);
    t = Steady::now();
    loadBooks(peer, plan);
    sql(peer, "ANALYZE");
    const double sqliteLoad = seconds(t);
    std::printf("loaded in %.1f s (engine) and %.1f s (SQLite, with ANALYZE)\n\n", engineLoad, sqliteLoad);

    int missed = 0;
    auto line = [&](const char* what, double figure, double target, const char* ratioText, bool met) {
        std::printf("  %-40s %9.4f s  target < %.3f s  %-26s %s\n", what, figure, target, ratioText, verdict(met));
        if (!met) missed++;
    };
    char ratio[64];

    // Start-up, each round from a closed database; the bare open of the same file before each.
    std::printf("start-up to the main window ready (in this process, offscreen; median of %d)\n", rounds);
    std::unique_ptr<TMainForm> window;
    std::vector<double> startups, bares;
    double firstStart = 0;
    for (int r = 0; r < rounds; r++) {
        bares.push_back(bareOpen(paths));
        startups.push_back(startUp(paths, settingsPath, window));
        if (r == 0) firstStart = startups.back();
        if (r + 1 < rounds) closeMainWindow(window);
    }
    std::snprintf(ratio, sizeof ratio, "x%.1f bare open (%.4f s)", median(startups) / median(bares), median(bares));
    line("start-up (median)", median(startups), 0.5, ratio, median(startups) < 0.5);
    std::printf("  %-40s %9.4f s\n", "start-up, first of the run", firstStart);

    // The function-key forms: the first opening counts; the median of the next ones is shown beside it.
    std::printf("\nfunction-key forms, key press to the form shown (first opening; median of %d more)\n", rounds);
    if (!QTest::qWaitForWindowActive(window.get())) fail("the main window did not become active");
    for (const FKey& k : kFormKeys) {
        const double first = openForm(*window, k);
        char what[64];
        std::snprintf(what, sizeof what, "F%d %s", int(k.key - Qt::Key_F1) + 1, k.formClass);
        if (first < 0) {
            std::printf("  %-40s not in this program (command disabled)\n", what);
            continue;
        }
        std::vector<double> again;
        for (int r = 0; r < rounds; r++) again.push_back(openForm(*window, k));
        std::snprintf(ratio, sizeof ratio, "x%.2f target; again %.4f s", first / 0.1, median(again));
        line(what, first, 0.1, ratio, first < 0.1);
    }
    if (VclForm::unfinishedModalScripts() != 0) fail("a form did not close");

    // The reports: the two stores in turns, the median of the rounds; their figures must agree.
    std::printf("\nreports over %s to %s (median of %d; engine service / SQLite)\n", q.from.shortDateText().c_str(),
                q.to.shortDateText().c_str(), rounds);
    for (size_t tab = 0; tab < 8; tab++) q.trialCodes[tab].clear();
    for (const balance::Account& a : balance::BalanceCore::leafAccounts())
        q.trialCodes[size_t(a.type - 1)].push_back(a.code);
    mainDatabase().commit();
    // Each report against SQLite as its planner chooses, the first answer of each row counting; the ledger of one
    // account also against SQLite steered to an index on a line's account (which the books do not have), and the
    // listing also with SQLite's lines made into every row's texts, both shown beside.
    struct Report {
        const char* name;
        std::function<Figures()> engine;
        std::vector<std::pair<const char*, std::function<Figures()>>> sqlite;
    };
    char ledgerName[64];
    std::snprintf(ledgerName, sizeof ledgerName, "account ledger of %d", q.busiestCode);
    const Report reports[] = {
        {ledgerName,
         [&] { return engineLedger(q); },
         {{"as planned", [&] { return sqliteLedger(peer, q, false); }},
          {"on its account index", [&] { return sqliteLedger(peer, q, true); }}}},
        {"general-ledger listing",
         [&] { return engineListing(q); },
         {{"read as the listing needs them", [&] { return sqliteListing(peer, q, false); }},
          {"made into the listing's rows", [&] { return sqliteListing(peer, q, true); }}}},
        {"trial balance", [&] { return engineTrial(q); }, {{"", [&] { return sqliteTrial(peer, q); }}}},
        {"balance sheet", [&] { return engineSheet(q); }, {{"", [&] { return sqliteSheet(peer, q); }}}},
        {"profit and loss", [&] { return engineProfitLoss(q); }, {{"", [&] { return sqliteProfitLoss(peer, q); }}}},
        {"P&L comparison of three years",
         [&] { return engineComparison(q); },
         {{"", [&] { return sqliteComparison(peer, q); }}}},
    };
    for (const Report& report : reports) {
        std::vector<double> te;
        std::vector<std::vector<double>> ts(report.sqlite.size());
        Figures fe;
        for (int r = 0; r < rounds; r++) {
            auto s = Steady::now();
            fe = report.engine();
            te.push_back(seconds(s));
            for (size_t k = 0; k < report.sqlite.size(); k++) {
                s = Steady::now();
                const Figures fs = report.sqlite[k].second();
                ts[k].push_back(seconds(s));
                if (fe != fs)
                    fail(std::string(report.name) + ": the engine gives " + text(fe) + ", SQLite " + text(fs));
            }
        }
        if (std::all_of(fe.begin(), fe.end(), [](int64_t v) { return v == 0; }))
            fail(std::string(report.name) + ": empty figures");
        const double e = median(te);
        const double s = median(ts[0]);
        std::snprintf(ratio, sizeof ratio, "x%.2f SQLite (%.4f s)", s / e, s);
        line(report.name, e, 0.5, ratio, e < 0.5 && s / e >= 2.0);
        if (report.sqlite.size() > 1) {
            for (size_t k = 0; k < ts.size(); k++)
                std::printf("  %-40s SQLite %s: %.4f s (x%.2f)\n", "", report.sqlite[k].first, median(ts[k]),
                            median(ts[k]) / e);
        }
        std::printf("  %-40s totals agree: %s\n", "", text(fe).c_str());
    }

    // The voucher save, last: it adds vouchers to the books.
    const int saveRounds = quick ? 5 : 21;
    std::printf("\nvoucher save of 5 lines plus commit (median of %d)\n", saveRounds);
    const SaveFigures saves = voucherSaves(saveRounds, n + 1);
    std::snprintf(ratio, sizeof ratio, "x%.2f bare (%.3f ms)", saves.save / saves.peer, saves.peer);
    const double beyond = saves.save - saves.peer;
    std::printf("  %-40s %9.3f ms target < 2 ms beyond   %-22s %s\n", "save service + commit", saves.save, ratio,
                verdict(beyond < 2.0));
    std::printf("  %-40s %9.3f ms\n", "beyond the bare commit", beyond);
    std::printf("  %-40s %9.3f ms (the numbers the open books keep)\n", "of which the number-in-use check, alone",
                saves.numberCheck);
    if (beyond >= 2.0) missed++;

    closeMainWindow(window);
    sqlite3_close(peer);
    std::printf("\n%s\n", missed == 0 ? "every target met" : (std::to_string(missed) + " target(s) missed").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000, rounds = 3;
    bool quick = false;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) n = 1000, rounds = 1, quick = true;
    else if (argc > 1) n = std::max(10, std::atoi(argv[1]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setQuitOnLastWindowClosed(false);
    registerBookTables();
    registerAppForms(FormFactory::program());
    registerLedgerForms(FormFactory::program());
    registerReportForms(FormFactory::program());
    registerExchangeForms(FormFactory::program());
    ScriptedDialogs dialogs;  // a message or question on the way is recorded and fails the run
    int status = 0;
    try {
        status = run(n, rounds, quick);
        if (!dialogs.calls.empty()) fail("a dialog came up: " + dialogs.calls.front().message.toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_program: %s\n", e.what());
        status = 1;
    }
    return status;
}
