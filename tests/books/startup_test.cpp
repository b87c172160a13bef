// Start-up of the books without a window: paths of a working folder, moving older files into place, new books,
// refused opens, the upgrade steps from every older version, a failing step, and the login loop.
#include "startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "amount.h"
#include "books_file.h"
#include "dialogs.h"
#include "globals.h"
#include "password_hash.h"
#include "records.h"
#include "shell_open.h"
#include "platform/support/hostile_files.h"
#include "support/books_folder.h"
#include "kit/support/form_testing.h"
#include "test_clock.h"

using namespace orvex;

namespace {

// Walks the tree depth first and gives paths relative to `folder`, so a file in "db" yields both
// "db" and "db/x.orv". Hidden entries are included and each level is sorted by name, which lets
// two listings be compared directly. QDir::System is not asked for, so a FIFO, a device or a link
// to nothing does not show up.
QStringList filesUnder(const QString& folder) {
    QStringList out;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString path = folder + "/" + name;
        out << name;
        if (QFileInfo(path).isDir())
            for (const QString& inner : filesUnder(path)) out << name + "/" + inner;
    }
    return out;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, so a test can write into a subfolder such as "help" directly. A
// failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void writeText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

orvexTDateTime at(int y, int m, int d, int h, int min) { return orvexTDateTime(y, m, d, h, min, 0); }

// A start-up with scripted dialogs, the fixed clock and a recording shell.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { registerBookTables(); }
    // Runs after a failed ASSERT too, so a test may end with the books open. The rollback gives up
    // uncommitted work before the close.
    void TearDown() override {
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }

    // Builds a new service for every call, so `service` tells of the latest start only. Hooks,
    // `beforeStep`, `openAhead` and `logins` must be set before the call. The same `db` serves
    // every start, so a test that starts twice closes it in between.
    StartupService::Outcome start(const BooksFolder& folder, const QString& company = "舊公司") {
        StartupService::Seams seams;
        seams.shell = &shell;
        seams.hooks = hooks;
        // Takes one scripted answer per prompt from the front of `logins`; an empty list stands
        // for a cancel. The prompt is counted before that check, so {"wrong"} followed by the
        // cancel counts as 2.
        seams.askLogin = [this]() -> std::optional<QString> {
            ++loginPrompts;
            if (logins.empty()) return std::nullopt;
            QString typed = logins.front();
            logins.erase(logins.begin());
            return typed;
        };
        seams.beforeStep = beforeStep;
        seams.openAhead = openAhead;
        service = std::make_unique<StartupService>(db, seams);
        return service->run(BooksPaths::forFolder(folder.working()), company);
    }

    // The dialogs keep their messages over several starts, so a test that expects exactly one
    // message clears `dialogs.calls` before the next start.
    std::vector<QString> infoMessages() const { return dialogs.messagesOf("showInfo"); }

    bookgen::FixedClock clock{fixedNow()};
    // Must be declared after `clock`, which it refers to: members are built in this order and
    // destroyed in reverse.
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    RecordingShellOpener shell;
    // The lambdas set here often capture a test's locals by reference, so those locals must
    // outlive every start that can call them.
    BookHooks hooks;
    std::vector<QString> logins;
    int loginPrompts = 0;
    std::function<void(int)> beforeStep;
    // Not owned. A test that points it at a local object sets it back to null before that object
    // is gone.
    BooksOpenAhead* openAhead = nullptr;
    orvexDatabase db;
    // Declared after `db`, on which it is built, so it is destroyed first.
    std::unique_ptr<StartupService> service;
};

// The instance name is the last component of the folder, and a trailing slash changes nothing. The
// root has no last component, so the name falls back to "Vorlix" and the paths start with a single
// slash.
TEST(BooksPathsTest, FolderGivesNameAndFolders) {
    struct Case {
        const char* folder;
        const char* name;
        const char* lang;
        const char* data;
        const char* file;
    };
    const Case cases[] = {
        {"/", "Vorlix", "/lang", "/db", "/db/Vorlix.orv"},
        {"/home/u/Books", "Books", "/home/u/Books/lang", "/home/u/Books/db", "/home/u/Books/db/Books.orv"},
        {"/home/u/Books/", "Books", "/home/u/Books/lang", "/home/u/Books/db", "/home/u/Books/db/Books.orv"},
        {"/srv/帳簿 2024", "帳簿 2024", "/srv/帳簿 2024/lang", "/srv/帳簿 2024/db", "/srv/帳簿 2024/db/帳簿 2024.orv"},
    };
    for (const Case& c : cases) {
        const BooksPaths p = BooksPaths::forFolder(QString::fromUtf8(c.folder));
        EXPECT_EQ(p.instanceName, QString::fromUtf8(c.name)) << c.folder;
        EXPECT_EQ(p.langFolder, QString::fromUtf8(c.lang)) << c.folder;
        EXPECT_EQ(p.dataFolder, QString::fromUtf8(c.data)) << c.folder;
        EXPECT_EQ(p.databaseFile, QString::fromUtf8(c.file)) << c.folder;
    }
}

