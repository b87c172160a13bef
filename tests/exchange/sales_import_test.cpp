// The sales import against the scriptable point-of-sale server, with the real voucher form working unseen as
// the voucher sink: vouchers booked, the wire order, every failure's messages and what it leaves in the books,
// the journal and its settling by the next import.
#include "sales_import.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <charconv>
#include <cmath>
#include <fstream>

#include "TGeneralLedgerForm.h"
#include "amount.h"
#include "book_hooks.h"
#include "books_file.h"
#include "books_fixture.h"
#include "codepage.h"
#include "common/temp_dir.h"
#include "dialogs.h"
#include "form_factory.h"
#include "globals.h"
#include "TOnlineImportForm.h"
#include <QGuiApplication>
#include <QLineEdit>
#include "sales_import_run.h"
#include "support/fake_pos.h"
#include "support/form_testing.h"
#include "test_clock.h"
#include "win_socket.h"
#include "www_connection.h"

using namespace orvex;
using testsupport::FakePos;

namespace {

struct Line {
    int32_t code;
    QString description;
    double value;
    bool operator==(const Line&) const = default;
};

struct Booked {
    int32_t id;
    double stamp;
    QString remark;
    std::vector<Line> lines;
    uint32_t record;  // the engine's object id of the voucher
};

std::vector<Booked> vouchersFrom(int32_t first) {
    std::vector<Booked> out;
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id>=", first, " order by id";
    if (g.selectByQuery(q) == 0) return out;
    do {
        Booked b{g->id, g->transDate.stamp, QString::fromUtf16(g->remark), {}, g.getOid()};
        dbCursor<Voucher> l;
        dbCursor<AccCat> a;
        for (size_t i = 0; i < g->vouchers.length(); i++) {
            l.setCurrent(g->vouchers[i]);
            a.setCurrent(l->accCat);
            b.lines.push_back({a->accCode, QString::fromUtf16(l->description), l->value});
        }
        out.push_back(b);
    } while (g.next() != nullptr);
    return out;
}

int32_t nextNumber() {
    dbCursor<AccValue> v;
    return v.selectAll() > 0 ? v->generalLedger : 0;
}

// The messages of the import as "key tail".
struct RecordedMessages : sales::Messages {
    std::vector<QString> shown;
    void show(const QString& key, const QString&, const QString& tail) override { shown.push_back(key + " " + tail); }
};

// Passes everything to a real socket, but every write after the first reply fails.
class WriteFailsAfterLogin : public socket_t {
  public:
    explicit WriteFailsAfterLogin(std::unique_ptr<win_socket> s) : inner(std::move(s)) { state = stOpen; }
    bool readString(char* b, size_t c, int t) override { return inner->readString(b, c, t); }
    bool writeString(const char* t) override { return inner->writeString(t); }
    int read(void* b, size_t mn, size_t mx, int t) override {
        replied = true;
        return inner->read(b, mn, mx, t);
    }
    bool write(const void* b, size_t n, int t) override {
        if (replied) {
            failed = true;
            return false;
        }
        return inner->write(b, n, t);
    }
    bool isOk() override { return !failed && inner->isOk(); }
    void getErrorText(char* b, size_t n) override { inner->getErrorText(b, n); }
    socket_t* accept() override { return nullptr; }
    bool cancelAccept() override { return false; }
    bool shutdown() override { return inner->shutdown(); }
    bool close() override { return inner->close(); }
    char* getPeerName() override { return inner->getPeerName(); }
    int getHandle() override { return inner->getHandle(); }

  private:
    std::unique_ptr<win_socket> inner;
    bool replied = false;
    bool failed = false;
};

std::string salesJson(const std::vector<std::array<const char*, 4>>& sales) {
    std::string s = "[";
    for (size_t i = 0; i < sales.size(); i++) {
        s += i ? ",[" : "[";
        for (int k = 0; k < 4; k++) s += std::string(k ? "," : "") + "\"" + sales[i][k] + "\"";
        s += "]";
    }
    return s + "]";
}

const std::vector<std::array<const char*, 4>> threeSales = {
    {"1", "2024/05/02", "午餐", "120"},
    {"2", "2024/05/03 14:30", "晚餐 二人", "250.5"},
    {"3", "2024/05/04", "咖啡", "80"},
};

class SalesImport : public ::testing::Test {
  protected:
    explicit SalesImport(std::vector<bookgen::SmallClosing> closings = {}) : clock(QDateTime(QDate(2024, 6, 1), QTime(10, 0))), scoped(clock) {
        DecimalPlaces = 2;
        books = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
        bookgen::SmallBooks small;
        small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}, {2110, u"應付"}};
        small.vouchers = {{7, "2024/01/05 00:00", u"開帳", {{1110, 10, u""}, {2110, -10, u""}}}};
        small.closings = std::move(closings);
        bookgen::writeSmallBooks(books->db(), small);
        first = nextNumber();
    }
    ~SalesImport() override { form.reset(); }

    sales::ImportResult run(const std::string& address, std::function<std::unique_ptr<socket_t>(const QString&)>
                                                            connect = {}) {
        form = std::make_unique<TGeneralLedgerForm>(nullptr, books->db());
        form->loadAccountGrids();
        form->id->setText(QString::number(nextNumber()));
        books->db().commit();
        sink = std::make_unique<FormVoucherSink>(*form);
        sales::ImportSeams seams;
        seams.sink = wrapSink ? wrapSink(*sink) : sink.get();
        seams.messages = &messages;
        seams.readTimeout = 2;
        seams.maxSales = maxSales;
        seams.connect = connect ? connect : [](const QString& a) -> std::unique_ptr<socket_t> {
            auto s = std::make_unique<win_socket>(a.toUtf8().constData());
            s->open(2, 0);
            return s;
        };
        const auto colon = address.rfind(':');
        sales::ImportSettings settings{QString::fromStdString(address.substr(0, colon)),
                                       QString::fromStdString(address.substr(colon + 1)),
                                       "SHOP1",
                                       "ZQ7XK9PW",
                                       QString::fromUtf8("1110 現金"),
                                       QString::fromUtf8("4110 銷貨")};
        sales::Journal journal(journalPath());
        auto result = sales::runImport(books->db(), settings, journal, seams);
        form.reset();
        return result;
    }

    QString journalPath() const { return QString::fromStdString(dir / "books.sales-journal"); }

    static std::vector<int32_t> confirmationsOf(const FakePos& server) {
        std::vector<int32_t> out;
        for (const auto& e : server.events("request"))
            if (e["code"] == "7") {
                const std::string hex = e["payload"];
                const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex.substr(hex.size() - 8)));
                int32_t v;
                memcpy(&v, bytes.constData(), 4);
                out.push_back(v);
            }
        return out;
    }

    std::vector<int32_t> bookedNumbers() const {
        std::vector<int32_t> ids;
        for (const Booked& b : vouchersFrom(first)) ids.push_back(b.id);
        return ids;
    }

    orvex::testing::TempDir dir;
    bookgen::FixedClock clock;
    ScopedClock scoped;
    std::unique_ptr<bookgen::BooksFile> books;
    std::unique_ptr<TGeneralLedgerForm> form;
    std::unique_ptr<FormVoucherSink> sink;
    RecordedMessages messages;
    ScriptedDialogs dialogs;
    int32_t first = 0;
    size_t maxSales = sales::kMaxSalesPerList;
    // Puts a sink of the test's own in front of the voucher form's.
    std::function<sales::VoucherSink*(sales::VoucherSink& real)> wrapSink;
};

}  // namespace

