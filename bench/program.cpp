// The program as its user meets it, on generated books of three years with two closings, in one run:
//   - start-up to the main window ready: the main window built and shown offscreen in this process, its first
//     showing running the whole start-up of the books (open, checks, settings, the balance sheet computed once,
//     commit, the daily backup check) until the books are open and the window has painted; against the bare
//     engine open and commit of the same file. Target: under 0.5 s.
//   - each function-key form of the main window, from the key pressed on the main window to the form shown
//     in its modal loop (built through the program's form factory, with the queries its command makes before
//     showing it). Target: under 0.1 s each, the first opening counting; the trial balance and the year-end
//     closing add up every line after the latest closing when they open, and have 100 ns a line more.
//   - each report over the whole last year through the reports' services: the account ledger of the busiest
//     account, the general-ledger listing, the trial balance, the balance sheet, the profit and loss, and the
//     profit-and-loss comparison of the three years; against SQLite answering the same questions over an
//     equivalent schema (indexes on a header's date and a line's header, as the books have; an index on a
//     line's account is added too, which the books do not have), loaded with the same rows (after ANALYZE),
//     and against the tuned SQLite (see sqlite_books.h: a write-ahead log with synchronous=FULL, a memory map
//     and a cache as large as the file, statements prepared once, the books' indexes and no other, each
//     question asked the fastest way found, the lines of a window walked once through the date index and
//     added up in C++; the ledger and the listing hold each line's texts as the program's do). All must give
//     the same totals. Targets: under 0.5 s each, at least twice as fast as SQLite as its planner answers and
//     at least 1.5 times as fast as the tuned SQLite (the median of the rounds' ratios, each round's peer time
//     over the engine's); the listing is the one its form builds (its lines held compactly, a row's texts
//     made when the row is shown), against SQLite reading every column the listing shows of each line. Shown
//     beside, not counted: the ledger of one account asked of SQLite steered to the account index the books
//     lack (its planner passes over it), and SQLite's lines made into every row's texts.
//   - saving one voucher through the voucher form's save service plus its commit, against the same header and
//     lines inserted through cursors and committed. Target: under 2 ms beyond that bare commit.
// Times are medians of several rounds (the first opening of a form is its own figure). The reports run with
// every way of answering open at once, in rounds that alternate which goes first, each printed as minimum,
// median and maximum; the ratios are the medians of the rounds' ratios, with their least and greatest. Every
// figure is printed with its target and its ratio; the run fails only when the program fails or the stores
// disagree.
//
//   bench_program            100,000 and then 1,000,000 vouchers, each in a process of its own (make bench)
//   bench_program --quick    1,000 vouchers, one round, two of each report (make test; figures only)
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
#include "paired.h"
#include "program_answers.h"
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
using answers::cents;
using answers::centsOf;
using answers::ledgerShown;