TEST(MigrateDatabaseFileTest, OlderFilesMoveIntoPlaceAndNothingIsReplaced) {
    // Files as "name=content"; "@" stands for the instance name. `after` lists every file afterwards.
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> before;
        std::map<QString, QByteArray> after;
        // False leaves out the "db" folder, so the move has no folder to go to.
        bool withDb = true;
    };
    // In the byte-order case "Z.orv" is taken, since 'Z' (0x5A) sorts before 'a' (0x61); an order
    // that ignores case would take "a.orv". The cases also fix the precedence: an existing target
    // stops everything, then the folder's own name goes before "Vorlix.orv".
    const std::vector<Case> cases = {
        {"program-named file", {{"Vorlix.orv", "v"}}, {{"db/@.orv", "v"}}},
        {"name of the folder", {{"@.orv", "n"}}, {{"db/@.orv", "n"}}},
        {"program-named file beside the named one stays", {{"Vorlix.orv", "v"}, {"@.orv", "n"}},
         {{"Vorlix.orv", "v"}, {"db/@.orv", "n"}}},
        {"first *.orv in byte order", {{"b.orv", "b"}, {"a.orv", "a"}, {"Z.orv", "z"}},
         {{"b.orv", "b"}, {"a.orv", "a"}, {"db/@.orv", "z"}}},
        {"target present: nothing moves", {{"db/@.orv", "t"}, {"@.orv", "n"}, {"x.orv", "x"}},
         {{"db/@.orv", "t"}, {"@.orv", "n"}, {"x.orv", "x"}}},
        {"no db folder: the rename fails, the file stays", {{"@.orv", "n"}}, {{"@.orv", "n"}}, false},
    };
    for (const Case& c : cases) {
        BooksFolder folder("Mig", c.withDb);
        // Takes the name by value because QString::replace changes the string in place. The
        // instance name differs for every folder, so the table can only hold "@".
        auto real = [&](QString name) { return name.replace("@", folder.name()); };
        for (const auto& [name, bytes] : c.before) writeText(folder.working() + "/" + real(name), bytes);
        migrateDatabaseFile(BooksPaths::forFolder(folder.working()));
        // Folders are left out, so an empty "db" makes no difference. Comparing whole maps catches
        // a lost file, an extra one and swapped contents alike.
        std::map<QString, QByteArray> found;
        for (const QString& f : filesUnder(folder.working()))
            if (!QFileInfo(folder.working() + "/" + f).isDir()) found[f] = readAll(folder.working() + "/" + f);
        std::map<QString, QByteArray> expected;
        for (const auto& [name, bytes] : c.after) expected[real(name)] = bytes;
        EXPECT_EQ(found, expected) << c.what;
    }
}

TEST_F(StartupTest, NewBooksAreSetUp) {
    BooksFolder folder;
    writeText(folder.db() + "/help/index.htm", "<html></html>");
    // A value no books would hold, so the 2 expected below can only come from the start-up.
    DecimalPlaces = -1;
    ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
    EXPECT_TRUE(service->newBooks());
    EXPECT_TRUE(infoMessages().empty());
    // `start` passed "舊公司": new books take their own company name and not the one handed in.
    EXPECT_EQ(service->companyName(), "示範有限公司");
    EXPECT_EQ(CompanyName, "示範有限公司");
    EXPECT_EQ(DataFolder, folder.db());
    EXPECT_EQ(DecimalPlaces, 2);
    EXPECT_TRUE(QFileInfo::exists(folder.databaseFile()));
    // The help page written above is what causes this one call; without it, as in the next test,
    // the shell is not used.
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].kind, "openFile");
    EXPECT_EQ(shell.calls[0].target, folder.db() + "/help/index.htm");

    dbCursor<Config> config;
    ASSERT_EQ(config.selectAll(), 1);
    EXPECT_EQ(config->version, 23);
    EXPECT_TRUE(config->everyday);
    EXPECT_FALSE(config->everytime);
    EXPECT_EQ(config->totalBackup, 3);
    // The password may come back as a null pointer, from which a std::string must not be built.
    EXPECT_EQ(std::string(config->password ? config->password : ""), "");
    dbCursor<AccValue> v;
    ASSERT_EQ(v.selectAll(), 1);
    EXPECT_EQ(v->generalLedger, 1);
    // The fixed clock stands at 2025-06-15, and the books begin on 1 April of the year before.
    EXPECT_EQ(v->beginDate.stamp, at(2024, 4, 1, 0, 0).stamp);
    EXPECT_EQ(v->yearEnd.stamp, 0.0);
    EXPECT_EQ(v->dec_len, 2);
    EXPECT_EQ(v->orderMethod, 1);
    EXPECT_EQ(v->listCount, 1000);
    EXPECT_EQ(v->pageHeight, 297);
    EXPECT_TRUE(v->signature);
    EXPECT_TRUE(v->showTime);
    EXPECT_TRUE(v->closeCat.isNull());
    // The chart seam: the eight roots, one per category.
    dbCursor<AccCat> accounts;
    ASSERT_EQ(accounts.selectAll(), 8);
    std::set<std::pair<int, int>> roots;
    // selectAll leaves the cursor on the first record, so the loop reads before it moves on. The
    // count of 8 asserted above makes this safe to enter.
    do roots.insert({accounts->type, accounts->accCode});
    while (accounts.next() != nullptr);
    std::set<std::pair<int, int>> expected;
    // Gives {1, 1000}, {2, 2000} up to {8, 8000}. With eight records and eight distinct pairs
    // expected, a duplicate root would leave the set too small.
    for (int c = 1; c <= 8; ++c) expected.insert({c, c * 1000});
    EXPECT_EQ(roots, expected);
}