TEST_F(SalesImport, ThreeSalesBecomeThreeConfirmedVouchers) {
    FakePos server("{\"sales\": " + salesJson(threeSales) + "}");
    ASSERT_EQ(first, 8);
    const auto result = run(server.address());
    EXPECT_EQ(messages.shown, std::vector<QString>{"51 3"});
    EXPECT_EQ(result.confirmed, (std::vector<int32_t>{1, 2, 3}));
    const auto booked = vouchersFrom(first);
    ASSERT_EQ(booked.size(), 3u);
    const QString names[] = {"午餐", "晚餐 二人", "咖啡"};
    const double amounts[] = {120, 250.5, 80};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(booked[k].id, 8 + k);
        EXPECT_EQ(booked[k].remark, names[k]);
        EXPECT_EQ(booked[k].lines, (std::vector<Line>{{1110, names[k], amounts[k]}, {4110, names[k], -amounts[k]}}));
    }
    // The date of the sale at the voucher form's time of day.
    EXPECT_EQ(booked[1].stamp, parseDateTime("2024/05/03 10:00").stamp);
    EXPECT_EQ(nextNumber(), 11);
    EXPECT_FALSE(QFile::exists(journalPath()));
    EXPECT_TRUE(server.finish());
    const auto requests = server.events("request");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["code"], "9");
    // The login: "AccGL", the id and the password as typed, each ended by a zero byte.
    EXPECT_EQ(requests[0]["payload"], testsupport::toHex(std::string("AccGL\0SHOP1\0ZQ7XK9PW\0", 21)));
    EXPECT_EQ(confirmationsOf(server), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(SalesImport, EachSaleIsJournaledCommittedAndConfirmedBeforeTheNext) {
    FakePos server("{\"sales\": " + salesJson(threeSales) + "}");
    struct Probe : sales::VoucherSink {
        std::unique_ptr<FormVoucherSink> real;
        FakePos* server;
        QString journal;
        std::vector<std::pair<size_t, int>> seen;
        std::optional<int32_t> store(const sales::SaleVoucher& v) override {
            QFile f(journal);
            const int lines = f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
            seen.emplace_back(confirmationsOf(*server).size(), lines);
            return real->store(v);
        }
    } probe;
    form = std::make_unique<TGeneralLedgerForm>(nullptr, books->db());
    form->loadAccountGrids();
    form->id->setText(QString::number(nextNumber()));
    books->db().commit();
    probe.real = std::make_unique<FormVoucherSink>(*form);
    probe.server = &server;
    probe.journal = journalPath();
    sales::ImportSeams seams;
    seams.sink = &probe;
    seams.messages = &messages;
    seams.readTimeout = 2;
    seams.connect = [](const QString& a) -> std::unique_ptr<socket_t> {
        auto s = std::make_unique<win_socket>(a.toUtf8().constData());
        s->open(1, 0);
        return s;
    };
    std::vector<std::pair<int, int>> progress;
    seams.progress = [&](int p, int m) { progress.emplace_back(p, m); };
    int blockingCalls = 0;
    seams.blocking = [&](const std::function<void()>& f) {
        blockingCalls++;
        f();
    };
    sales::Journal journal(journalPath());
    const auto [host, port] = std::make_pair(QString("127.0.0.1"), QString::number(server.port()));
    sales::runImport(books->db(), {host, port, "SHOP1", "PW", "1110 現金", "4110 銷貨"}, journal, seams);
    // Sale k sees k confirmations and 2k journal lines ("booked" and "done" of each sale before it).
    EXPECT_EQ(probe.seen, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, 2}, {2, 4}}));
    EXPECT_EQ(progress.front(), std::make_pair(1, 7));
    EXPECT_EQ(progress.back(), std::make_pair(0, 0));
    // Connect, login, and one send and one receive per sale.
    EXPECT_EQ(blockingCalls, 2 + 2 * 3);
}

// A list longer than an import reads (here two sales of 3,000, a reply of many pieces): the first sales are
// booked and confirmed, the message names the server and what is left, and the next import goes on with the
// sales the server still lists.
TEST_F(SalesImport, SalesAfterTheMostAnImportReadsWaitForTheNextImport) {
    maxSales = 2;
    const std::string state = dir / "state.json";
    const std::string config = R"({"generate": 3000, "state": ")" + state + "\"}";
    for (const std::vector<int32_t>& confirmed :
         {std::vector<int32_t>{1001, 1002}, std::vector<int32_t>{1003, 1004}}) {
        messages.shown.clear();
        FakePos server(config);
        const auto result = run(server.address());
        server.finish();
        EXPECT_EQ(result.confirmed, confirmed);
        EXPECT_EQ(confirmationsOf(server), confirmed);
        const QString left = QString::number(3000 - confirmed.back() + 1000);
        EXPECT_EQ(messages.shown,
                  (std::vector<QString>{
                      "59 " + QString::fromStdString(server.address()) + " (2 + " + left + ")", "51 2"}));
    }
    std::vector<QString> remarks;
    for (const Booked& b : vouchersFrom(first)) remarks.push_back(b.remark);
    EXPECT_EQ(remarks, (std::vector<QString>{"午餐 1", "午餐 2", "午餐 3", "午餐 4"}));
}

