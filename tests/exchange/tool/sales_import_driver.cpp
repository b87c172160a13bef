// Runs one sales import headless against open books, for the kill tests: the real voucher form unseen as the
// voucher sink, a fixed clock, the messages written to standard output one per line ("key tail").
//
//   sales_import_driver FILE DATABASE-NAME PORT JOURNAL [CRASH-POINT]
//
// With CRASH-POINT, that engine crash point is armed just before the second sale's commit, so the process is
// killed there (SIGKILL) the first time the commit passes it.
//
// For the kill runs: FILE is made as small books (accounts 1110 現金 and 4110 銷貨) when it does not exist,
// and SALES_IMPORT_KILL_AT="STEP:N" kills the process (SIGKILL) the N-th time a sale reaches STEP (one of
// the import's steps: stored, journaled, committed, sent, answered, done).
#include <QApplication>
#include <QDateTime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "books_fixture.h"
#include "TGeneralLedgerForm.h"
#include "amount.h"
#include "datetime.h"
#include "dialogs.h"
#include "orvex.h"
#include "records.h"
#include "sales_import_run.h"
#include "storage/crash_point.h"
#include "win_socket.h"

namespace {

class Fixed : public Clock {
  public:
    QDateTime now() override { return QDateTime(QDate(2024, 6, 1), QTime(10, 0)); }
};

struct Printed : sales::Messages {
    void show(const QString& key, const QString&, const QString& tail) override {
        std::printf("%s %s\n", key.toUtf8().constData(), tail.toUtf8().constData());
        std::fflush(stdout);
    }
};

// Arms the crash point when the second sale is stored, so the commit that follows dies at it.
struct ArmingSink : sales::VoucherSink {
    sales::VoucherSink* real = nullptr;
    const char* point = nullptr;
    int stores = 0;
    std::optional<int32_t> store(const sales::SaleVoucher& v) override {
        auto number = real->store(v);
        if (++stores == 2 && point) orvex::dbCrashPointFireAfter(1);
        return number;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: sales_import_driver FILE DATABASE-NAME PORT JOURNAL [CRASH-POINT]\n");
        return 2;
    }
    // The engine reads its crash point before main: start again with it named and held back until the
    // second sale is stored.
    if (argc == 6 && orvex::detail::crashPointArmed == nullptr) {
        setenv("ORVEX_CRASH_AT", argv[5], 1);
        setenv("ORVEX_CRASH_COUNT", "1000000000", 1);
        execv("/proc/self/exe", argv);
        std::perror("sales_import_driver: execv");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    registerBookTables();
    orvex::orvexDatabase db;
    const bool fresh = access(argv[1], F_OK) != 0;
    if (!db.open(argv[2], argv[1])) return 1;
    if (fresh) {
        bookgen::SmallBooks small;
        small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}};
        bookgen::writeSmallBooks(db, small);
    }
    // The step to die at and how many sales pass it first.
    std::string killStep;
    long killCount = 0;
    if (const char* at = std::getenv("SALES_IMPORT_KILL_AT")) {
        const char* colon = std::strchr(at, ':');
        if (colon) {
            killStep.assign(at, colon);
            killCount = std::atol(colon + 1);
        }
    }
    DecimalPlaces = 2;
    Fixed clock;
    ScopedClock scoped(clock);
    ScriptedDialogs dialogs;
    int rc = 0;
    {
        TGeneralLedgerForm form(nullptr, db);
        form.loadAccountGrids();
        {
            orvex::dbCursor<AccValue> values;
            if (values.selectAll() > 0) form.id->setText(QString::number(values->generalLedger));
        }
        db.commit();
        FormVoucherSink formSink(form);
        ArmingSink sink;
        sink.real = &formSink;
        sink.point = argc == 6 ? argv[5] : nullptr;
        Printed messages;
        sales::ImportSeams seams;
        seams.sink = &sink;
        seams.messages = &messages;
        seams.readTimeout = 30;
        seams.stage = [&](const char* step) {
            if (!killStep.empty() && killStep == step && --killCount <= 0) ::raise(SIGKILL);
        };
        seams.connect = [](const QString& a) -> std::unique_ptr<socket_t> {
            auto s = std::make_unique<win_socket>(a.toUtf8().constData());
            s->open(2, 0);
            return s;
        };
        sales::Journal journal(QString::fromLocal8Bit(argv[4]));
        const auto result = sales::runImport(
            db, {"127.0.0.1", QString::fromLocal8Bit(argv[3]), "SHOP1", "ZQ7XK9PW", "1110 現金", "4110 銷貨"},
            journal, seams);
        rc = result.connected ? 0 : 1;
    }
    db.commit();
    db.close();
    return rc;
}