TEST_F(StartupTest, NewBooksTakeTheInstalledChartAndRunTheHooksInOrder) {
    BooksFolder folder;
    std::vector<std::string> calls;
    // Stores a single account, so the count of 1 below shows that the hook's chart takes the place
    // of the eight built-in roots and is not added to them.
    hooks.loadDefaultChart = [&](QWidget*) {
        calls.push_back("chart");
        AccCat a;
        a.type = 1;
        a.accCode = 1000;
        insertRecord(a);
    };
    hooks.buildBalanceSheet = [&](QWidget*) { calls.push_back("balance"); };
    hooks.runDailyBackup = [&](QWidget*) { calls.push_back("backup"); };
    hooks.removeLeftovers = [&](QWidget*) { calls.push_back("leftovers"); };
    ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
    // The daily backup is the main window's, once it is ready (mainform_test): never inside the start-up.
    EXPECT_EQ(calls, (std::vector<std::string>{"leftovers", "chart", "balance"}));
    dbCursor<AccCat> accounts;
    EXPECT_EQ(accounts.selectAll(), 1);
    EXPECT_TRUE(shell.calls.empty());  // no help page
}

TEST_F(StartupTest, SecondStartChangesNothingTheUserSet) {
    BooksFolder folder;
    ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
    {
        // The block ends the cursor before the commit and the close. The update needs a writable
        // cursor; the default one used elsewhere only reads.
        dbCursor<AccValue> v(dbCursorWritable);
        ASSERT_EQ(v.selectAll(), 1);
        // Both values differ from those of new books (1000 and 2), so a start that wrote the
        // defaults again would be seen.
        v->listCount = 77;
        v->dec_len = 0;
        v.update();
    }
    db.commit();
    db.close();
    // Books that exist take the company name handed in, unlike new books.
    ASSERT_EQ(start(folder, "我的公司"), StartupService::Outcome::Ready);
    EXPECT_FALSE(service->newBooks());
    EXPECT_TRUE(service->stepsRun().empty());
    EXPECT_EQ(service->companyName(), "我的公司");
    // Read from the stored dec_len of 0, which shows that the start-up copies the books' setting
    // into the global.
    EXPECT_EQ(DecimalPlaces, 0);
    dbCursor<AccValue> v;
    ASSERT_EQ(v.selectAll(), 1);
    EXPECT_EQ(v->listCount, 77);
    // The global outlives the test, so the usual value is put back for the tests that follow in
    // this process.
    DecimalPlaces = 2;
}

TEST_F(StartupTest, RefusedOpensShowKeyOneWithTheReasonAndChangeNothing) {
    {
        BooksFolder noDb("NoDb", false);
        // Taken before the start, so a "db" folder made on the way to the failure would show up as
        // a difference.
        const QStringList before = filesUnder(noDb.working());
        ASSERT_EQ(start(noDb), StartupService::Outcome::Failed);
        ASSERT_EQ(infoMessages().size(), 1u);
        const QStringList lines = infoMessages()[0].split('\n');
        // The first line is the fixed message and the second the reason. Here the reason's wording
        // is left open and only has to be there.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "資料庫開啟錯誤.");
        EXPECT_FALSE(lines[1].isEmpty());
        EXPECT_EQ(filesUnder(noDb.working()), before);
        EXPECT_FALSE(db.isOpen());
    }
    // The message of the first refusal would otherwise be counted with that of the second.
    dialogs.calls.clear();
    {
        BooksFolder damaged("Damaged");
        // 65,536 equal bytes: a file of some size with no usable header, which must be reported as
        // corrupted and not be replaced by new books.
        QByteArray junk(64 * 1024, '\x5a');
        writeText(damaged.databaseFile(), junk);
        const QByteArray sha = fileSha256(damaged.databaseFile());
        ASSERT_EQ(start(damaged), StartupService::Outcome::Failed);
        ASSERT_EQ(infoMessages().size(), 1u);
        EXPECT_TRUE(infoMessages()[0].startsWith("資料庫開啟錯誤.\n"));
        EXPECT_TRUE(infoMessages()[0].contains("corrupted")) << infoMessages()[0].toStdString();
        EXPECT_EQ(fileSha256(damaged.databaseFile()), sha);
        EXPECT_FALSE(db.isOpen());
    }
}