TEST_F(SalesImport, AnEmptyListImportsNothing) {
    FakePos server(R"({"sales": []})");
    run(server.address());
    EXPECT_EQ(messages.shown, std::vector<QString>{"51 0"});
    EXPECT_TRUE(vouchersFrom(first).empty());
}

TEST_F(SalesImport, FailuresStopWithTheirMessagesAndLeaveExactlyTheConfirmedVouchers) {
    struct Case {
        const char* name;
        std::string config;  // added to the three sales
        std::vector<QString> messages;
        std::vector<int32_t> vouchers;  // numbers left in the books
        std::vector<int32_t> confirmations;
        int32_t next;                                     // AccValue.generalLedger after the import
        std::vector<std::pair<int32_t, int32_t>> pending;  // journal entries left: invoice, voucher number
    };
    const std::vector<Case> cases = {
        {"refused", R"("confirm": {"2": "refuse"})", {"55 2", "51 1"}, {8}, {1, 2}, 9, {}},
        {"refused with another status", R"("confirm": {"2": "refuse"}, "refuse_status": 7)", {"55 2", "51 1"}, {8},
         {1, 2}, 9, {}},
        {"short reply", R"("confirm": {"2": "short"})", {"55 2", "57 9", "51 1"}, {8, 9}, {1, 2}, 10, {{2, 9}}},
        {"closed without reply", R"("confirm": {"2": "close"})", {"55 2", "57 9", "51 1"}, {8, 9}, {1, 2}, 10,
         {{2, 9}}},
        {"stalled", R"("confirm": {"2": "stall"}, "stall": 6)", {"55 2", "57 9", "51 1"}, {8, 9}, {1, 2}, 10,
         {{2, 9}}},
        {"server dies", R"("die_at": 2)", {"55 2", "57 9", "51 1"}, {8, 9}, {1, 2}, 10, {{2, 9}}},
    };
    // Each case on fresh books: the numbers start at 8 again.
    const auto freshBooks = [&] {
        SalesImport::TearDown();
        messages.shown.clear();
        books.reset();
        QFile::remove(QString::fromStdString(dir / "books.orv"));
        QFile::remove(journalPath());
        books = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
        bookgen::SmallBooks small;
        small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}, {2110, u"應付"}};
        small.vouchers = {{7, "2024/01/05 00:00", u"開帳", {{1110, 10, u""}, {2110, -10, u""}}}};
        bookgen::writeSmallBooks(books->db(), small);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The books expected: the ones before, plus the vouchers that stay, booked by an import that succeeds.
        freshBooks();
        const std::vector<std::array<const char*, 4>> staying(threeSales.begin(),
                                                              threeSales.begin() + c.vouchers.size());
        {
            FakePos clean("{\"sales\": " + salesJson(staying) + "}");
            run(clean.address());
            clean.finish();
        }
        ASSERT_EQ(bookedNumbers(), c.vouchers);
        const std::string expected = bookgen::dumpBooks();

        freshBooks();
        FakePos server("{\"sales\": " + salesJson(threeSales) + ", " + c.config + "}");
        run(server.address());
        EXPECT_EQ(messages.shown, c.messages);
        EXPECT_EQ(bookedNumbers(), c.vouchers);
        EXPECT_EQ(nextNumber(), c.next);
        EXPECT_EQ(bookgen::dumpBooks(), expected);
        std::vector<std::pair<int32_t, int32_t>> pending;
        for (const sales::JournalEntry& e : sales::Journal(journalPath()).pending())
            pending.emplace_back(e.invoice, e.number);
        EXPECT_EQ(pending, c.pending);
        server.finish(20);
        EXPECT_EQ(confirmationsOf(server), c.confirmations);
    }
}

TEST_F(SalesImport, AFailedConfirmationSendRemovesTheVoucher) {
    // The books as the unseen voucher form leaves them (it stores its column widths) with nothing imported.
    {
        FakePos empty(R"({"sales": []})");
        run(empty.address());
        empty.finish();
    }
    messages.shown.clear();
    const std::string before = bookgen::dumpBooks();
    FakePos server("{\"sales\": " + salesJson(threeSales) + "}");
    run(server.address(), [](const QString& a) -> std::unique_ptr<socket_t> {
        auto s = std::make_unique<win_socket>(a.toUtf8().constData());
        s->open(1, 0);
        return std::make_unique<WriteFailsAfterLogin>(std::move(s));
    });
    EXPECT_EQ(messages.shown, (std::vector<QString>{"56 1", "51 0"}));
    EXPECT_TRUE(vouchersFrom(first).empty());
    EXPECT_EQ(nextNumber(), 8);
    EXPECT_EQ(bookgen::dumpBooks(), before);
    EXPECT_TRUE(sales::Journal(journalPath()).pending().empty());
}

