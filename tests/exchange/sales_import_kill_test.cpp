// The sales import killed in the middle: at the engine's crash points of the second sale's commit, and with
// kill -9 while the server stalls on the second confirmation. The next import against the same server state
// leaves one voucher for each sale the server holds confirmed, none for the others, and no journal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <thread>

#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "records.h"
#include "support/fake_pos.h"
#include "support/form_testing.h"

extern char** environ;

using namespace orvex;
using testsupport::FakePos;

namespace {

const char* const salesList =
    R"([["1", "2024/05/02", "午餐", "120"], ["2", "2024/05/03", "晚餐", "250"], ["3", "2024/05/04", "咖啡", "80"]])";

pid_t startDriver(const std::string& books, const std::string& name, int port, const std::string& journal,
                  const std::string& output, const char* crashPoint) {
    std::vector<std::string> args = {SALES_IMPORT_DRIVER, books, name, std::to_string(port), journal};
    if (crashPoint) args.push_back(crashPoint);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

size_t confirmations(const FakePos& server) {
    size_t n = 0;
    for (const auto& e : server.events("request")) n += e["code"] == "7";
    return n;
}

}  // namespace

TEST(SalesImportKilled, TheNextImportLeavesOneVoucherPerConfirmedSale) {
    struct Case {
        const char* name;
        const char* crashPoint;  // null: kill -9 during the stalled second confirmation
    };
    const Case cases[] = {{"commit-done", "commit-done"}, {"commit-flushed", "commit-flushed"}, {"kill -9", nullptr}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvex::testing::TempDir dir;
        const std::string books = dir / "books.orv";
        const std::string journal = dir / "books.sales-journal";
        const std::string state = dir / "state.json";
        const std::string output = dir / "output.txt";
        {
            bookgen::BooksFile file(books);
            bookgen::SmallBooks small;
            small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}};
            bookgen::writeSmallBooks(file.db(), small);
            file.close();
        }
        const std::string name = "salesKill" + std::to_string(getpid()) + "_" + std::to_string(run++);
        {
            std::string config = std::string("{\"sales\": ") + salesList + ", \"state\": \"" + state + "\"";
            if (!c.crashPoint) config += R"(, "confirm": {"2": "stall"}, "stall": 30, "timeout": 40)";
            FakePos server(config + "}");
            const pid_t pid = startDriver(books, name + "a", server.port(), journal, output, c.crashPoint);
            if (!c.crashPoint) {
                for (int i = 0; i < 300 && confirmations(server) < 2; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_EQ(confirmations(server), 2u);
                kill(pid, SIGKILL);
            }
            const int status = waitFor(pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_TRUE(server.finish(40));
        }
        // The journal holds the second sale pending; never the password.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(journal)));
        EXPECT_FALSE(fileBytes(QString::fromStdString(journal)).contains("ZQ7XK9PW"));
        {
            FakePos server(std::string("{\"sales\": ") + salesList + ", \"state\": \"" + state + "\"}");
            const pid_t pid = startDriver(books, name + "b", server.port(), journal, output, nullptr);
            const int status = waitFor(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(server.finish());
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(journal)));
        const QByteArray printed = fileBytes(QString::fromStdString(output));
        EXPECT_FALSE(printed.contains("ZQ7XK9PW"));
        EXPECT_FALSE(fileBytes(QString::fromStdString(books)).contains("ZQ7XK9PW"));
        EXPECT_TRUE(fileBytes(QString::fromStdString(state)).contains("[1, 2, 3]")) << fileBytes(QString::fromStdString(state)).toStdString();

        bookgen::BooksFile file(books);
        std::vector<QString> remarks;
        dbCursor<GeneralLedger> g;
        dbQuery q;
        q = "id>=1 order by id";
        if (g.selectByQuery(q) > 0) {
            do remarks.push_back(QString::fromUtf16(g->remark));
            while (g.next() != nullptr);
        }
        EXPECT_EQ(remarks, (std::vector<QString>{"午餐", "晚餐", "咖啡"}));
        dbCursor<AccValue> v;
        ASSERT_EQ(v.selectAll(), 1);
        EXPECT_EQ(v->generalLedger, 4);
    }
}

// Two kills of a real run on a till that sells "午餐" for 120 twice on one day: the first import dies after
// journaling sale 1001 but before its commit, so its number stays free; the next one books sale 1002 under
// that number, has it confirmed, and dies after storing sale 1001 again. The third import books sale 1001
// under a number of its own: each sale the server took has one voucher.
TEST(SalesImportKilled, ASaleWhoseNumberAnotherSaleTookIsBookedAgain) {
    orvex::testing::TempDir dir;
    const std::string books = dir / "books.orv";
    const std::string journal = dir / "books.sales-journal";
    const std::string state = dir / "state.json";
    const std::string output = dir / "output.txt";
    const std::string name = "salesTwoKills" + std::to_string(getpid());
    const char* const lunch1001 = R"(["1001", "2024/05/02", "午餐", "120"])";
    const char* const lunch1002 = R"(["1002", "2024/05/02", "午餐", "120"])";
    struct Run {
        std::string sales;
        const char* killAt;  // SALES_IMPORT_KILL_AT; null: the run ends by itself
    };
    const Run runs[] = {
        {std::string("[") + lunch1001 + "]", "journaled:1"},
        {std::string("[") + lunch1002 + ", " + lunch1001 + "]", "stored:2"},
        {std::string("[") + lunch1001 + ", " + lunch1002 + "]", nullptr},
    };
    int k = 0;
    for (const Run& r : runs) {
        SCOPED_TRACE(k);
        FakePos server("{\"sales\": " + r.sales + ", \"state\": \"" + state + "\"}");
        if (r.killAt) setenv("SALES_IMPORT_KILL_AT", r.killAt, 1);
        const pid_t pid =
            startDriver(books, name + std::to_string(k++), server.port(), journal, output, nullptr);
        unsetenv("SALES_IMPORT_KILL_AT");
        const int status = waitFor(pid);
        if (r.killAt)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(server.finish());
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(journal)));
    EXPECT_TRUE(fileBytes(QString::fromStdString(state)).contains("[1002, 1001]"))
        << fileBytes(QString::fromStdString(state)).toStdString();

    bookgen::BooksFile file(books);
    std::vector<std::pair<int32_t, QString>> vouchers;
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id>=1 order by id";
    if (g.selectByQuery(q) > 0) {
        do vouchers.emplace_back(g->id, QString::fromUtf16(g->remark));
        while (g.next() != nullptr);
    }
    EXPECT_EQ(vouchers, (std::vector<std::pair<int32_t, QString>>{{1, "午餐"}, {2, "午餐"}}));
    dbCursor<AccValue> v;
    ASSERT_EQ(v.selectAll(), 1);
    EXPECT_EQ(v->generalLedger, 3);
}