namespace {

// Turns the Qt path into the bytes the file system uses before it asks what stands there.
std::string standing(const QString& path) {
    return testsupport::standing(QFile::encodeName(path).toStdString());
}

}  // namespace

// Where the books file should be stands a FIFO, a device, a link to one, a folder or a link to nothing: the
// start-up is refused with the file's name and what stands there, and leaves it as it was, never making new
// books in its place. A link to regular books is taken.
TEST_F(StartupTest, ABooksFileThatIsNoRegularFileIsRefusedNamedAndLeftAsItIs) {
    // Opening a FIFO can block until its other end is opened, so a start-up that tried it would
    // hang instead of failing. The guard is in place before the first case.
    testsupport::HangGuard guard;
    for (const auto& c : testsupport::hostileFilesAndLinks()) {
        SCOPED_TRACE(c.what);
        dialogs.calls.clear();
        BooksFolder folder("NotAFile");
        ASSERT_TRUE(c.make(QFile::encodeName(folder.databaseFile()).toStdString()));
        // The two records complete each other: filesUnder leaves out FIFOs, devices and links to
        // nothing, while this one looks at the path itself. The listing shows whether anything was
        // made beside it.
        const std::string before = standing(folder.databaseFile());
        const QStringList files = filesUnder(folder.working());
        ASSERT_EQ(start(folder), StartupService::Outcome::Failed);
        ASSERT_EQ(infoMessages().size(), 1u);
        const QString message = infoMessages()[0];
        EXPECT_TRUE(message.startsWith("資料庫開啟錯誤.\n")) << message.toStdString();
        // The message must carry the full path and the reason that belongs to the case, so a
        // general refusal is not enough.
        EXPECT_TRUE(message.contains(folder.databaseFile() + ": it is " + c.reason)) << message.toStdString();
        EXPECT_EQ(standing(folder.databaseFile()), before);
        EXPECT_EQ(filesUnder(folder.working()), files);
        EXPECT_FALSE(db.isOpen());
    }

    dialogs.calls.clear();
    BooksFolder real("RealBooks");
    ASSERT_EQ(start(real), StartupService::Outcome::Ready);
    // The next start uses the same `db` and reaches the same file through the link, so the books
    // have to be closed first.
    db.rollback();
    db.close();
    BooksFolder linked("LinkedBooks");
    ASSERT_EQ(::symlink(QFile::encodeName(real.databaseFile()).constData(),
                        QFile::encodeName(linked.databaseFile()).constData()),
              0);
    // Compared after the start to show that the link is still a link and was not replaced by a
    // file of its own.
    const std::string link = standing(linked.databaseFile());
    EXPECT_EQ(start(linked), StartupService::Outcome::Ready);
    EXPECT_EQ(standing(linked.databaseFile()), link);
    EXPECT_TRUE(infoMessages().empty());
}

// A working folder whose name is not valid UTF-8 reaches the program with U+FFFD for its bad bytes: the books
// are refused with that reason, not "No such file or directory" of a file that exists, and nothing is
// touched.
TEST_F(StartupTest, AFolderNameThatIsNotUtf8IsRefusedSayingSo) {
    orvex::testing::TempDir temp;
    // The bytes 0xFF and 0xFE never occur in UTF-8. The folders and the file are made with system
    // calls because a QString could not carry these bytes unchanged.
    const std::string raw = temp.path() + "/Books\xff\xfe";
    ASSERT_EQ(::mkdir(raw.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((raw + "/db").c_str(), 0700), 0);
    const std::string books = raw + "/db/Books\xff\xfe.orv";
    const int fd = ::open(books.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString decoded = QFile::decodeName(QByteArray::fromStdString(raw));
    // The test means something only if decoding did lose the bytes: the decoded path then names a
    // folder that does not exist.
    ASSERT_TRUE(decoded.contains(QChar::ReplacementCharacter));
    // Calls the open directly, without a service, so the reason is read from the result and not
    // from a dialog.
    const BooksOpened result = openBooks(db, BooksPaths::forFolder(decoded));
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.reason.find("No such file"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find(decoded.toStdString() + ": the folder's name is not valid UTF-8"),
              std::string::npos)
        << result.reason;
    EXPECT_FALSE(db.isOpen());
    struct stat st {};
    ASSERT_EQ(::stat(books.c_str(), &st), 0);
    // The file was created empty, so a size of 0 shows that no books were written into it.
    EXPECT_EQ(st.st_size, 0);
    size_t entries = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp.path()))
        entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 3u);  // the folder, its "db" and the books file: nothing made beside them
}