TEST_F(SalesImport, BadSalesAreFoundBeforeAnythingOfThemIsStored) {
    struct Case {
        const char* invoice;
        const char* date;
        QString message;
    };
    const std::vector<Case> cases = {
        {"12a", "2024/05/03", "55 12a\n12a"},
        {"2147483648", "2024/05/03", "55 2147483648\n2147483648"},
        {"2", "2024/13/40", "55 2\n2024/13/40"},
        {"2", "", "55 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invoice + std::string(" ") + c.date);
        messages.shown.clear();
        auto list = threeSales;
        list[1][0] = c.invoice;
        list[1][1] = c.date;
        const int32_t before = nextNumber();
        FakePos server("{\"sales\": " + salesJson(list) + "}");
        run(server.address());
        EXPECT_EQ(messages.shown, (std::vector<QString>{c.message, "51 1"}));
        EXPECT_EQ(nextNumber(), before + 1);
        server.finish();
        EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
    }
}

// A sale whose amount lies beyond the largest that may be booked is a bad sale: named with its amount and
// why, nothing of it booked or confirmed. "inf" and "nan" do not read as amounts: the voucher form refuses
// them with the row, and nothing of that sale is booked either.
TEST_F(SalesImport, AbsurdAmountsAreRefusedWithTheirSale) {
    const QString why = QString::fromUtf8(" (金額超出範圍 (最大 999,999,999,999.99))");
    const struct {
        const char* amount;
        std::vector<QString> messages;
    } cases[] = {
        {"99999999999999.99", {"55 2\n99999999999999.99" + why, "51 1"}},
        {"1000000000000", {"55 2\n1000000000000" + why, "51 1"}},
        {"1e308", {"55 2\n1e308" + why, "51 1"}},
        {"99999999999999999999", {"55 2\n99999999999999999999" + why, "51 1"}},
        {"1e20", {"55 2\n1e20" + why, "51 1"}},
        {"1e15", {"55 2\n1e15" + why, "51 1"}},
        {"-1e15", {"55 2\n-1e15" + why, "51 1"}},
        {"100,000,000,000,000.02", {"55 2\n100,000,000,000,000.02" + why, "51 1"}},
        {"inf", {"50 5", "51 1"}},
        {"nan", {"50 5", "51 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        messages.shown.clear();
        auto list = threeSales;
        list[1][3] = c.amount;
        const int32_t before = nextNumber();
        FakePos server("{\"sales\": " + salesJson(list) + "}");
        run(server.address());
        EXPECT_EQ(messages.shown, c.messages);
        EXPECT_EQ(nextNumber(), before + 1);
        server.finish();
        EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
    }
    // Every voucher booked is one of sale 1, for 120.
    for (const Booked& b : vouchersFrom(first)) {
        ASSERT_EQ(b.lines.size(), 2u);
        EXPECT_EQ(b.lines[0].value, 120);
    }
}

TEST_F(SalesImport, AFailedLoginIsNoConnection) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"negative length", R"("login": "negative")"},
        {"huge length", R"("login": "huge")"},
        {"no end text", R"("login": "no_end")"},
        {"unterminated text", R"("login": "unterminated")"},
        {"three texts", R"("sales": [["1", "2024/05/02", "x"]])"},
    };
    for (const auto& [name, config] : cases) {
        SCOPED_TRACE(name);
        messages.shown.clear();
        std::string json = "{" + config;
        if (config.find("\"sales\"") == std::string::npos) json += ", \"sales\": " + salesJson(threeSales);
        FakePos server(json + ", \"timeout\": 3}");
        const auto result = run(server.address());
        EXPECT_EQ(messages.shown, std::vector<QString>{"52 "});
        EXPECT_EQ(result.imported, -1);
        EXPECT_TRUE(vouchersFrom(first).empty());
    }
    // Nothing listening.
    messages.shown.clear();
    int port;
    {
        FakePos gone(R"({"connections": 0})");
        port = gone.port();
        gone.finish();
    }
    run("127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(messages.shown, std::vector<QString>{"52 "});
}

TEST_F(SalesImport, ARefusedVoucherStopsWithTheRowAfterIt) {
    auto list = threeSales;
    list[1][3] = "0";
    FakePos server("{\"sales\": " + salesJson(list) + "}");
    run(server.address());
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("所有行數的借貸數值不可相等於 0."));
    EXPECT_EQ(messages.shown, (std::vector<QString>{"50 5", "51 1"}));
    EXPECT_EQ(bookedNumbers(), std::vector<int32_t>{8});
    server.finish();
    EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
}

// A sale's amount is read as any amount: a comma groups thousands, and a decimal comma is no 1,250.
TEST_F(SalesImport, ASaleWithADecimalCommaIsRefusedNeverBookedAsAnotherAmount) {
    for (const char* amount : {"12,50", "1,2,3"}) {
        SCOPED_TRACE(amount);
        messages.shown.clear();
        dialogs.calls.clear();
        auto list = threeSales;
        list[1][3] = amount;
        const int32_t before = nextNumber();
        FakePos server("{\"sales\": " + salesJson(list) + "}");
        run(server.address());
        ASSERT_FALSE(dialogs.calls.empty());
        EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("第1行「%1」不是有效的數值.").arg(amount));
        EXPECT_EQ(messages.shown, (std::vector<QString>{"50 5", "51 1"}));
        EXPECT_EQ(nextNumber(), before + 1);
        server.finish();
        EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
    }
    // Grouped thousands are the amount they show.
    messages.shown.clear();
    auto list = threeSales;
    list[1][3] = "1,250.50";
    FakePos server("{\"sales\": " + salesJson(list) + "}");
    const int32_t before = nextNumber();
    run(server.address());
    EXPECT_EQ(messages.shown, std::vector<QString>{"51 3"});
    const std::vector<Booked> booked = vouchersFrom(before);
    ASSERT_EQ(booked.size(), 3u);
    ASSERT_EQ(booked[1].lines.size(), 2u);
    EXPECT_EQ(booked[1].lines[0].value, 1250.5);
}

class SalesImportAfterClosing : public SalesImport {
  protected:
    SalesImportAfterClosing() : SalesImport({{"2024/05/02", {}}}) {}
};

TEST_F(SalesImportAfterClosing, ASaleBeforeTheClosingIsNotStoredNorConfirmed) {
    auto list = threeSales;
    list[0][1] = "2024/05/03";
    list[1][1] = "2024/05/01";
    FakePos server("{\"sales\": " + salesJson(list) + "}");
    run(server.address());
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("傳票日期不能在結帳之前."));
    EXPECT_EQ(messages.shown, (std::vector<QString>{"50 5", "51 1"}));
    EXPECT_EQ(vouchersFrom(first).size(), 1u);
    EXPECT_TRUE(sales::Journal(journalPath()).pending().empty());
    server.finish();
    EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
    const std::string after = bookgen::dumpBooks();

    // The books expected: the same books with only sale 1 imported.
    books.reset();
    QFile::remove(QString::fromStdString(dir / "books.orv"));
    QFile::remove(journalPath());
    books = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
    bookgen::SmallBooks small;
    small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}, {2110, u"應付"}};
    small.vouchers = {{7, "2024/01/05 00:00", u"開帳", {{1110, 10, u""}, {2110, -10, u""}}}};
    small.closings = {{"2024/05/02", {}}};
    bookgen::writeSmallBooks(books->db(), small);
    FakePos clean("{\"sales\": " + salesJson({list[0]}) + "}");
    run(clean.address());
    clean.finish();
    ASSERT_EQ(vouchersFrom(first).size(), 1u);
    EXPECT_EQ(after, bookgen::dumpBooks());
}