namespace {

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }
double between(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
using answers::Figures;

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
// listing the form builds (a row's texts are made when it is shown); every row is read back after the clock
// stopped.
bench::TimedAnswer<Figures> engineListing(const Questions& q) {
    return [&q] {
        std::shared_ptr<const LedgerListing::Rows> rows = LedgerListing(mainDatabase()).build(q.from, q.to);
        if (!rows) fail("general-ledger listing: cancelled");
        return [rows] { return answers::listingFigures(*rows); };
    };
}

// SQLite's listing, with its lines made into every row's texts (kept until they were read back) or read as
// the listing needs them.
bench::TimedAnswer<Figures> sqliteListing(sqlite3* db, const Questions& q, bool rowTexts) {
    return [db, &q, rowTexts] {
        auto rows = std::make_shared<std::vector<QStringList>>();
        const Figures f = answers::sqliteListing(db, q.from, q.to, rowTexts ? rows.get() : nullptr);
        return [f, rows] { return f; };
    };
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
    std::vector<statements::Statement> builds;
    const statements::Comparison table =
        answers::profitLossComparison(mainDatabase(), q.years, QStringLiteral("年"), builds);
    Figures f;
    for (const auto& b : builds) {
        const Figures t = statementTotals(b);
        f.insert(f.end(), t.begin(), t.end());
    }
    for (size_t k = 1; k <= q.years.size(); k++) f.push_back(centsOf(table.rows.back()[qsizetype(k)]));
    return f;
}

// ---- the same questions in SQLite ----

// With `accountIndex` SQLite is steered to its index on a line's account; otherwise its planner chooses.
Figures sqliteLedger(sqlite3* db, const Questions& q, bool accountIndex) {
    const int id = q.busiest + 1, type = q.busiestType;
    const double opening = answers::openings(db, {{id, type}}, q.from, accountIndex)[id];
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

// Each leaf's balance at T: the latest closing strictly before T (its values for categories 1 to 3), the
// lines after it up to T.
Figures sqliteTrial(sqlite3* db, const Questions& q) {
    const std::map<int, double> balance = trialBalances(db, q.to.stamp);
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

// The statement's eight totals from the lines' sums by category (index 1 to 8).
Figures profitLossTotals(const int64_t* t) {
    const int64_t income = -t[4], cost = t[5], expense = t[6], otherIncome = -t[7], otherExpense = t[8];
    const int64_t gross = income - cost, operating = gross - expense;
    return {income, cost, gross, expense, operating, otherIncome, otherExpense, operating + otherIncome - otherExpense};
}

// The same over [from, to] from the lines summed by category in SQL.
Figures profitLossTotals(sqlite3_stmt* byType, const statements::Period& period) {
    int64_t t[9] = {};
    sqlite3_bind_double(byType, 1, period.from.stamp);
    sqlite3_bind_double(byType, 2, period.to.stamp);
    while (sqlite3_step(byType) == SQLITE_ROW) t[sqlite3_column_int(byType, 0)] = sqlite3_column_int64(byType, 1);
    sqlite3_reset(byType);
    return profitLossTotals(t);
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

// ---- the same questions in the tuned SQLite ----

// The busiest account's ledger: its opening from the latest closing at or before the year (every closing of
// these books holds every leaf) and the lines after that closing up to the day before, and the lines of the
// year held as the ledger holds them (value, date, number, remark and description copied out), in date and
// number order; one walk over the window with the account compared in SQL.
bench::TimedAnswer<Figures> tunedLedger(const Tuned& peer, const Questions& q) {
    struct Held {
        double stamp, value;
        int32_t number;
        uint32_t remark, description;  // start in texts
    };
    struct Ledger {
        double opening = 0.0;
        std::vector<Held> lines;
        std::string texts;
    };
    return [&peer, &q] {
        auto l = std::make_shared<Ledger>();
        const int id = q.busiest + 1, type = q.busiestType;
        const std::optional<Closing> latest = peer.latest(q.from.stamp, false);
        if (latest && type <= 3) {
            peer.closingValues(latest->oid, [&](int of, double value) {
                if (of == id) l->opening = value;
            });
        }
        const double openTill =
            latest ? balance::endOfDayBefore(q.from).stamp : std::nextafter(q.from.stamp, -HUGE_VAL);
        sqlite3_stmt* st = peer.statement(
            "SELECT g.transdate, g.id, g.remark, v.description, v.value FROM generalledger g JOIN voucher v ON "
            "v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? AND v.acccat = ? ORDER BY g.transdate");
        sqlite3_bind_double(st, 1, latest ? std::nextafter(latest->stamp, HUGE_VAL) : -HUGE_VAL);
        sqlite3_bind_double(st, 2, q.to.stamp);
        sqlite3_bind_int(st, 3, id);
        const auto keep = [&](int column) {
            const auto start = uint32_t(l->texts.size());
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
            l->texts.append(t != nullptr ? t : "", size_t(sqlite3_column_bytes(st, column)));
            l->texts.push_back('\0');
            return start;
        };
        while (sqlite3_step(st) == SQLITE_ROW) {
            const double stamp = sqlite3_column_double(st, 0), value = sqlite3_column_double(st, 4);
            if (stamp <= openTill) {
                l->opening += value;
            } else if (stamp >= q.from.stamp) {
                const uint32_t remark = keep(2);
                l->lines.push_back({stamp, value, sqlite3_column_int(st, 1), remark, keep(3)});
            }
        }
        sqlite3_reset(st);
        const auto order = [](const Held& a, const Held& b) {
            return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
        };
        if (!std::is_sorted(l->lines.begin(), l->lines.end(), order))
            std::stable_sort(l->lines.begin(), l->lines.end(), order);
        return [l, type] {
            double running = l->opening, debit = 0.0, credit = 0.0;
            for (const Held& h : l->lines) {
                (h.value > 0 ? debit : credit) += std::fabs(h.value);
                running += h.value;
            }
            if (!l->lines.empty() && l->texts.size() == 2 * l->lines.size()) fail("tuned: the ledger's lines have no texts");
            return Figures{int64_t(l->lines.size()), ledgerShown(type, cents(l->opening)), cents(debit), cents(credit),
                           ledgerShown(type, cents(running))};
        };
    };
}

bench::TimedAnswer<Figures> tunedListing(const Tuned& peer, const Questions& q) {
    return [&peer, &q] {
        auto held = std::make_shared<const answers::HeldListing>(answers::tunedListing(peer, q.from, q.to));
        return [held] { return held->figures(); };
    };
}

Figures tunedTrial(const Tuned& peer, const Questions& q) {
    Figures f(2, 0);
    for (int64_t c : peer.trialBalances(q.to.stamp)) (c > 0 ? f[0] : f[1]) += std::llabs(c);
    return f;
}

Figures tunedSheet(const Tuned& peer, const Questions& q) {
    const auto totals = peer.sheetTotals(q.to.stamp);
    return Figures(totals.begin(), totals.end());
}

Figures tunedProfitLoss(const Tuned& peer, const Questions& q) {
    return profitLossTotals(peer.totalsByCategory({{q.from.stamp, q.to.stamp}}).front().data());
}

// The three years in one walk over their lines.
Figures tunedComparison(const Tuned& peer, const Questions& q) {
    std::vector<std::pair<double, double>> periods;
    for (const auto& p : q.years) periods.emplace_back(p.from.stamp, p.to.stamp);
    Figures f, nets;
    for (const auto& t : peer.totalsByCategory(periods)) {
        const Figures year = profitLossTotals(t.data());
        f.insert(f.end(), year.begin(), year.end());
        nets.push_back(year.back());
    }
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
    // Before the name of every figure with a ratio: the size of the books ("100k ", "1M "), so that the figures
    // of two sizes in one log stay apart (scripts/bench_summary.py matches lines by their text without numbers).
    const std::string size = n % 1000000 == 0 ? std::to_string(n / 1000000) + "M "
                             : n % 1000 == 0  ? std::to_string(n / 1000) + "k "
                                              : std::to_string(n) + " ";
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
    size_t lineCount = 0;
    q.from = orvexTDateTime(2024, 1, 1, 0, 0, 0);
    q.to = orvexTDateTime(2024, 12, 31, 0, 0, 0);
    q.to.setTime("23:59");
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    {
        std::vector<int> lines(chart.size(), 0);
        size_t& total = lineCount;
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
    // The tuned SQLite: its own file, without the index on a line's account that the books lack.
    sqlite3* tunedPeer = nullptr;
    if (sqlite3_open((root + "/tuned.db").c_str(), &tunedPeer) != SQLITE_OK) fail("sqlite open");
    tune(tunedPeer, tunedBytes(lineCount));
    createSchema(tunedPeer, false);
    t = Steady::now();
    loadBooks(tunedPeer, plan);
    sql(tunedPeer, "ANALYZE");
    const double tunedLoad = seconds(t);
    std::printf("loaded in %.1f s (engine), %.1f s (SQLite, with ANALYZE) and %.1f s (tuned SQLite, with ANALYZE)\n\n",
                engineLoad, sqliteLoad, tunedLoad);

    int missed = 0;
    auto line = [&](const char* what, double figure, double target, const char* ratioText, bool met) {
        std::printf("  %-40s %9.4f s  target < %.3f s  %-26s %s\n", what, figure, target, ratioText,
                    quick ? "" : verdict(met));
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
    line((size + "start-up (median)").c_str(), median(startups), 0.5, ratio, median(startups) < 0.5);
    std::printf("  %-40s %9.4f s\n", "start-up, first of the run", firstStart);

    // The function-key forms: the first opening counts; the median of the next ones is shown beside it. The
    // trial balance (F5, at today) and the year-end closing (F8, the profit up to a year after the latest
    // closing) add up every line after the latest closing when they open, which no form can do in 0.1 s on
    // large books: their target is 0.1 s for the form and 100 ns for each such line, about the engine's rate
    // for a walk over lines in place on a busy machine.
    size_t linesSinceClosing = 0;
    for (const auto& v : plan.vouchers)
        if (v.stamp > plan.closings.back().stamp) linesSinceClosing += v.lines.size();
    const double readingTarget = 0.1 + double(linesSinceClosing) * 100e-9;
    std::printf("\nfunction-key forms, key press to the form shown (first opening; median of %d more); F5 and F8 "
                "add up the %zu lines after the latest closing when they open: target 0.1 s and 100 ns a line\n",
                rounds, linesSinceClosing);
    if (!QTest::qWaitForWindowActive(window.get())) fail("the main window did not become active");
    for (const FKey& k : kFormKeys) {
        const double first = openForm(*window, k);
        char what[64];
        std::snprintf(what, sizeof what, "%sF%d %s", size.c_str(), int(k.key - Qt::Key_F1) + 1, k.formClass);
        if (first < 0) {
            std::printf("  %-40s not in this program (command disabled)\n", what);
            continue;
        }
        std::vector<double> again;
        for (int r = 0; r < rounds; r++) again.push_back(openForm(*window, k));
        const double target = k.key == Qt::Key_F5 || k.key == Qt::Key_F8 ? readingTarget : 0.1;
        std::snprintf(ratio, sizeof ratio, "x%.2f target; again %.4f s", first / target, median(again));
        line(what, first, target, ratio, first < target);
    }
    if (VclForm::unfinishedModalScripts() != 0) fail("a form did not close");

    // The reports: every way of answering open at once, in rounds that alternate which goes first; their
    // figures must agree.
    const int reportRounds = quick ? 2 : 7;
    std::printf("\nreports over %s to %s (%d rounds, the stores taking turns in going first)\n",
                q.from.shortDateText().c_str(), q.to.shortDateText().c_str(), reportRounds);
    for (size_t tab = 0; tab < 8; tab++) q.trialCodes[tab].clear();
    for (const balance::Account& a : balance::BalanceCore::leafAccounts())
        q.trialCodes[size_t(a.type - 1)].push_back(a.code);
    mainDatabase().commit();
    // Each report against SQLite as its planner chooses and against the tuned SQLite, both counting; the
    // ledger of one account also against SQLite steered to an index on a line's account (which the books do
    // not have), and the listing also with SQLite's lines made into every row's texts, both shown beside.
    const Tuned tuned(tunedPeer);
    struct Report {
        const char* name;
        bench::TimedAnswer<Figures> engine, tuned;
        std::vector<std::pair<const char*, bench::TimedAnswer<Figures>>> sqlite;
    };
    using bench::whole;
    char ledgerName[64];
    std::snprintf(ledgerName, sizeof ledgerName, "account ledger of %d", q.busiestCode);
    const Report reports[] = {
        {ledgerName,
         whole<Figures>([&] { return engineLedger(q); }),
         tunedLedger(tuned, q),
         {{"as planned", whole<Figures>([&] { return sqliteLedger(peer, q, false); })},
          {"on its account index", whole<Figures>([&] { return sqliteLedger(peer, q, true); })}}},
        {"general-ledger listing",
         engineListing(q),
         tunedListing(tuned, q),
         {{"read as the listing needs them", sqliteListing(peer, q, false)},
          {"made into the listing's rows", sqliteListing(peer, q, true)}}},
        {"trial balance", whole<Figures>([&] { return engineTrial(q); }),
         whole<Figures>([&] { return tunedTrial(tuned, q); }),
         {{"", whole<Figures>([&] { return sqliteTrial(peer, q); })}}},
        {"balance sheet", whole<Figures>([&] { return engineSheet(q); }),
         whole<Figures>([&] { return tunedSheet(tuned, q); }),
         {{"", whole<Figures>([&] { return sqliteSheet(peer, q); })}}},
        {"profit and loss", whole<Figures>([&] { return engineProfitLoss(q); }),
         whole<Figures>([&] { return tunedProfitLoss(tuned, q); }),
         {{"", whole<Figures>([&] { return sqliteProfitLoss(peer, q); })}}},
        {"P&L comparison of three years",
         whole<Figures>([&] { return engineComparison(q); }),
         whole<Figures>([&] { return tunedComparison(tuned, q); }),
         {{"", whole<Figures>([&] { return sqliteComparison(peer, q); })}}},
    };
    bench::printPeersHeading("engine", {"SQLite as planned", "tuned SQLite"});
    for (const Report& report : reports) {
        // The engine, SQLite as planned, the tuned SQLite, then the ways shown beside.
        std::vector<bench::TimedAnswer<Figures>> stores{report.engine, report.sqlite.front().second, report.tuned};
        for (size_t k = 1; k < report.sqlite.size(); k++) stores.push_back(report.sqlite[k].second);
        const bench::PairedAnswers<Figures> r = bench::runPairedAnswers(reportRounds, stores);
        for (size_t k = 1; k < r.answers.size(); k++) {
            if (r.answers[k] != r.answers[0])
                fail(std::string(report.name) + ": the engine gives " + text(r.answers[0]) + ", " +
                     (k == 2 ? "the tuned SQLite " : "SQLite ") + text(r.answers[k]));
        }
        if (std::all_of(r.answers[0].begin(), r.answers[0].end(), [](int64_t v) { return v == 0; }))
            fail(std::string(report.name) + ": empty figures");
        const bool peers = bench::printPeersRow(
            (size + report.name).c_str(), r.times[0], {{"SQLite", &r.times[1], 2.0}, {"tuned", &r.times[2], 1.5}}, !quick);
        const bool fast = r.spreads[0].median < 0.5;
        std::printf("    the engine's median under 0.5 s%s\n", quick ? "" : fast ? ": met" : ": MISSED");
        if (!quick && !(peers && fast)) missed++;
        for (size_t k = 1; k < report.sqlite.size(); k++) {
            const bench::Spread& other = r.spreads[k + 2];
            const bench::Spread ratio = bench::ratiosOf(r.times[0], r.times[k + 2]);
            std::printf("    SQLite %s: %.2f %.2f %.2f ms (x%.2f (x%.2f-x%.2f))\n", report.sqlite[k].first, other.min * 1e3,
                        other.median * 1e3, other.max * 1e3, ratio.median, ratio.min, ratio.max);
        }
        std::printf("    totals agree: %s\n", text(r.answers[0]).c_str());
    }

    // The voucher save, last: it adds vouchers to the books.
    const int saveRounds = quick ? 5 : 21;
    std::printf("\nvoucher save of 5 lines plus commit (median of %d)\n", saveRounds);
    const SaveFigures saves = voucherSaves(saveRounds, n + 1);
    std::snprintf(ratio, sizeof ratio, "x%.2f bare (%.3f ms)", saves.save / saves.peer, saves.peer);
    const double beyond = saves.save - saves.peer;
    std::printf("  %-40s %9.3f ms target < 2 ms beyond   %-22s %s\n", (size + "save service + commit").c_str(), saves.save, ratio,
                quick ? "" : verdict(beyond < 2.0));
    std::printf("  %-40s %9.3f ms\n", "beyond the bare commit", beyond);
    std::printf("  %-40s %9.3f ms (the numbers the open books keep)\n", "of which the number-in-use check, alone",
                saves.numberCheck);
    if (beyond >= 2.0) missed++;

    closeMainWindow(window);
    sqlite3_close(peer);
    sqlite3_close_v2(tunedPeer);  // closes once the tuned statements are finalized
    const std::string summary =
        missed == 0 ? "every target met" : std::to_string(missed) + " target(s) missed";
    if (!quick) std::printf("\n%s\n", summary.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as soon as it is timed, also into a pipe or file
    if (argc == 1) {
        // Each size in a process of its own: one's memory and file pages are never counted in the other's.
        int status = 0;
        for (const char* n : {"100000", "1000000"}) {
            const std::string command = std::string("\"") + argv[0] + "\" " + n;
            if (std::system(command.c_str()) != 0) status = 1;
        }
        return status;
    }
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