// Books the program left (dirty, never closed) in which one account's index entry is damaged: the open finds
// nothing wrong, the start-up meets the damage while it reads the accounts. The start fails with the open-failure
// message and the engine's reason, and the file keeps every byte and its last-write time. The same books with a
// header that is not a database header are refused at the open, the same way.
TEST_F(StartupTest, DamageMetAtStartUpShowsKeyOneAndChangesNothing) {
    BooksFolder folder("DamagedChart");
    ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
    oid_t second = 0;
    {
        dbCursor<AccCat> accounts;
        ASSERT_GT(accounts.selectAll(), 2);
        ASSERT_NE(accounts.next(), nullptr);
        // The object number is needed below to find this account's entry in the index. New books
        // have eight accounts, so a second one exists.
        second = accounts.currentRef().objectId();
    }
    db.commit();
    db.close();
    const QString path = folder.databaseFile();
    QByteArray clean = readAll(path);
    // Copies the four bytes with memcpy, since an offset into a byte array need not be aligned for
    // a uint32_t.
    auto word = [&](const QByteArray& bytes, int offset) {
        uint32_t v;
        std::memcpy(&v, bytes.constData() + offset, 4);
        return v;
    };
    auto setWord = [](QByteArray& bytes, int offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
    QByteArray damaged = clean;
    setWord(damaged, 0x08, 1);  // dirty, as the program leaves its books
    // Each of the two roots is 24 bytes long, so their index offsets are read at 0x10 and 0x28. An
    // entry takes 4 bytes: object 10 would lie 40 bytes into the index. Both indexes are damaged,
    // so it does not matter which one the engine reads.
    for (int root = 0; root < 2; root++) setWord(damaged, int(word(clean, 0x10 + 24 * root) + 4 * second), 0x80000000u);
    QByteArray notADatabase = clean;
    setWord(notADatabase, 0x0C, 0);

    // Reads every account and does nothing with it: the reading alone makes the engine meet the
    // damaged entry, after the open has already succeeded.
    hooks.buildBalanceSheet = [](QWidget*) {
        dbCursor<AccCat> accounts;
        if (accounts.selectAll() > 0)
            while (accounts.next() != nullptr) {
            }
    };
    for (const auto& [what, bytes] : {std::pair{"damaged account", damaged}, std::pair{"not a database", notADatabase}}) {
        SCOPED_TRACE(what);
        dialogs.calls.clear();
        writeText(path, bytes);
        // A time far in the past (September 2001), set after the bytes are written. A write during
        // the start would move it to the present, even one that stored the same bytes.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
        ASSERT_EQ(start(folder), StartupService::Outcome::Failed);
        ASSERT_EQ(infoMessages().size(), 1u);
        EXPECT_TRUE(infoMessages()[0].startsWith("資料庫開啟錯誤.\n")) << infoMessages()[0].toStdString();
        EXPECT_EQ(readAll(path), bytes) << "a failed start writes nothing";
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << "a failed start does not touch the file";
        // The two cases fail at different points, so the database may or may not be open. It has
        // to be closed before the next round replaces the file's bytes.
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }
}

TEST_F(StartupTest, AnotherProcessOnTheBooksIsRefusedWithKeyTwo) {
    BooksFolder folder;
    {
        // Makes the books and lets go of them at the end of the block, before the other process
        // opens them.
        bookgen::BooksFile make(folder.databaseFile().toStdString());
    }
    QProcess peer;
    peer.start(QString(ORVEX_BINARY_DIR) + "/tests/orvex_lockpeer", {});
    ASSERT_TRUE(peer.waitForStarted());
    // The peer opens under the folder's name, which is also the instance name the start-up derives
    // from the path, so the two meet on the same database.
    peer.write(("open " + folder.name() + " " + folder.databaseFile() + "\n").toUtf8());
    // The start must wait for the peer's "ok"; without it the start-up could be the first to open
    // the books.
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    ASSERT_TRUE(peer.readLine().startsWith("ok")) << "peer could not open the books";

    EXPECT_EQ(start(folder), StartupService::Outcome::Failed);
    // The whole text is compared: this refusal has its own message, with no line for a reason.
    EXPECT_EQ(infoMessages(), (std::vector<QString>{"資料庫不能同時開啟."}));
    EXPECT_FALSE(db.isOpen());
    peer.write("exit\n");
    peer.waitForFinished(5000);
}

// Older books as every earlier version left them: settings that the steps change, vouchers with a time of
// day and a kind, saved column widths of the inquiry grid and of another, and a backup record.
struct OldBooks {
    int version;
    bool withAccValue;
    std::string password;
};

// Writes through a database of its own and closes it before returning, so the caller can start on
// the file or take its hash at once.
void writeOldBooks(const QString& file, const OldBooks& old) {
    bookgen::BooksFile books(file.toStdString());
    Config config;
    config.version = static_cast<int16_t>(old.version);
    // The field is a plain char pointer, hence the cast. `old` keeps the text alive until the
    // record is stored.
    config.password = const_cast<char*>(old.password.c_str());
    insertRecord(config);
    AccCat equity;
    equity.type = 3;
    equity.accCode = 3100;
    const dbReference<AccCat> equityRef = insertRecord(equity);
    if (old.withAccValue) {
        // The values differ from what the steps write (dec_len 0 against 2, listCount 50 against
        // 1000, pageHeight 200 against 297), so a step that ran and one that did not can be told
        // apart.
        AccValue v;
        v.generalLedger = 40;
        v.yearEnd = orvexTDateTime(45000.5);
        v.beginDate = at(2020, 1, 1, 13, 45);
        v.closeCat = equityRef;
        v.dec_len = 0;
        v.orderMethod = 0;
        v.listCount = 50;
        v.pageHeight = 200;
        insertRecord(v);
    }
    for (int i = 1; i <= 3; ++i) {
        GeneralLedger g;
        g.id = i * 10;
        // Vouchers 10, 20 and 30 fall on 1, 2 and 3 May at 14:25. The day can thus be checked from
        // the number once the time of day has been removed.
        g.transDate = at(2024, 5, i, 14, 25);
        g.type = 5;
        const dbReference<GeneralLedger> ref = insertRecord(g);
        Voucher line;
        line.accCat = equityRef;
        line.value = 100.0 * i;
        line.generalLedger = ref;
        insertRecord(line);
    }
    for (auto [type, width] : {std::pair{2, 80}, {1, 90}}) {
        ColumnWidth w;
        w.type = static_cast<int8_t>(type);
        w.width = static_cast<int16_t>(width);
        insertRecord(w);
    }
    BackupRecord backup;
    backup.lastBackupDate = at(2024, 1, 1, 8, 0);
    backup.totalBackup = 3;
    insertRecord(backup);
    books.close();
}

TEST_F(StartupTest, UpgradeStepsFromEveryOlderVersionHaveExactlyTheirEffects) {
    const orvexTDateTime now(fixedNow());
    // The versions that have a step; numbers in between, such as 9 or 22, have none.
    const std::vector<int> allSteps = {4, 7, 8, 11, 12, 13, 14, 15, 17, 18, 19, 23};
    // The starting versions lie on steps, between them (22) and at the end (23), where nothing is
    // left to do.
    for (int from : {0, 4, 7, 8, 11, 12, 13, 15, 17, 19, 22, 23}) {
        SCOPED_TRACE("from version " + std::to_string(from));
        BooksFolder folder("Old");
        writeOldBooks(folder.databaseFile(), {from, true, ""});
        ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
        std::vector<int> expectedSteps;
        // A step runs when its version is above that of the books: from 15 the steps are 17, 18,
        // 19 and 23, from 22 only 23.
        for (int s : allSteps)
            if (s > from) expectedSteps.push_back(s);
        EXPECT_EQ(service->stepsRun(), expectedSteps);

        dbCursor<Config> config;
        ASSERT_EQ(config.selectAll(), 1);
        EXPECT_EQ(config->version, 23);

        dbCursor<AccValue> v;
        ASSERT_EQ(v.selectAll(), 1);
        EXPECT_EQ(v->generalLedger, 40);
        // A condition `from < N` below means that step N ran. Books of version 13, for example,
        // have dec_len set to 2, while those of version 15 keep their 0. The voucher counter stays
        // at 40 from every version.
        EXPECT_EQ(v->closeCat.isNull(), from < 12);
        EXPECT_EQ(v->dec_len, from < 15 ? 2 : 0);
        EXPECT_EQ(v->orderMethod, from < 17 ? 1 : 0);
        EXPECT_EQ(v->listCount, from < 17 ? 1000 : 50);
        EXPECT_EQ(v->pageHeight, from < 19 ? 297 : 200);
        EXPECT_EQ(v->yearEnd.stamp, from < 23 ? 0.0 : 45000.5);
        EXPECT_EQ(v->beginDate.stamp, from < 23 ? at(2024, 4, 1, 0, 0).stamp : at(2020, 1, 1, 13, 45).stamp);

        dbCursor<GeneralLedger> g;
        ASSERT_EQ(g.selectAll(), 3);
        do {
            EXPECT_EQ(g->type, from < 8 ? 0 : 5);
            EXPECT_EQ(g->transDate.hour(), from < 13 ? 0 : 14);
            EXPECT_EQ(g->transDate.minute(), from < 13 ? 0 : 25);
            // Voucher 20 must still be on day 2: only the time of day goes, not the date.
            EXPECT_EQ(g->transDate.day(), g->id / 10);
            EXPECT_EQ(g->vouchers.length(), 1);
        } while (g.next() != nullptr);

        dbCursor<ColumnWidth> widths;
        std::multiset<int> types;
        // The do loop reads before it moves on, so it may be entered only when there is a record.
        if (widths.selectAll() > 0) {
            do types.insert(widths->type);
            while (widths.next() != nullptr);
        }
        // Books below version 11 lose the width of type 2 and keep that of type 1.
        const std::multiset<int> expectedTypes = from < 11 ? std::multiset<int>{1} : std::multiset<int>{1, 2};
        EXPECT_EQ(types, expectedTypes);

        dbCursor<BackupRecord> backup;
        ASSERT_EQ(backup.selectAll(), 1);
        EXPECT_EQ(backup->lastBackupDate.stamp, from < 23 ? now.stamp : at(2024, 1, 1, 8, 0).stamp);
        // The next round opens another folder with the same `db`.
        db.close();
    }
}

TEST_F(StartupTest, BooksWithoutSettingsGetTheDefaultOneAboveTheHighestVoucher) {
    BooksFolder folder("NoSettings");
    // Version 7 makes the missing record meet the upgrade steps as well, which must cope with
    // books that have no settings.
    writeOldBooks(folder.databaseFile(), {7, false, ""});
    ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
    dbCursor<AccValue> v;
    ASSERT_EQ(v.selectAll(), 1);
    EXPECT_EQ(v->generalLedger, 31);  // vouchers 10, 20, 30
    EXPECT_EQ(v->beginDate.stamp, at(2024, 4, 1, 0, 0).stamp);
    EXPECT_EQ(v->pageHeight, 297);
    EXPECT_EQ(v->dec_len, 2);
}

TEST_F(StartupTest, AFailingStepLeavesTheFileAsItWas) {
    BooksFolder folder("Fail");
    // From version 12 the first step to run is 13, the one the hook below stops.
    writeOldBooks(folder.databaseFile(), {12, true, ""});
    const QByteArray before = fileSha256(folder.databaseFile());
    beforeStep = [](int step) {
        if (step == 13) throw std::runtime_error("step 13 failed");
    };
    EXPECT_EQ(start(folder), StartupService::Outcome::Failed);
    // The text of the exception is shown alone, without the line about a failed open.
    EXPECT_EQ(infoMessages(), (std::vector<QString>{"step 13 failed"}));
    // Closed before the hash is taken, so anything the close itself wrote would count as a change.
    db.close();
    EXPECT_EQ(fileSha256(folder.databaseFile()), before);
}

TEST_F(StartupTest, LoginAsksUntilTheRightPasswordOrACancel) {
    const std::string hash = protectLoginPassword("密碼 ok");
    // Outlives every start below: the hook stays set for all of them.
    bool backup = false;
    hooks.runDailyBackup = [&](QWidget*) { backup = true; };
    {
        BooksFolder folder("Login");
        writeOldBooks(folder.databaseFile(), {23, true, hash});
        // Two wrong answers give two messages and a third prompt, and the right password ends the
        // loop without a message.
        logins = {"wrong", "wrong", "密碼 ok"};
        ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
        EXPECT_EQ(loginPrompts, 3);
        EXPECT_EQ(infoMessages(), (std::vector<QString>{"密碼錯誤", "密碼錯誤"}));
        db.close();
    }
    dialogs.calls.clear();
    loginPrompts = 0;
    {
        BooksFolder folder("Cancel");
        // Version 12 still has steps to run, so the empty list of steps below shows that the login
        // comes before the upgrade and that a cancel leaves the books at their old version.
        writeOldBooks(folder.databaseFile(), {12, true, hash});
        const QByteArray before = fileSha256(folder.databaseFile());
        backup = false;
        // The second prompt finds the list empty, which is the cancel: 2 prompts in all.
        logins = {"wrong"};
        EXPECT_EQ(start(folder), StartupService::Outcome::LoginCancelled);
        EXPECT_EQ(loginPrompts, 2);
        EXPECT_TRUE(service->stepsRun().empty());
        EXPECT_FALSE(backup);
        db.close();
        EXPECT_EQ(fileSha256(folder.databaseFile()), before);
    }
    {
        // A password kept in clear by older books (Big5 bytes) still opens them.
        BooksFolder folder("Clear");
        writeOldBooks(folder.databaseFile(), {23, true, "\xb1\x4b\xbd\x58"});  // 密碼 in Big5
        // Typed as Unicode and stored as Big5, so the bytes differ and the start-up has to bring
        // them together before it compares.
        logins = {"密碼"};
        backup = false;
        EXPECT_EQ(start(folder), StartupService::Outcome::Ready);
        EXPECT_FALSE(backup) << "the daily backup is the main window's, once it is ready";
    }
}

// An open begun ahead: the start-up takes its outcome where it would open the books, tells it before the balance
// sheet whether it changed the books since (new books, upgrade steps, a settings record added), and ends it on
// every road out.
class RecordingOpenAhead : public BooksOpenAhead {
public:
    // Keeps references to the database and the list, so both must outlive it. The database has to
    // be the one the service uses, since the start-up goes on with what `finish` opened.
    RecordingOpenAhead(orvexDatabase& db, const BooksPaths& paths, std::vector<std::string>& calls)
        : db_(db), paths_(paths), calls_(calls) {}
    // Returns the scripted outcome if there is one, which leaves the database closed. Otherwise it
    // opens the books itself, at this point and on the caller's thread.
    BooksOpened finish() override {
        calls_.push_back("finish");
        return outcome ? outcome() : openBooks(db_, paths_);
    }
    void beforeBalanceSheet(bool booksChanged) override { calls_.push_back(booksChanged ? "changed" : "unchanged"); }
    void ended() override { calls_.push_back("ended"); }

    std::function<BooksOpened()> outcome;  // none: opens the books

private:
    orvexDatabase& db_;
    BooksPaths paths_;
    std::vector<std::string>& calls_;
};

TEST_F(StartupTest, AnOpenBegunAheadIsTakenAndToldWhetherTheBooksChanged) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(const BooksFolder&)> books;  // what the folder holds; none: no books yet
        std::function<BooksOpened()> outcome;             // of the open ahead; none: it opens the books
        StartupService::Outcome result;
        Calls calls;
    };
    // The inner lambda runs only after this call has returned, so it captures its values by copy.
    auto atVersion = [](int version, bool settings, std::string password = "") {
        return [=](const BooksFolder& f) { writeOldBooks(f.databaseFile(), {version, settings, password}); };
    };
    // The lists also fix the order. "changed" or "unchanged" comes right before "balance", and a
    // start that ends early has neither. The password "stored" only makes the login ask; with no
    // scripted answers the first prompt is a cancel.
    const Case cases[] = {
        {"new books", {}, {}, StartupService::Outcome::Ready, {"finish", "changed", "balance", "ended"}},
        {"books at the current version", atVersion(23, true), {}, StartupService::Outcome::Ready,
         {"finish", "unchanged", "balance", "ended"}},
        {"books that take upgrade steps", atVersion(12, true), {}, StartupService::Outcome::Ready,
         {"finish", "changed", "balance", "ended"}},
        {"books without settings", atVersion(23, false), {}, StartupService::Outcome::Ready,
         {"finish", "changed", "balance", "ended"}},
        {"a login cancelled", atVersion(23, true, "stored"), {}, StartupService::Outcome::LoginCancelled,
         {"finish", "ended"}},
        {"an open refused ahead", atVersion(23, true), [] { return BooksOpened{false, "the reason"}; },
         StartupService::Outcome::Failed, {"finish", "ended"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BooksFolder folder("Ahead");
        if (c.books) c.books(folder);
        Calls calls;
        hooks.buildBalanceSheet = [&](QWidget*) { calls.push_back("balance"); };
        RecordingOpenAhead ahead(db, BooksPaths::forFolder(folder.working()), calls);
        ahead.outcome = c.outcome;
        openAhead = &ahead;
        dialogs.calls.clear();
        EXPECT_EQ(start(folder), c.result);
        EXPECT_EQ(calls, c.calls);
        if (c.outcome) {
            ASSERT_EQ(infoMessages().size(), 1u);
            // The reason given by the open ahead is put under the usual message, as for an open of
            // the start-up's own.
            EXPECT_EQ(infoMessages()[0], "資料庫開啟錯誤.\nthe reason");
            EXPECT_FALSE(db.isOpen());
        } else {
            // Holds for the cancelled login too: the start-up leaves the books open and closing
            // them is up to the caller.
            EXPECT_TRUE(db.isOpen()) << "the start-up went on with the books the open ahead opened";
        }
        // `ahead` is gone at the end of this round, so the pointer must not stay set.
        openAhead = nullptr;
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }
}

// What escapes the thread of the open ahead passes out of the start-up as it would out of its own open, and
// the open ahead is still ended.
TEST_F(StartupTest, AnExceptionOfTheOpenAheadPassesOutOfTheStartUp) {
    BooksFolder folder("AheadThrows");
    std::vector<std::string> calls;
    RecordingOpenAhead ahead(db, BooksPaths::forFolder(folder.working()), calls);
    ahead.outcome = []() -> BooksOpened { throw std::runtime_error("escaped"); };
    openAhead = &ahead;
    // Unlike the exception of a failing upgrade step, this one is not turned into a message and
    // the outcome Failed.
    EXPECT_THROW(start(folder), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "ended"}));
    openAhead = nullptr;
}

}  // namespace