TEST_F(SalesImport, APendingVoucherIsSettledByTheNextImport) {
    const std::string state = dir / "state.json";
    const std::string sales = salesJson(threeSales);
    {
        FakePos server("{\"sales\": " + sales + ", \"state\": \"" + state + "\", \"confirm\": {\"2\": \"short\"}}");
        run(server.address());
        EXPECT_EQ(bookedNumbers(), (std::vector<int32_t>{8, 9}));
        server.finish();
    }
    // A journal entry whose voucher never landed is dropped, not confirmed.
    sales::Journal(journalPath()).append("booked", {3, 55, 0, "gone"});
    messages.shown.clear();
    {
        FakePos server("{\"sales\": " + sales + ", \"state\": \"" + state + "\"}");
        const auto result = run(server.address());
        // One voucher made: sale 2 only gets its confirmation; sale 3 is booked once.
        EXPECT_EQ(messages.shown, std::vector<QString>{"51 1"});
        server.finish();
        EXPECT_EQ(confirmationsOf(server), (std::vector<int32_t>{2, 3}));
        EXPECT_EQ(result.confirmed, (std::vector<int32_t>{2, 3}));
    }
    const auto booked = vouchersFrom(first);
    ASSERT_EQ(booked.size(), 3u);
    EXPECT_EQ(booked[1].remark, QString::fromUtf8("晚餐 二人"));
    EXPECT_EQ(booked[2].id, 10);
    EXPECT_EQ(booked[2].remark, QString::fromUtf8("咖啡"));
    EXPECT_FALSE(QFile::exists(journalPath()));
}

// A journal entry stands for one sale: a later sale that only shares its invoice number is booked as a sale of
// its own, and an entry whose sale the server no longer lists is settled (its voucher stays, the entry goes).
TEST_F(SalesImport, AJournalEntryConfirmsOnlyItsOwnSale) {
    struct Case {
        const char* name;
        std::array<const char*, 4> listed;  // the sale listed after the entry was left pending
        bool sameSale;
    };
    const std::array<const char*, 4> original = {"1001", "2024/05/20", "S1001", "12.50"};
    const std::vector<Case> cases = {
        {"another sale of the same number", {"1001", "2024/06/01", "N1001", "777.00"}, false},
        {"another date", {"1001", "2024/05/21", "S1001", "12.50"}, false},
        {"another description", {"1001", "2024/05/20", "S1001b", "12.50"}, false},
        {"another amount", {"1001", "2024/05/20", "S1001", "12.51"}, false},
        {"the same sale", {"1001", "2024/05/20 18:00", "S1001", "12.5"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t number = nextNumber();
        {
            FakePos server("{\"sales\": " + salesJson({original}) + "}");
            run(server.address());
            server.finish();
        }
        std::vector<Booked> booked = vouchersFrom(number);
        ASSERT_EQ(booked.size(), 1u);
        // The line a kill after the server's acceptance leaves: booked, never done.
        sales::Journal(journalPath())
            .append("booked", {1001, number, booked[0].stamp, "S1001", 12.5, booked[0].record});
        messages.shown.clear();
        FakePos server("{\"sales\": " + salesJson({c.listed}) + "}");
        const auto result = run(server.address());
        server.finish();
        EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1001});
        EXPECT_EQ(result.confirmed, std::vector<int32_t>{1001});
        booked = vouchersFrom(number);
        if (c.sameSale) {
            EXPECT_EQ(messages.shown, std::vector<QString>{"51 0"});
            EXPECT_EQ(booked.size(), 1u);
        } else {
            EXPECT_EQ(messages.shown, std::vector<QString>{"51 1"});
            ASSERT_EQ(booked.size(), 2u);
            EXPECT_EQ(booked[0].remark, "S1001");
            EXPECT_EQ(booked[1].id, number + 1);
            EXPECT_EQ(booked[1].remark, QString::fromUtf8(c.listed[2]));
            EXPECT_EQ(booked[1].lines[0].value, static_cast<double>(parseAmount(c.listed[3])));
            EXPECT_EQ(std::floor(booked[1].stamp), std::floor(parseDateTime(c.listed[1]).stamp));
        }
        // Nothing stays pending: the entry's sale was either confirmed now or is no longer listed.
        EXPECT_FALSE(QFile::exists(journalPath()));
    }
}

// A till sells the same thing on one day many times: sales 1001 and 1002 are both "午餐" 120 of 2024/05/02. A
// journal entry left from an import that never committed its voucher names a number that another sale's
// voucher now holds, with the entry's day, remark and amount. Whether the journal holds that entry alone (as
// written here), or as the two kills of a real run leave it (the entry, then the other sale booked under the
// same number and done), the listed sale is booked as a voucher of its own and confirmed once.
TEST_F(SalesImport, AnEntryNeverMatchesAVoucherOfAnotherSaleUnderItsNumber) {
    const std::array<const char*, 4> sale1001 = {"1001", "2024/05/02", "午餐", "120"};
    const std::array<const char*, 4> sale1002 = {"1002", "2024/05/02", "午餐", "120"};
    struct Case {
        const char* name;
        bool otherSaleInJournal;  // the other sale's "booked" and "done" lines follow the entry
    };
    for (const Case& c : {Case{"the entry alone", false}, Case{"as two kills leave it", true}}) {
        SCOPED_TRACE(c.name);
        const int32_t number = nextNumber();
        {
            FakePos server("{\"sales\": " + salesJson({sale1002}) + "}");
            run(server.address());
            server.finish();
        }
        std::vector<Booked> booked = vouchersFrom(number);
        ASSERT_EQ(booked.size(), 1u);
        ASSERT_EQ(booked[0].id, number);
        ASSERT_FALSE(QFile::exists(journalPath()));
        // The lines as an earlier import writes them: word, invoice, number, stamp, the remark's UTF-8 in
        // hex, amount.
        const auto line = [&](const char* word, const char* invoice) {
            char stamp[64];
            const auto end = std::to_chars(stamp, stamp + sizeof stamp, booked[0].stamp).ptr;
            return QByteArray(word) + "\t" + invoice + "\t" + QByteArray::number(number) + "\t" +
                   QByteArray(stamp, end - stamp) + "\t" + QByteArray("午餐").toHex() + "\t120\n";
        };
        QByteArray journal = line("booked", "1001");
        if (c.otherSaleInJournal) journal += line("booked", "1002") + line("done", "1002");
        {
            QFile f(journalPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(journal);
        }
        messages.shown.clear();
        FakePos server("{\"sales\": " + salesJson({sale1001}) + "}");
        const auto result = run(server.address());
        server.finish();
        EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1001});
        EXPECT_EQ(result.confirmed, std::vector<int32_t>{1001});
        EXPECT_EQ(messages.shown, std::vector<QString>{"51 1"});
        booked = vouchersFrom(number);
        ASSERT_EQ(booked.size(), 2u);
        EXPECT_EQ(booked[1].id, number + 1);
        EXPECT_EQ(booked[1].remark, QString::fromUtf8("午餐"));
        EXPECT_EQ(booked[1].lines, (std::vector<Line>{{1110, "午餐", 120}, {4110, "午餐", -120}}));
        EXPECT_FALSE(QFile::exists(journalPath()));
    }
}

// What an earlier import left is settled, and the journal replaced by what stays pending, before the first
// sale of the list is stored: an entry whose voucher is not in the books is gone from the file by then, so
// its number, which that sale's voucher takes, can never again be taken for the entry's.
TEST_F(SalesImport, TheJournalIsSettledBeforeTheFirstSaleIsStored) {
    sales::Journal(journalPath()).append("booked", {1001, first, 45000.5, "午餐", 120.0});
    struct Probe : sales::VoucherSink {
        sales::VoucherSink* real = nullptr;
        QString journal;
        std::vector<std::string> seen;  // the journal's text at each store
        std::optional<int32_t> store(const sales::SaleVoucher& v) override {
            QFile f(journal);
            seen.push_back(f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(none)");
            return real->store(v);
        }
    } probe;
    probe.journal = journalPath();
    wrapSink = [&](sales::VoucherSink& real) {
        probe.real = &real;
        return &probe;
    };
    FakePos server("{\"sales\": " + salesJson({{"1002", "2024/05/02", "午餐", "120"}}) + "}");
    run(server.address());
    server.finish();
    EXPECT_EQ(probe.seen, std::vector<std::string>{"(none)"});
    EXPECT_EQ(bookedNumbers(), std::vector<int32_t>{first});
}

// A list read only in part (cut at the most sales an import reads, or at a bad sale) does not tell which
// sales the server no longer lists: an entry whose sale is not among the sales read stays pending, and once
// the sale is read again it only gets its confirmation. It is booked once.
TEST_F(SalesImport, AnEntryStaysPendingWhileItsSaleMayBeInThePartNotRead) {
    const std::array<const char*, 4> pendingSale = {"2001", "2024/05/06", "晚餐", "300"};
    const std::array<const char*, 4> before = {"2000", "2024/05/05", "早餐", "60"};
    struct Case {
        const char* name;
        std::array<const char*, 4> first;  // listed before the pending sale
        size_t maxSales;
        std::vector<QString> messages;  // of the import that reads the list in part
    };
    const Case cases[] = {
        {"cut at the most sales", before, 1, {"59 ", "51 1"}},
        {"stopped at a bad sale",
         {"x", "2024/05/05", "壞", "1"},
         sales::kMaxSalesPerList,
         {"55 x\nx", "51 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string state = dir / ("state-" + std::string(c.name) + ".json");
        const int32_t number = nextNumber();
        {
            FakePos server("{\"sales\": " + salesJson({pendingSale}) + ", \"state\": \"" + state +
                           "\", \"confirm\": {\"2001\": \"short\"}}");
            run(server.address());
            server.finish();
        }
        ASSERT_EQ(sales::Journal(journalPath()).pending().size(), 1u);
        messages.shown.clear();
        maxSales = c.maxSales;
        {
            FakePos server("{\"sales\": " + salesJson({c.first, pendingSale}) + ", \"state\": \"" + state +
                           "\"}");
            run(server.address());
            server.finish();
            ASSERT_EQ(messages.shown.size(), c.messages.size());
            for (size_t k = 0; k < c.messages.size(); k++)
                EXPECT_TRUE(messages.shown[k].startsWith(c.messages[k])) << messages.shown[k].toStdString();
        }
        const auto left = sales::Journal(journalPath()).pending();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].invoice, 2001);
        messages.shown.clear();
        maxSales = sales::kMaxSalesPerList;
        {
            FakePos server("{\"sales\": " + salesJson({pendingSale}) + ", \"state\": \"" + state + "\"}");
            const auto result = run(server.address());
            server.finish();
            EXPECT_EQ(result.confirmed, std::vector<int32_t>{2001});
            EXPECT_EQ(messages.shown, std::vector<QString>{"51 0"});
        }
        std::vector<QString> remarks;
        for (const Booked& b : vouchersFrom(number)) remarks.push_back(b.remark);
        std::vector<QString> expected = {"晚餐"};
        if (c.maxSales == 1) expected.push_back("早餐");
        EXPECT_EQ(remarks, expected);
        EXPECT_FALSE(QFile::exists(journalPath()));
    }
}

// Entries whose sale the server no longer lists: the voucher there, the entry is done; gone, it is dropped.
// Neither is confirmed again nor counted.
TEST_F(SalesImport, EntriesOfSalesNoLongerListedAreSettled) {
    {
        FakePos server("{\"sales\": " + salesJson({threeSales[0]}) + "}");
        run(server.address());
        server.finish();
    }
    const auto booked = vouchersFrom(first);
    ASSERT_EQ(booked.size(), 1u);
    sales::Journal(journalPath()).append("booked", {1, first, booked[0].stamp, "午餐", 120.0});
    sales::Journal(journalPath()).append("booked", {9, first + 5, booked[0].stamp, "gone", 5.0});
    messages.shown.clear();
    FakePos server("{\"sales\": " + salesJson({threeSales[2]}) + "}");
    run(server.address());
    server.finish();
    EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{3});
    EXPECT_EQ(messages.shown, std::vector<QString>{"51 1"});
    EXPECT_EQ(bookedNumbers(), (std::vector<int32_t>{first, first + 1}));
    EXPECT_FALSE(QFile::exists(journalPath()));
}

// A sale listed twice in one list is booked and confirmed once, and the repeat is named; a sale that only
// shares the invoice number is a sale of its own.
TEST_F(SalesImport, ASaleListedTwiceIsBookedOnce) {
    const std::vector<std::array<const char*, 4>> list = {
        {"4001", "2024/05/02", "午餐", "120"},  {"4002", "2024/05/03", "晚餐", "250"},
        {"4002", "2024/05/03", "晚餐", "250.00"}, {"4003", "2024/05/04", "咖啡", "80"},
        {"4003", "2024/05/04", "咖啡", "85"},
    };
    FakePos server("{\"sales\": " + salesJson(list) + "}");
    const auto result = run(server.address());
    server.finish();
    EXPECT_EQ(confirmationsOf(server), (std::vector<int32_t>{4001, 4002, 4003, 4003}));
    EXPECT_EQ(messages.shown, (std::vector<QString>{"58 4002", "51 4"}));
    EXPECT_EQ(result.repeated, std::vector<int32_t>{4002});
    std::vector<QString> remarks;
    std::vector<double> amounts;
    for (const Booked& b : vouchersFrom(first)) {
        remarks.push_back(b.remark);
        amounts.push_back(b.lines[0].value);
    }
    EXPECT_EQ(remarks, (std::vector<QString>{"午餐", "晚餐", "咖啡", "咖啡"}));
    EXPECT_EQ(amounts, (std::vector<double>{120, 250, 80, 85}));
}

namespace {

// The bytes of a login reply: each text in Big5 and ended by a zero byte.
std::string replyOf(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& t : texts)
        bytes += codepage::unicodeToBig5(QString::fromStdString(t).toStdU16String()) + '\0';
    return bytes;
}

std::string describe(const sales::SalesList& list) {
    std::string out = list.loginOk ? "ok" : "no login";
    for (const sales::Sale& s : list.sales)
        out += " [" + std::to_string(s.invoice) + " " + s.description.toStdString() + " " +
               s.amount.toStdString() + "]";
    if (list.badSale)
        out += " bad " + list.badSale->first.toStdString() + "|" + list.badSale->second.toStdString();
    return out + " notRead " + std::to_string(list.notRead);
}

}  // namespace

// The list read as it arrives: in pieces of any size it reads as in one piece; after the maximum the sales
// are only counted; a sale longer than a sale may be is a bad sale named by the start of its invoice; a reply
// that does not end with the empty text after whole sales is no list, and what follows that text is not
// looked at.
TEST(SalesList, ReadAsItArrivesInPiecesOfAnySize) {
    const std::string lunch = "午餐";
    const std::string longText(sales::kMaxSaleBytes, 'x');
    struct Case {
        const char* name;
        std::string reply;
        size_t maxSales;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"three sales",
         replyOf(
             {"1", "2024/05/02", lunch, "120", "2", "2024/05/03", "b", "7", "3", "2024/05/04", "", "8", ""}),
         10, "ok [1 午餐 120] [2 b 7] [3  8] notRead 0"},
        {"the first two",
         replyOf(
             {"1", "2024/05/02", lunch, "120", "2", "2024/05/03", "b", "7", "3", "2024/05/04", "", "8", ""}),
         2, "ok [1 午餐 120] [2 b 7] notRead 1"},
        {"empty", replyOf({""}), 10, "ok notRead 0"},
        {"a bad sale ends the list",
         replyOf(
             {"1", "2024/05/02", "a", "1", "x9", "2024/05/02", "b", "1", "3", "2024/05/04", "c", "1", ""}),
         10, "ok [1 a 1] bad x9|x9 notRead 0"},
        {"a sale of the most bytes",
         replyOf({"1", "2024/05/02", std::string(sales::kMaxSaleBytes - 12, 'd'), "1", ""}), 10,
         "ok [1 " + std::string(sales::kMaxSaleBytes - 12, 'd') + " 1] notRead 0"},
        {"one byte more", replyOf({"1", "2024/05/02", std::string(sales::kMaxSaleBytes - 11, 'd'), "1", ""}),
         10, "ok bad 1|銷售資料有 1025 位元組, 超過每筆的上限 1024 notRead 0"},
        {"an invoice longer than a sale", replyOf({longText + longText, "2024/05/02", "d", "1", ""}), 10,
         "ok bad " + std::string(32, 'x') + "|銷售資料有 2060 位元組, 超過每筆的上限 1024 notRead 0"},
        {"after the end", replyOf({"1", "2024/05/02", "a", "1", "", "junk"}) + "unterminated", 10,
         "ok [1 a 1] notRead 0"},
        {"no end text", replyOf({"1", "2024/05/02", "a", "1"}), 10, "no login notRead 0"},
        {"three texts", replyOf({"1", "2024/05/02", "a", ""}), 10, "no login notRead 0"},
        {"unterminated", replyOf({"1", "2024/05/02", "a"}) + "1", 10, "no login notRead 0"},
        {"nothing", "", 10, "no login notRead 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t piece = 1; piece <= c.reply.size() + 1; piece += piece < 8 ? 1 : 7) {
            SCOPED_TRACE(piece);
            sales::SalesListReader reader(c.maxSales);
            for (size_t at = 0; at < c.reply.size(); at += piece)
                reader.take(c.reply.data() + at, std::min(piece, c.reply.size() - at));
            EXPECT_EQ(describe(reader.finish()), c.expected);
        }
    }
}

TEST(SalesList, WorkTableRowsAndCodes) {
    std::vector<sales::Sale> list(2);
    list[0].dateText = "2024/05/02";
    list[0].description = "a";
    list[0].amount = "1";
    list[0].invoiceText = "11";
    list[1].dateText = "2024/05/03";
    list[1].description = "b";
    list[1].amount = "2";
    list[1].invoiceText = "12";
    const auto rows = sales::workTable(list, sales::codeOfEntry("1101 現金"), sales::codeOfEntry("41 銷貨"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3], (sales::WorkRow{{"2024/05/03", "b", "1101", "b", "2", "", "12"}}));
    EXPECT_EQ(rows[4], (sales::WorkRow{{"", "b", "41", "b", "", "2", "12"}}));
}

TEST(SalesJournal, PendingEntriesSurviveOddTextAndRewrite) {
    orvex::testing::TempDir dir;
    sales::Journal j(QString::fromStdString(dir / "x.sales-journal"));
    j.append("booked", {1, 8, 45000.5, "a\tb\nc"});
    j.append("booked", {2, 9, 45001, "午餐"});
    j.append("done", {1, 8, 45000.5, "a\tb\nc"});
    j.append("booked", {3, 10, 45002, ""});
    j.append("removed", {3, 10, 45002, ""});
    auto open = j.pending();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].invoice, 2);
    EXPECT_EQ(open[0].description, QString::fromUtf8("午餐"));
    j.rewrite({{1, 8, 45000.5, "a\tb\nc"}});
    open = j.pending();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].description, "a\tb\nc");
    EXPECT_EQ(open[0].stamp, 45000.5);
    j.rewrite({});
    EXPECT_FALSE(QFile::exists(j.path()));
}

// A voucher number holds one voucher: a later "booked" line of a number replaces the earlier one whatever its
// invoice, and "done" or "removed" end only the entry of their own invoice. The voucher's record goes through
// a rewrite; a line without it reads as an entry without it.
TEST(SalesJournal, ALaterBookingOfANumberReplacesTheEarlierEntry) {
    orvex::testing::TempDir dir;
    const sales::JournalEntry lunch1001{1001, 8, 45000.5, "午餐", 120.0, 77u};
    const sales::JournalEntry lunch1002{1002, 8, 45000.5, "午餐", 120.0, 77u};
    const sales::JournalEntry other{1003, 9, 45001.5, "咖啡", 80.0, 78u};
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, sales::JournalEntry>> lines;
        std::vector<int32_t> pendingInvoices;
    };
    const std::vector<Case> cases = {
        {"another sale under the number", {{"booked", lunch1001}, {"booked", lunch1002}}, {1002}},
        {"and it is done", {{"booked", lunch1001}, {"booked", lunch1002}, {"done", lunch1002}}, {}},
        {"a done of the earlier invoice",
         {{"booked", lunch1001}, {"booked", lunch1002}, {"done", lunch1001}},
         {1002}},
        {"other numbers stay", {{"booked", other}, {"booked", lunch1001}, {"removed", lunch1001}}, {1003}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sales::Journal j(QString::fromStdString(dir / ("j" + std::to_string(k++))));
        for (const auto& [word, entry] : c.lines) j.append(word, entry);
        std::vector<int32_t> invoices;
        for (const sales::JournalEntry& e : j.pending()) invoices.push_back(e.invoice);
        EXPECT_EQ(invoices, c.pendingInvoices);
    }
    sales::Journal j(QString::fromStdString(dir / "rewritten"));
    j.rewrite({lunch1002, {1004, 10, 45002, "舊", 5.0}});
    const auto read = j.pending();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].record, std::optional<uint32_t>(77u));
    EXPECT_EQ(read[0].amount, std::optional<double>(120.0));
    EXPECT_EQ(read[1].record, std::nullopt);
    EXPECT_EQ(read[1].amount, std::optional<double>(5.0));
}

// The voucher list reaches the import only through the hook that the exchange's registration fills.
TEST_F(SalesImport, RegistrationFillsTheVoucherListsHook) {
    const BookHooks saved = bookHooks();
    bookHooks() = BookHooks{};
    FormFactory factory;
    registerExchangeForms(factory);
    const bool filled = static_cast<bool>(bookHooks().runOnlineImport);
    bookHooks() = saved;
    EXPECT_TRUE(filled);
}

// The list's handler in one call: the settings dialog first, a busy cursor over each blocking call, the
// messages through the shared dialogs, the journal beside the books in the data folder.
TEST_F(SalesImport, TheHandlerRunsTheDialogThenTheImport) {
    FakePos server("{\"sales\": " + salesJson(threeSales) + "}");
    const QString savedFolder = DataFolder;
    DataFolder = QString::fromStdString(dir.path());
    SalesImportRun run;
    run.db = &books->db();
    run.readTimeout = 2;
    TOnlineImportForm::Seams formSeams;
    formSeams.keyPath = QString::fromStdString(dir / "secret.key");
    formSeams.resolve = [](const QString&) { return std::nullopt; };
    run.formSeams = formSeams;
    std::vector<bool> busy;
    run.connect = [&](const QString& address) -> std::unique_ptr<socket_t> {
        busy.push_back(QGuiApplication::overrideCursor() != nullptr);
        EXPECT_EQ(address, QString::fromStdString(server.address()));
        auto s = std::make_unique<win_socket>(address.toUtf8().constData());
        s->open(1, 0);
        return s;
    };
    std::vector<std::pair<int, int>> progress;
    run.progress = [&](int p, int m) { progress.emplace_back(p, m); };

    // Esc: the settings are stored, nothing is imported.
    VclForm::pushModalScript([&](VclForm& shown) {
        auto& d = static_cast<TOnlineImportForm&>(shown);
        d.port->setText(QString::number(server.port()));
        d.id->setText("SHOP1");
        pressKey(d, Qt::Key_Escape);
    });
    EXPECT_EQ(runSalesImport(nullptr, run).imported, -1);
    EXPECT_TRUE(busy.empty());
    {
        dbCursor<OnlineImport> o;
        ASSERT_EQ(o.selectAll(), 1);
        EXPECT_EQ(o->port, server.port());
    }
    // F4: the dialog opens with the stored port and the import runs.
    VclForm::pushModalScript([&](VclForm& shown) { pressKey(shown, Qt::Key_F4); });
    const auto result = runSalesImport(nullptr, run);
    DataFolder = savedFolder;
    EXPECT_EQ(result.imported, 3);
    EXPECT_EQ(busy, std::vector<bool>{true});
    EXPECT_EQ(progress.back(), std::make_pair(0, 0));
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("成功匯入傳票數量 3"));
    EXPECT_EQ(bookedNumbers(), (std::vector<int32_t>{8, 9, 10}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An exception while a sale is being stored rolls back that sale only; the ones before it stay confirmed.
TEST_F(SalesImport, AnExceptionBeforeTheCommitRollsTheSaleBack) {
    FakePos server("{\"sales\": " + salesJson(threeSales) + "}");
    form = std::make_unique<TGeneralLedgerForm>(nullptr, books->db());
    form->loadAccountGrids();
    form->id->setText(QString::number(nextNumber()));
    books->db().commit();
    struct Throwing : sales::VoucherSink {
        FormVoucherSink* real;
        int calls = 0;
        std::optional<int32_t> store(const sales::SaleVoucher& v) override {
            auto n = real->store(v);
            if (++calls == 2) throw std::runtime_error("disk full");
            return n;
        }
    } sink;
    FormVoucherSink real(*form);
    sink.real = &real;
    sales::ImportSeams seams;
    seams.sink = &sink;
    seams.messages = &messages;
    seams.readTimeout = 2;
    seams.connect = [](const QString& a) -> std::unique_ptr<socket_t> {
        auto s = std::make_unique<win_socket>(a.toUtf8().constData());
        s->open(1, 0);
        return s;
    };
    sales::Journal journal(journalPath());
    EXPECT_THROW(sales::runImport(books->db(),
                                  {"127.0.0.1", QString::number(server.port()), "A", "B", "1110 x", "4110 y"},
                                  journal, seams),
                 std::runtime_error);
    form.reset();
    EXPECT_EQ(bookedNumbers(), std::vector<int32_t>{8});
    EXPECT_EQ(nextNumber(), 9);
    EXPECT_TRUE(journal.pending().empty());
    server.finish();
    EXPECT_EQ(confirmationsOf(server), std::vector<int32_t>{1});
}
