// The backup service on generated books in a private data folder, with a scripted user interface, a fixed
// clock and a free-space seam: the rotation ring, when the daily backup is due, where automatic archives go,
// the checks on close, the manual backup with its volumes, and the restore with its failures.
#include "backup_service.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <memory>

#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "platform/support/hostile_files.h"
#include "storage/integrity.h"
#include "records.h"
#include "support/archive_test_support.h"
#include "test_clock.h"

using namespace orvex;
namespace fs = std::filesystem;

namespace {

class ScriptedUi : public BackupUi {
public:
    std::deque<std::optional<QString>> files;  // answers of both file choosers
    std::deque<bool> answers;                  // askYesNo and confirmWarning
    std::deque<bool> volumeAnswers;
    std::vector<QString> infos, volumeQuestions, focus, pages, chooserFolders;
    std::vector<int> exits;
    int panels = 0;
    int busyDepth = 0;

    std::optional<QString> chooseSaveFile(const QString& folder, const QString&) override { return nextFile(folder); }
    std::optional<QString> chooseOpenFile(const QString& folder, const QString&) override { return nextFile(folder); }
    void showInfo(const QString& m) override { infos.push_back(m); }
    bool askYesNo(const QString& m) override { return answer(m); }
    bool confirmWarning(const QString& m) override { return answer(m); }
    bool askNextVolume(const QString& m, const QString&, const QString&) override {
        volumeQuestions.push_back(m);
        if (onVolumeQuestion) onVolumeQuestion();
        if (volumeAnswers.empty()) return false;
        const bool a = volumeAnswers.front();
        volumeAnswers.pop_front();
        return a;
    }
    void showProgress(int) override {}
    void hideProgress() override {}
    void pump() override {}
    void setBusy(bool busy, bool) override { busyDepth += busy ? 1 : -1; }
    void showAutoBackupPanel() override { panels++; }
    void focusControl(const QString& name) override { focus.push_back(name); }
    void openPage(const QString& path) override { pages.push_back(path); }
    void endProcess(int code) override { exits.push_back(code); }

    std::vector<QString> questions;
    std::function<void()> onVolumeQuestion;  // runs as each next-volume question is asked

private:
    std::optional<QString> nextFile(const QString& folder) {
        chooserFolders.push_back(folder);
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
    bool answer(const QString& m) {
        questions.push_back(m);
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The record's fields as one comparable text.
std::string recordText() {
    dbCursor<BackupRecord> r;
    if (r.selectAll() == 0) return "none";
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    return std::to_string(r->lastBackupDate.stamp) + "|" + std::to_string(r->everytime) + std::to_string(r->everyday) +
           "|" + std::to_string(r->lastBackup) + "|" + std::to_string(r->totalBackup) + "|" + s(r->path) + "|" +
           s(r->path2) + "|" + std::to_string(r->backupPath) + std::to_string(r->backupPath2) +
           std::to_string(r->everyhour) + "|" + std::to_string(r->hour) + "|" + std::to_string(r->isEveryTime);
}

std::map<std::string, std::vector<uint8_t>> folderBytes(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_regular_file() ? archive_test::readFile(e.path().string())
                                                                : std::vector<uint8_t>{};
    return out;
}

// The files of a folder with their contents as text, for messages that a reader can follow.
std::map<std::string, std::string> folderTexts(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : folderBytes(folder)) out[name] = std::string(bytes.begin(), bytes.end());
    return out;
}

int run(const std::string& command) { return std::system(command.c_str()); }

const QDateTime kNow(QDate(2025, 6, 15), QTime(10, 0));

class BackupServiceTest : public ::testing::Test {
protected:
    // Books of 400 vouchers, generated once and copied into each test's data folder.
    static void SetUpTestSuite() {
        templateDir = new orvex::testing::TempDir;
        bookgen::BooksFile f(templateDir->file("books.orv"));
        bookgen::BookOptions o;
        o.vouchers = 400;
        bookgen::writeBooks(f.db(), bookgen::planBooks(o));
        f.close();
    }
    static void TearDownTestSuite() {
        delete templateDir;
        templateDir = nullptr;
    }

    void SetUp() override {
        fs::create_directories(dataFolder);
        fs::copy_file(templateDir->file("books.orv"), dbFile);
        file = std::make_unique<bookgen::BooksFile>(dbFile);
    }

    std::unique_ptr<BackupService> service() {
        BackupService::Seams s;
        s.ui = &ui;
        s.freeSpace = [this](const std::string& folder) {
            freeQueried.push_back(folder);
            return freeBytes;
        };
        return std::make_unique<BackupService>(file->db(), QString::fromStdString(dataFolder), databaseName, s);
    }
    // Moves the test to a copy of the books under another data-set name.
    void useBooksNamed(const char* name) {
        databaseName = QString::fromUtf8(name);
        const std::string books = dataFolder + "/" + name + ".orv";
        file.reset();
        fs::copy_file(templateDir->file("books.orv"), books);
        file = std::make_unique<bookgen::BooksFile>(books);
    }
    // Sets the record (inserting the default first through a service) and commits.
    void setRecord(const std::function<void(BackupRecord&)>& change) {
        service().reset();
        dbCursor<BackupRecord> r(dbCursorWritable);
        ASSERT_EQ(r.selectAll(), 1);
        change(*r.operator->());
        r.update();
        file->db().commit();
    }
    template <class F>
    auto withRecord(F f) {
        dbCursor<BackupRecord> r;
        EXPECT_EQ(r.selectAll(), 1);
        auto result = f(*r.operator->());
        file->db().commit();
        return result;
    }
    // Backs the books up as `archive` in two volumes or more (the target's free space as good as full, every
    // next volume agreed to); the archive's bytes. ui.volumeQuestions holds the questions asked.
    std::vector<uint8_t> backupInVolumes(const std::string& archive) {
        freeBytes = 60000;
        ui.files = {QString::fromStdString(archive)};
        ui.volumeAnswers = std::deque<bool>(40, true);
        service()->backupClick({});
        EXPECT_EQ(ui.infos, std::vector<QString>{"備份完成."});
        EXPECT_TRUE(fs::exists(TBackupFile::VolumeName(archive, 2)));
        return archive_test::readFile(archive);
    }
    std::string folderOf(const char* sub) {
        std::string p = dir / sub;
        fs::create_directories(p);
        return p;
    }

    static inline orvex::testing::TempDir* templateDir = nullptr;
    orvex::testing::TempDir dir;
    std::string dataFolder = dir / "db";
    std::string dbFile = dataFolder + "/books.orv";
    QString databaseName = "books";
    std::unique_ptr<bookgen::BooksFile> file;
    bookgen::FixedClock clock{kNow};
    ScopedClock scoped{clock};
    ScriptedUi ui;
    int64_t freeBytes = -1;
    std::vector<std::string> freeQueried;
};

orvexTDateTime at(int dayOffset, int h, int m) {
    const QDate d = kNow.date().addDays(dayOffset);
    return orvexTDateTime(d.year(), d.month(), d.day(), h, m, 0);
}

// ---- rotation ----

TEST_F(BackupServiceTest, DefaultRecordKeepsThreeInADataFolderNamedDb) {
    auto s = service();
    EXPECT_EQ(s->loadedSettings().totalBackup, 3);
    EXPECT_EQ(s->loadedSettings().totalBackupMinimum, 3);
    EXPECT_EQ(s->loadedSettings().backupTime, "23:58");  // the picker's initial time
    EXPECT_EQ(s->loadedSettings().hour, "1");
    s.reset();
    EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.totalBackup); }), 3);
    EXPECT_EQ(withRecord([](BackupRecord& r) { return r.lastBackupDate.stamp; }), todayDate().stamp);
    s = service();
    EXPECT_EQ(s->loadedSettings().backupTime, "00:00");  // as stored
    // An untouched close keeps the three copies.
    EXPECT_TRUE(s->formClose(s->loadedSettings()));
    s.reset();
    EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.totalBackup); }), 3);
}

// Elsewhere the default keeps seven copies.
TEST_F(BackupServiceTest, DefaultRecordKeepsSevenElsewhere) {
    BackupService::Seams seams;
    seams.ui = &ui;
    BackupService(file->db(), QString::fromStdString(dataFolder + "/"), "books", seams);
    EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.totalBackup); }), 7);
}

TEST_F(BackupServiceTest, RotationSlotsOfTheDailyBackup) {
    struct Case {
        int total, last, slot, next;
    } cases[] = {{3, 2, 2, 0}, {3, 0, 0, 1}, {0, 0, 0, 0}, {-5, 0, 0, 0}, {3, 9, 0, 1}, {3, -1, 2, 0}, {1, 5, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.last));
        setRecord([&](BackupRecord& r) {
            r.everyday = true;
            r.totalBackup = int8_t(c.total);
            r.lastBackup = int8_t(c.last);
            r.lastBackupDate = at(-1, 23, 58);
        });
        const std::string before = recordText();
        for (const auto& e : fs::directory_iterator(dataFolder))
            if (e.path().extension() == ".obf") fs::remove(e.path());
        service()->runDailyBackup();
        EXPECT_TRUE(fs::exists(dataFolder + "/books" + std::to_string(c.slot) + ".obf"));
        withRecord([&](BackupRecord& r) {
            EXPECT_EQ(r.lastBackup, c.next);
            EXPECT_EQ(r.totalBackup, c.total);
            EXPECT_FALSE(r.isEveryTime);
            return 0;
        });
        // Only the date, the slot and the kind changed.
        std::string after = recordText();
        auto strip = [](std::string t) {
            std::vector<std::string> parts;
            size_t p;
            while ((p = t.find('|')) != std::string::npos) parts.push_back(t.substr(0, p)), t = t.substr(p + 1);
            parts.push_back(t);
            parts[0] = parts[2] = parts.back() = "";
            std::string o;
            for (auto& x : parts) o += x + "|";
            return o;
        };
        EXPECT_EQ(strip(after), strip(before));
    }
}

TEST_F(BackupServiceTest, DailyThenExitShareTheRing) {
    setRecord([](BackupRecord& r) {
        r.everyday = r.everytime = true;
        r.totalBackup = 4;
        r.lastBackup = 2;
        r.lastBackupDate = at(-1, 23, 58);
    });
    service()->runDailyBackup();
    EXPECT_TRUE(fs::exists(dataFolder + "/books2.obf"));
    service()->runExitBackup();
    EXPECT_TRUE(fs::exists(dataFolder + "/books3T.obf"));
    withRecord([](BackupRecord& r) {
        EXPECT_EQ(r.lastBackup, 0);
        EXPECT_TRUE(r.isEveryTime);
        EXPECT_EQ(r.lastBackupDate.stamp, at(0, 23, 58).stamp);  // the exit backup leaves the date
        return 0;
    });
    EXPECT_EQ(ui.panels, 2);
}

// ---- when the daily backup is due ----

TEST_F(BackupServiceTest, DailyBackupIsDueOncePerDay) {
    struct Case {
        const char* what;
        bool everyday;
        orvexTDateTime last;
        bool runs;
        orvexTDateTime after;
    } cases[] = {
        {"off", false, at(-1, 23, 58), false, at(-1, 23, 58)},
        {"yesterday 23:58", true, at(-1, 23, 58), true, at(0, 23, 58)},
        {"today 00:00", true, at(0, 0, 0), false, at(0, 0, 0)},
        {"today 23:58", true, at(0, 23, 58), false, at(0, 23, 58)},
        {"in the future", true, at(9, 7, 30), true, at(0, 7, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRecord([&](BackupRecord& r) {
            r.everyday = c.everyday;
            r.totalBackup = 3;
            r.lastBackup = 1;
            r.lastBackupDate = c.last;
        });
        fs::remove(dataFolder + "/books1.obf");
        service()->runDailyBackup();
        EXPECT_EQ(fs::exists(dataFolder + "/books1.obf"), c.runs);
        EXPECT_EQ(withRecord([](BackupRecord& r) { return r.lastBackupDate.stamp; }), c.after.stamp);
        EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.lastBackup); }), c.runs ? 2 : 1);
        // A second call the same day does nothing.
        fs::remove(dataFolder + "/books1.obf");
        fs::remove(dataFolder + "/books2.obf");
        service()->runDailyBackup();
        EXPECT_FALSE(fs::exists(dataFolder + "/books1.obf"));
        EXPECT_FALSE(fs::exists(dataFolder + "/books2.obf"));
    }
}

// ---- where automatic archives go ----

TEST_F(BackupServiceTest, DestinationsOfAutomaticArchives) {
    const std::string one = folderOf("one"), two = folderOf("two");
    struct Case {
        const char* what;
        bool on1;
        std::string path1;
        bool on2;
        std::string path2;
        std::vector<std::string> folders;
    } cases[] = {
        {"1 on, existing", true, one, false, two, {one}},
        {"1 on, blank-padded", true, "  " + one + " ", false, "", {one}},
        {"1 on, missing", true, dir / "missing", false, two, {dataFolder}},
        {"1 on, blank", true, "   ", false, two, {dataFolder}},
        {"1 off", false, one, false, two, {dataFolder}},
        {"both valid", true, one, true, two, {one, two}},
        {"2 only", false, one, true, two, {two}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {one, two, dataFolder}) fs::remove(f + "/books0T.obf");
        setRecord([&](BackupRecord& r) {
            r.everytime = true;
            r.totalBackup = 3;
            r.lastBackup = 0;
            r.backupPath = c.on1;
            r.backupPath2 = c.on2;
            r.path = const_cast<char*>(c.path1.c_str());
            r.path2 = const_cast<char*>(c.path2.c_str());
        });
        service()->runExitBackup();
        for (const std::string& f : {one, two, dataFolder}) {
            const bool expected = std::find(c.folders.begin(), c.folders.end(), f) != c.folders.end();
            EXPECT_EQ(fs::exists(f + "/books0T.obf"), expected) << f;
        }
        EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.lastBackup); }), 1);  // advanced once
    }
}

TEST_F(BackupServiceTest, ExitBackupSwitchedOffWritesNothing) {
    setRecord([](BackupRecord& r) { r.everytime = false; });
    const std::string before = recordText();
    const auto files = folderBytes(dataFolder);
    service()->runExitBackup();
    EXPECT_EQ(recordText(), before);
    EXPECT_EQ(folderBytes(dataFolder).size(), files.size());
    EXPECT_EQ(ui.panels, 0);
}

// The archive extracts with the independent reader to a file the independent checker accepts, holding the
// books of the last commit.
TEST_F(BackupServiceTest, AutomaticArchiveExtractsToSoundBooks) {
    setRecord([](BackupRecord& r) { r.everytime = true; });
    service()->runExitBackup();
    const std::string out = dir / "extracted";
    fs::create_directories(out);
    ASSERT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/obf_archive.py extract " + dataFolder + "/books0T.obf " + out +
                  " > /dev/null"),
              0);
    ASSERT_TRUE(fs::exists(out + "/books.orv"));
    EXPECT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py " + out + "/books.orv > /dev/null"), 0);

    // The program's archiver settings: its title, and the fastest zlib level (a stream header 78 01).
    const auto bytes = archive_test::readFile(dataFolder + "/books0T.obf");
    const std::string title = "Backup orvex";
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + long(title.size())), title);
    size_t at = 4 + title.size() + 8;
    int32_t nameLength;
    std::memcpy(&nameLength, &bytes[at], 4);
    at += 4 + size_t(nameLength) + 4;
    EXPECT_EQ(std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4), std::string("EC2\0", 4));
    int32_t n;
    std::memcpy(&n, &bytes[at + 4], 4);
    ASSERT_GT(n, 0);
    EXPECT_EQ(bytes[at + 8], 0x78);
    EXPECT_EQ(bytes[at + 9], 0x01);
}

// A failed run keeps the slot's previous archive and leaves no temporary file.
TEST_F(BackupServiceTest, FailedAutomaticRunKeepsThePreviousArchive) {
    // The archiver refuses a data set whose name Big5 holds only through a look-alike.
    useBooksNamed("a¢b");
    const std::string folder = folderOf("one");
    setRecord([&](BackupRecord& r) {
        r.everytime = true;
        r.backupPath = true;
        r.path = const_cast<char*>(folder.c_str());
    });
    archive_test::writeFile(folder + "/a¢b0T.obf", std::string("previous archive"));
    // A folder of the user's under the temporary name of earlier versions stays as it is.
    fs::create_directories(folder + "/a¢b0T.tmp");
    archive_test::writeFile(folder + "/a¢b0T.tmp/inside", std::string("x"));
    const auto before = folderTexts(folder);
    service()->runExitBackup();
    EXPECT_EQ(folderTexts(folder), before);
    EXPECT_EQ(archive_test::readFile(folder + "/a¢b0T.tmp/inside"), std::vector<uint8_t>{'x'});
    EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.lastBackup); }), 1);
}

// ---- checks on close ----

TEST_F(BackupServiceTest, CloseChecksInOrder) {
    const std::string a = folderOf("a");
    const QString qa = QString::fromStdString(a), missing = QString::fromStdString(dir / "nowhere");
    struct Case {
        const char* what;
        std::function<void(BackupSettings&)> set;
        QString message;
        QString focus;
    } cases[] = {
        {"1 missing", [&](BackupSettings& s) { s.backupPath = true, s.path = missing; }, missing + "資料夾不存在.", "path"},
        {"1 empty", [&](BackupSettings& s) { s.backupPath = true, s.path = ""; }, "資料夾不存在.", "path"},
        {"2 missing", [&](BackupSettings& s) { s.backupPath2 = true, s.path2 = missing; },
         missing + "資料夾不存在.", "path2"},
        {"same", [&](BackupSettings& s) { s.backupPath = s.backupPath2 = true, s.path = s.path2 = qa; },
         "兩個備份位置不能相同.", ""},
        {"keep", [&](BackupSettings& s) { s.totalBackup = 128; }, "保留數目必須小過128.", ""},
        {"hour 128", [&](BackupSettings& s) { s.hour = "128"; }, "每小時必須小過128.", ""},
        {"hourly without exit", [&](BackupSettings& s) { s.everyhour = true, s.everytime = false; },
         "如選擇每小時, 必須選擇每次離開", ""},
        {"hour 0", [&](BackupSettings& s) { s.everyhour = s.everytime = true, s.hour = "0"; }, "每小時必須輸入1-127.", ""},
        // The first failing check wins.
        {"missing before keep", [&](BackupSettings& s) { s.backupPath = true, s.path = missing, s.totalBackup = 200; },
         missing + "資料夾不存在.", "path"},
    };
    service().reset();
    const std::string before = recordText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.infos.clear();
        ui.focus.clear();
        auto s = service();
        BackupSettings settings = s->loadedSettings();
        c.set(settings);
        EXPECT_FALSE(s->formClose(settings));
        ASSERT_EQ(ui.infos.size(), 1u);
        EXPECT_EQ(ui.infos[0], c.message);
        EXPECT_EQ(ui.focus, c.focus.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.focus});
        s.reset();
        EXPECT_EQ(recordText(), before);
    }
}

TEST_F(BackupServiceTest, ClosePassStoresTrimmedPathsAndTheDailyTime) {
    const std::string a = folderOf("a");
    setRecord([](BackupRecord& r) { r.lastBackupDate = at(0, 0, 0); });
    auto s = service();
    BackupSettings settings = s->loadedSettings();
    settings.backupPath = settings.backupPath2 = true;
    settings.path = QString::fromStdString(" " + a + "  ");
    settings.path2 = QString::fromStdString(a + "/");  // the same folder spelled otherwise passes
    settings.everyday = settings.everytime = settings.everyhour = true;
    settings.hour = "5";
    settings.totalBackup = 12;
    settings.backupTime = "21:00";
    EXPECT_TRUE(s->formClose(settings));
    EXPECT_TRUE(ui.infos.empty());
    s.reset();
    withRecord([&](BackupRecord& r) {
        EXPECT_EQ(std::string(r.path), a);
        EXPECT_EQ(std::string(r.path2), a + "/");
        EXPECT_EQ(r.totalBackup, 12);
        EXPECT_EQ(r.hour, 5);
        EXPECT_TRUE(r.everyhour && r.everyday && r.everytime && r.backupPath && r.backupPath2);
        EXPECT_EQ(r.lastBackupDate.stamp, at(0, 21, 0).stamp);
        return 0;
    });
    // Today's backup already ran (its date is today): a new daily time does not make it run again.
    service()->runDailyBackup();
    EXPECT_FALSE(fs::exists(a + "/books0.obf"));
}

// ---- manual backup ----

TEST_F(BackupServiceTest, ManualBackupAsksBeforeReplacing) {
    const std::string target = dir / "b.obf";
    archive_test::writeFile(target, std::string("keep me"));
    ui.files = {QString::fromStdString(target)};
    ui.answers = {false};
    service()->backupClick({});
    EXPECT_EQ(ui.questions, std::vector<QString>{QString::fromStdString(target) + "已存在, 取代它嗎?"});
    EXPECT_EQ(archive_test::readFile(target), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_TRUE(ui.infos.empty());

    ui.files = {QString::fromStdString(target)};
    ui.answers = {true};
    service()->backupClick({});
    EXPECT_EQ(ui.infos, std::vector<QString>{"備份完成."});
    EXPECT_EQ(ui.busyDepth, 0);
    const std::string out = dir / "x";
    fs::create_directories(out);
    ASSERT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/obf_archive.py extract " + target + " " + out + " > /dev/null"), 0);
    EXPECT_TRUE(fs::exists(out + "/books.orv"));
}

// A replaced archive stays whole until the new one is complete: a backup that fails part-way (here the next
// volume is declined) leaves the old archive byte-identical and no temporary file.
TEST_F(BackupServiceTest, AFailedManualBackupKeepsTheArchiveItWouldReplace) {
    const std::string target = dir / "b.obf";
    archive_test::writeFile(target, std::string("the good archive"));
    const auto before = archive_test::readFile(target);
    freeBytes = 60000;
    ui.files = {QString::fromStdString(target)};
    ui.answers = {true};
    ui.volumeAnswers = {false};
    service()->backupClick({});
    EXPECT_EQ(ui.infos, std::vector<QString>{"備份失敗."});
    EXPECT_EQ(archive_test::readFile(target), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.obf", "db"}));  // no temporary file
}

// The records of the backup trail ("keep\t<kept>\t<name>" and the like), split at the tabs.
std::vector<std::vector<std::string>> trailRecords(const std::string& trail) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(trail);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        out.push_back(fields);
    }
    return out;
}

// A replaced archive stays whole in its folder until the new one is complete, while each new volume takes its
// name as it is finished: at every next-volume question the new volumes so far are under their names, every
// old volume is still there (under its name, or kept aside under a temporary name the trail records), and
// nothing else is new. A backup that fails at any question leaves the old volumes byte-identical under their
// names, with no temporary file or trail; one that succeeds leaves exactly the new volumes, old ones beyond
// the new count gone, and restores.
TEST_F(BackupServiceTest, AReplacedArchiveStaysWholeUntilTheNewOneIsComplete) {
    const std::string target = dir / "b.obf";
    const auto backupAgreeingToAll = [&](const std::string& archive) {
        ui.infos.clear();
        ui.volumeQuestions.clear();
        ui.files = {QString::fromStdString(archive)};
        ui.answers = {true};
        ui.volumeAnswers = std::deque<bool>(40, true);
        service()->backupClick({});
        EXPECT_EQ(ui.infos, std::vector<QString>{"備份完成."});
        return ui.volumeQuestions.size() + 1;
    };
    freeBytes = 45000;  // smaller volumes than the new archive's: old volumes beyond the new count
    const size_t oldVolumes = backupAgreeingToAll(target);
    const auto old = folderBytes(dir.path());

    // The books change, so that every new volume differs from the old one of its name.
    GeneralLedger extra;
    extra.id = 999999;
    extra.transDate = orvexTDateTime(2025, 6, 1, 0, 0, 0);
    insertRecord(extra);
    file->db().commit();
    freeBytes = 60000;
    const size_t newVolumes = backupAgreeingToAll(folderOf("probe") + "/b.obf");
    ASSERT_GE(newVolumes, 3u);
    ASSERT_LT(newVolumes, oldVolumes);
    fs::remove_all(dir / "probe");

    const std::string trail = dataFolder + "/books.backup-trail";
    const auto nameOf = [&](size_t k) { return fs::path(TBackupFile::VolumeName(target, int(k))).filename().string(); };
    ui.onVolumeQuestion = [&] {
        const size_t finished = ui.volumeQuestions.size();  // the volumes before this question
        SCOPED_TRACE("at the question for volume " + std::to_string(finished + 1));
        std::map<std::string, std::string> kept;  // kept file -> the name it was kept aside from
        for (const auto& r : trailRecords(trail))
            if (r.size() == 3 && r[0] == "keep") kept[fs::path(r[1]).filename()] = fs::path(r[2]).filename();
        const auto now = folderBytes(dir.path());
        std::set<std::string> placed;
        for (size_t k = 1; k <= finished; k++) {
            placed.insert(k == 1 ? "b.obf" : nameOf(k));
            ASSERT_EQ(now.count(*placed.rbegin()), 1u);
        }
        for (const auto& [name, bytes] : old) {
            const bool atName = now.count(name) != 0 && now.at(name) == bytes;
            const bool keptAside = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                return k.second == name && now.count(k.first) != 0 && now.at(k.first) == bytes;
            });
            EXPECT_TRUE(atName != (placed.count(name) != 0)) << name;
            EXPECT_TRUE(atName || keptAside) << "the old " << name << " is gone";
        }
        for (const auto& [name, bytes] : now)
            EXPECT_TRUE(old.count(name) != 0 || placed.count(name) != 0 || kept.count(name) != 0) << name;
    };
    for (size_t declined = 1; declined < newVolumes; declined++) {
        SCOPED_TRACE("the question for volume " + std::to_string(declined + 1) + " declined");
        ui.infos.clear();
        ui.volumeQuestions.clear();
        ui.files = {QString::fromStdString(target)};
        ui.answers = {true};
        ui.volumeAnswers = std::deque<bool>(declined - 1, true);
        ui.volumeAnswers.push_back(false);
        service()->backupClick({});
        ASSERT_EQ(ui.volumeQuestions.size(), declined);
        EXPECT_EQ(ui.infos, std::vector<QString>{"備份失敗."});
        EXPECT_EQ(folderBytes(dir.path()), old);
        EXPECT_FALSE(fs::exists(trail));
    }

    ASSERT_EQ(backupAgreeingToAll(target), newVolumes);
    ui.onVolumeQuestion = nullptr;
    std::set<std::string> expected = {"b.obf", "db"}, names;
    for (size_t k = 2; k <= newVolumes; k++) expected.insert(nameOf(k));
    for (const auto& [name, bytes] : folderBytes(dir.path())) names.insert(name);
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(fs::exists(trail));
    const std::string out = dir / "x";
    fs::create_directories(out);
    ASSERT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/obf_archive.py extract " + target + " " + out +
                  " > /dev/null"),
              0);
    EXPECT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py " + out + "/books.orv > /dev/null"), 0);
}

// A backup writes under a temporary name of its own making and touches no other file: a user's file that
// looks like a temporary archive ("<stem>.tmp" and the like) stays as it was, after a backup that succeeds and
// after one that fails.
TEST_F(BackupServiceTest, BackupsLeaveTheUsersFilesAsTheyWere) {
    struct Case {
        const char* name;
        const char* folder;
        const char* archive;  // the file the run writes
        bool automatic;
        bool fails;  // the next volume is declined
    };
    const Case cases[] = {
        {"manual", "bk", "mydata.obf", false, false},
        {"manual that fails", "bk2", "mydata.obf", false, true},
        {"automatic on exit", "auto", "books0T.obf", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = folderOf(c.folder);
        const std::string archive = folder + "/" + c.archive;
        const std::string stem = std::string(c.archive).substr(0, std::string(c.archive).rfind('.'));
        for (const std::string& userFile : {stem + ".tmp", stem + ".tmp.part", stem + ".obf-Ab12Cd", std::string("notes.txt")})
            archive_test::writeFile(folder + "/" + userFile, "the user's " + userFile);
        const auto before = folderTexts(folder);
        ui.infos.clear();
        freeBytes = c.fails ? 60000 : -1;
        if (c.automatic) {
            setRecord([&](BackupRecord& r) {
                r.everytime = true;
                r.backupPath = true;
                r.path = const_cast<char*>(folder.c_str());
            });
            service()->runExitBackup();
        } else {
            ui.files = {QString::fromStdString(archive)};
            ui.volumeAnswers = {false};
            service()->backupClick({});
            EXPECT_EQ(ui.infos, std::vector<QString>{c.fails ? "備份失敗." : "備份完成."});
        }
        auto after = folderTexts(folder);
        EXPECT_EQ(after.count(c.archive), c.fails ? 0u : 1u);
        after.erase(c.archive);
        EXPECT_EQ(after, before);
    }
}

// A data set whose name Big5 holds only through a look-alike is refused, and the message names the file and
// the character.
TEST_F(BackupServiceTest, ALookAlikeNameIsRefusedNamingTheFileAndTheCharacter) {
    const std::pair<const char*, const char*> cases[] = {{"a¢b", "U+00A2"}, {"帳•簿", "U+2022"}};
    for (const auto& [name, character] : cases) {
        SCOPED_TRACE(name);
        const std::string books = dataFolder + "/" + name + ".orv";
        useBooksNamed(name);
        ui.infos.clear();
        ui.files = {QString::fromStdString(dir / "x.obf")};
        const auto before = folderTexts(dir.path());
        service()->backupClick({});
        ASSERT_EQ(ui.infos.size(), 1u);
        EXPECT_TRUE(ui.infos[0].startsWith("備份失敗.")) << ui.infos[0].toStdString();
        EXPECT_TRUE(ui.infos[0].contains(QString::fromStdString(books))) << ui.infos[0].toStdString();
        EXPECT_TRUE(ui.infos[0].contains(character)) << ui.infos[0].toStdString();
        EXPECT_EQ(folderTexts(dir.path()), before);
    }
}

// What killed backups and restores left goes at the next start: the restore's private folders in the data
// folder and the temporary archive the trail names. Anything else stays, and so does what a live run holds.
TEST_F(BackupServiceTest, TheLeftoversOfKilledRunsGoAndNothingElse) {
    const std::string bk = folderOf("bk");
    const auto makeFolder = [](const std::string& path) {
        fs::create_directories(path);
        archive_test::writeFile(path + "/books.orv", std::string("half a copy"));
    };
    makeFolder(dataFolder + "/.restore-Ab12Cd");
    makeFolder(dataFolder + "/.restore-Zz99Yy");  // a restore still running holds it
    makeFolder(dataFolder + "/.restore-notes");
    archive_test::writeFile(dataFolder + "/.restore-Qq11Ww", std::string("a file, not a folder"));
    for (const char* n : {"mydata.obf-Xy12Ab", "mydata.tmp", "other.obf-Kk22Ll", "mydata.obf-Live01"})
        archive_test::writeFile(bk + "/" + n, std::string("bytes of ") + n);
    const std::string trail = dataFolder + "/books.backup-trail";
    archive_test::writeFile(trail, bk + "/mydata.obf-Xy12Ab\n" + bk + "/mydata.tmp\n");
    const int running = ::open((dataFolder + "/.restore-Zz99Yy").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);

    BackupService::removeLeftovers(QString::fromStdString(dataFolder), "books");
    std::set<std::string> data, backups;
    for (const auto& e : fs::directory_iterator(dataFolder)) data.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(bk)) backups.insert(e.path().filename().string());
    EXPECT_EQ(data, (std::set<std::string>{"books.orv", ".restore-Zz99Yy", ".restore-notes", ".restore-Qq11Ww"}));
    EXPECT_EQ(backups, (std::set<std::string>{"mydata.tmp", "other.obf-Kk22Ll", "mydata.obf-Live01"}));

    // A temporary that a live backup holds stays, and so does the trail naming it.
    const int live = ::open((bk + "/mydata.obf-Live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    archive_test::writeFile(trail, bk + "/mydata.obf-Live01\n");
    BackupService::removeLeftovers(QString::fromStdString(dataFolder), "books");
    EXPECT_TRUE(fs::exists(bk + "/mydata.obf-Live01"));
    EXPECT_TRUE(fs::exists(trail));
    ::close(live);
    ::close(running);
    BackupService::removeLeftovers(QString::fromStdString(dataFolder), "books");
    EXPECT_FALSE(fs::exists(bk + "/mydata.obf-Live01"));
    EXPECT_FALSE(fs::exists(trail));
    EXPECT_FALSE(fs::exists(dataFolder + "/.restore-Zz99Yy"));
}

TEST_F(BackupServiceTest, ManualBackupOntoTheBooksIsRefused) {
    service().reset();  // the default record is in place
    file->close();
    const auto before = archive_test::readFile(dbFile);
    file->reopen();
    fs::create_symlink(dbFile, dir / "link.obf");
    for (const std::string& target : {dbFile, dir / "link.obf"}) {
        ui.infos.clear();
        ui.files = {QString::fromStdString(target)};
        ui.answers = {true};
        service()->backupClick({});
        EXPECT_EQ(ui.infos, std::vector<QString>{"備份失敗."});
    }
    file->close();
    EXPECT_EQ(archive_test::readFile(dbFile), before);
}

TEST_F(BackupServiceTest, ManualBackupInVolumesWhenTheTargetFills) {
    freeBytes = 60000;
    const std::string target = dir / "b.obf";
    ui.files = {QString::fromStdString(target)};
    ui.volumeAnswers = {true, true, true, true, true, true, true, true, true, true, true, true, true, true};
    service()->backupClick({});
    EXPECT_EQ(ui.infos, std::vector<QString>{"備份完成."});
    ASSERT_GE(ui.volumeQuestions.size(), 1u);
    EXPECT_EQ(ui.volumeQuestions[0], "請輸入磁碟片#2");
    EXPECT_EQ(fs::file_size(target) < 60000, true);
    for (size_t k = 2; k <= ui.volumeQuestions.size() + 1; k++) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%03zu", k);
        const std::string v = dir / ("b" + std::string(ext));
        ASSERT_TRUE(fs::exists(v)) << v;
        EXPECT_LT(fs::file_size(v), 60000u);
    }
    // The extracted books equal the live ones' last commit.
    const std::string out = dir / "x";
    fs::create_directories(out);
    ASSERT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/obf_archive.py extract " + target + " " + out + " > /dev/null"), 0);
    EXPECT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py " + out + "/books.orv > /dev/null"), 0);

    // Declining the next volume fails the backup.
    ui.infos.clear();
    ui.files = {QString::fromStdString(dir / "c.obf")};
    ui.volumeAnswers = {false};
    service()->backupClick({});
    EXPECT_EQ(ui.infos, std::vector<QString>{"備份失敗."});
}

TEST_F(BackupServiceTest, VolumeLimitFromFreeSpace) {
    EXPECT_EQ(BackupService::volumeLimit(-1), 2147483647);
    EXPECT_EQ(BackupService::volumeLimit(int64_t(5) << 30), 2147483647);
    EXPECT_EQ(BackupService::volumeLimit(2147483647), 2147483646 - 1023);
    EXPECT_EQ(BackupService::volumeLimit(60000), 58976);
    // Too little room for one block: the backup fails at once, nothing is written.
    freeBytes = 1024;
    const std::string target = dir / "small.obf";
    ui.files = {QString::fromStdString(target)};
    service()->backupClick({});
    ASSERT_EQ(ui.infos.size(), 1u);
    EXPECT_TRUE(ui.infos[0].startsWith("備份失敗.\n" + QString::fromStdString(target) + ": the disk is full"))
        << ui.infos[0].toStdString();
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(BackupServiceTest, ChooserStartsInTheSwitchedOnLocation) {
    BackupSettings s;
    s.path = " /one ";
    s.path2 = "/two";
    s.backupPath = true;
    auto service = this->service();
    service->backupClick(s);
    s.backupPath = false;
    service->backupClick(s);
    s.path2 = "  ";
    service->backupClick(s);
    service->restoreClick(s);
    EXPECT_EQ(ui.chooserFolders,
              (std::vector<QString>{"/one", "/two", "", QString::fromStdString(dataFolder)}));
    EXPECT_TRUE(ui.exits.empty());  // cancelled: nothing happens
}

TEST_F(BackupServiceTest, HelpOpensThePagesThatExist) {
    fs::create_directories(dataFolder + "/help");
    fs::create_directories(dataFolder + "/server_help");
    archive_test::writeFile(dataFolder + "/help/BackupForm.htm", std::string("x"));
    archive_test::writeFile(dataFolder + "/server_help/backup.htm", std::string("x"));
    service()->helpActionExecute();
    EXPECT_EQ(ui.pages, (std::vector<QString>{QString::fromStdString(dataFolder + "/help/BackupForm.htm"),
                                               QString::fromStdString(dataFolder + "/server_help/backup.htm")}));
}

// ---- restore ----

class RestoreTest : public BackupServiceTest {
protected:
    int voucherCount() {
        dbCursor<GeneralLedger> v;
        return v.selectAll();
    }
    bool hasVoucher(int32_t id) {
        dbCursor<GeneralLedger> v;
        dbQuery q;
        q = "id=", id;
        return v.selectByQuery(q) == 1;
    }
    // Runs a restore of `archive` answered Yes throughout.
    void restore(const std::string& archive, std::deque<bool> volumes = {}) {
        ui.files = {QString::fromStdString(archive)};
        ui.answers = {true};
        ui.volumeAnswers = std::move(volumes);
        auto s = service();
        s->restoreClick({});
        EXPECT_FALSE(file->db().isOpen());
        s.reset();
        EXPECT_EQ(ui.exits, std::vector<int>{0});
    }
};

TEST_F(RestoreTest, GoodArchiveBringsBackTheBooksOfItsRun) {
    setRecord([](BackupRecord& r) {
        r.everyday = true;
        r.totalBackup = 3;
        r.lastBackup = 1;
        r.lastBackupDate = at(-1, 23, 58);
    });
    const int vouchers = voucherCount();
    ASSERT_FALSE(hasVoucher(vouchers + 1));
    service()->runDailyBackup();
    GeneralLedger extra;
    extra.id = vouchers + 1;
    extra.transDate = at(0, 0, 0);
    insertRecord(extra);
    file->db().commit();
    ASSERT_TRUE(hasVoucher(vouchers + 1));

    restore(dataFolder + "/books1.obf");
    EXPECT_EQ(ui.infos, std::vector<QString>{"修復完成. 請重新執行程式."});
    file->reopen();
    EXPECT_EQ(voucherCount(), vouchers);
    EXPECT_TRUE(hasVoucher(1) && hasVoucher(vouchers));
    EXPECT_FALSE(hasVoucher(vouchers + 1));
    EXPECT_EQ(withRecord([](BackupRecord& r) { return int(r.lastBackup); }), 1);  // as before that run
    file->close();
    EXPECT_EQ(run("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --strict " + dbFile + " > /dev/null"), 0);
    for (const auto& e : fs::directory_iterator(dataFolder))
        EXPECT_NE(e.path().filename().string().rfind(".restore", 0), 0u) << e.path();
}

TEST_F(RestoreTest, MultiVolumeArchiveReadsEveryVolume) {
    file->db().commit();
    const std::string before = bookgen::dumpBooks();
    file->db().commit();
    const std::string target = dir / "b.obf";
    backupInVolumes(target);
    ASSERT_FALSE(HasFailure());
    const auto volumes = folderBytes(dir.path());
    const size_t asked = ui.volumeQuestions.size();
    ui.infos.clear();
    ui.volumeQuestions.clear();

    restore(target, std::deque<bool>(asked, true));
    EXPECT_EQ(ui.infos, std::vector<QString>{"修復完成. 請重新執行程式."});
    ASSERT_EQ(ui.volumeQuestions.size(), asked);
    EXPECT_EQ(ui.volumeQuestions[0], "請輸入磁碟片#2");
    EXPECT_EQ(folderBytes(dir.path()), volumes);  // the volumes are only read
    file->reopen();
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

// A drive whose disk the user changes when a next-volume question comes: the disk in it is taken out (moved to
// "<drive>-<n>") and the next spare one put in, or a new, empty one when no spare is left.
struct ChangingDrive {
    explicit ChangingDrive(std::string at, std::deque<std::string> toPutIn = {})
        : drive(std::move(at)), spares(std::move(toPutIn)) {}

    std::string drive;
    std::deque<std::string> spares;
    std::vector<std::string> out;  // the disks taken out, in order

    void change() {
        out.push_back(drive + "-" + std::to_string(out.size() + 1));
        fs::rename(drive, out.back());
        if (spares.empty()) {
            fs::create_directories(drive);
        } else {
            fs::rename(spares.front(), drive);
            spares.pop_front();
        }
    }
};

// The user changes the disk at each next-volume question. Every volume is complete under its own name on its
// own disk before the next one is asked for: each disk holds its volume and, where it held a volume of an
// older archive of that name, not that one any more (nor a temporary file); the user's own files stay. The
// disks, put in in order when the restore asks for them, give back the books.
TEST_F(RestoreTest, ABackupAcrossChangedDisksRestoresFromTheDisksInOrder) {
    const std::string drive = dir / "drive";
    for (const bool overOlderDisks : {false, true}) {
        SCOPED_TRACE(overOlderDisks ? "onto the disks of an older archive" : "onto new disks");
        fs::remove_all(drive);
        fs::create_directories(drive);
        ChangingDrive disks{drive};
        const std::string archive = drive + "/b.obf";
        if (overOlderDisks) {
            // An older archive in smaller volumes, one a disk, each disk also holding a file of the user's.
            freeBytes = 45000;
            ChangingDrive older{drive};
            ui = ScriptedUi();
            ui.files = {QString::fromStdString(archive)};
            ui.volumeAnswers = std::deque<bool>(40, true);
            ui.onVolumeQuestion = [&] { older.change(); };
            service()->backupClick({});
            ASSERT_EQ(ui.infos, std::vector<QString>{"備份完成."});
            older.change();
            for (const std::string& disk : older.out) {
                archive_test::writeFile(disk + "/notes.txt", std::string("the user's notes"));
                const std::string moved = disk + "-older";
                fs::rename(disk, moved);
                disks.spares.push_back(moved);
            }
            fs::rename(disks.spares.front(), drive);
            disks.spares.pop_front();
        }

        file->db().commit();
        const std::string before = bookgen::dumpBooks();
        file->db().commit();
        freeBytes = 60000;
        ui = ScriptedUi();
        ui.files = {QString::fromStdString(archive)};
        ui.answers = {true};
        ui.volumeAnswers = std::deque<bool>(40, true);
        ui.onVolumeQuestion = [&] { disks.change(); };
        service()->backupClick({});
        ASSERT_EQ(ui.infos, std::vector<QString>{"備份完成."});
        disks.change();  // the last disk comes out too
        ASSERT_GE(disks.out.size(), 3u);
        for (size_t k = 1; k <= disks.out.size(); k++) {
            std::set<std::string> expected = {k == 1 ? "b.obf" : fs::path(TBackupFile::VolumeName(archive, int(k))).filename().string()};
            if (overOlderDisks) expected.insert("notes.txt");
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(disks.out[k - 1])) names.insert(e.path().filename());
            EXPECT_EQ(names, expected) << "disk " << k;
        }
        EXPECT_FALSE(fs::exists(dataFolder + "/books.backup-trail"));

        // The restore, the disks put in in order.
        fs::remove_all(drive);
        ChangingDrive restoring{drive, std::deque<std::string>(disks.out.begin() + 1, disks.out.end())};
        fs::rename(disks.out.front(), drive);
        const size_t asked = disks.out.size() - 1;
        ui = ScriptedUi();
        ui.onVolumeQuestion = [&] { restoring.change(); };
        restore(archive, std::deque<bool>(asked, true));
        EXPECT_EQ(ui.infos, std::vector<QString>{"修復完成. 請重新執行程式."});
        EXPECT_EQ(ui.volumeQuestions.size(), asked);
        file->reopen();
        EXPECT_EQ(bookgen::dumpBooks(), before);
        file->db().commit();
        for (const std::string& disk : restoring.out) fs::remove_all(disk);
        for (const std::string& disk : disks.spares) fs::remove_all(disk);
    }

    // A disk put in without the archive's folder: the backup fails naming the volume it could not write.
    fs::remove_all(drive);
    fs::create_directories(drive);
    ui = ScriptedUi();
    ui.files = {QString::fromStdString(drive + "/b.obf")};
    ui.volumeAnswers = {true};
    ui.onVolumeQuestion = [&] { fs::rename(drive, dir / "first-disk"); };
    service()->backupClick({});
    EXPECT_EQ(ui.infos, std::vector<QString>{"備份失敗.\ncannot write " + QString::fromStdString(drive) +
                                             "/b.002: No such file or directory"});
}

// A full disk is said so, naming the volume the user knows (never a temporary file): when the free space
// leaves no room for a volume, first or later, and when a write fails for want of room (a small tmpfs in a
// mount namespace of its own, where the system gives one). An archive it would replace stays as it was.
TEST_F(BackupServiceTest, AFullDiskIsSaidSoNamingTheVolume) {
    const std::string target = dir / "b.obf";
    struct Case {
        const char* name;
        std::vector<int64_t> free;  // the free space told for the first volume, then for each later one
        std::string named;          // the volume the message names
    };
    const Case cases[] = {
        {"no room for the first volume", {5000}, target},
        {"no room for the second volume", {60000, 12000}, dir / "b.002"},
        {"the third volume's disk reports nothing free", {60000, 60000, 0}, dir / "b.003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        archive_test::writeFile(target, std::string("an archive of the user's"));
        const auto before = folderBytes(dir.path());
        size_t asked = 0;
        BackupService::Seams s;
        s.ui = &ui;
        s.freeSpace = [&](const std::string&) { return c.free[std::min(asked++, c.free.size() - 1)]; };
        ui = ScriptedUi();
        ui.files = {QString::fromStdString(target)};
        ui.answers = {true};
        ui.volumeAnswers = std::deque<bool>(40, true);
        BackupService(file->db(), QString::fromStdString(dataFolder), databaseName, s).backupClick({});
        ASSERT_EQ(ui.infos.size(), 1u);
        const QString expected = "備份失敗.\n" + QString::fromStdString(c.named) + ": the disk is full (" +
                                 QString::number(c.free.back()) + " bytes free; a volume needs " +
                                 QString::number(TBackupFile::kMinVolumeSize + 1024) + ")";
        EXPECT_EQ(ui.infos[0], expected);
        EXPECT_EQ(folderBytes(dir.path()), before);
    }

    if (std::system("unshare -rm true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace for a small tmpfs here: the write failures are not tried";
    // The backup runs in a process of its own (the driver), in a mount namespace with a tmpfs of `size` on
    // the archive's folder; the volume limit it takes from the free space it is told is larger than that.
    struct Write {
        const char* name;
        const char* size;
        std::string named;
    };
    const Write writes[] = {
        {"the first volume does not fit", "32k", "writing " + dir / "disk/b.obf"},
        {"the second volume does not fit", "80k", "writing " + dir / "disk/b.002"},
    };
    file->close();
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        const std::string disk = dir / "disk";
        fs::create_directories(disk);
        const std::string output = dir / "driver.out";
        const std::string command =
            "BACKUP_DRIVER_VOLUMES=yes BACKUP_DRIVER_FREE=60000 unshare -rm sh -c 'mount -t tmpfs -o size=" +
            std::string(w.size) + " tmpfs \"$0\" && echo notes > \"$0/notes.txt\" && \"$@\"; ls -a \"$0\"' " +
            disk + " " ORVEX_BINARY_DIR "/tests/backup_driver " + dataFolder + " books backup " + disk +
            "/b.obf > " + output;
        EXPECT_NE(std::system(command.c_str()), -1);
        std::ifstream in(output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("step ", 0) != 0 && line != "running") lines.push_back(line);
        // The message, then what the tmpfs holds after the run: the user's file only.
        EXPECT_EQ(lines, (std::vector<std::string>{"備份失敗.", w.named + ": the disk is full", ".", "..", "notes.txt"}));
        fs::remove_all(disk);
    }
    file->reopen();
}

TEST_F(RestoreTest, BadArchivesLeaveTheDataFolderAsItWas) {
    // A good two-volume archive to damage.
    const auto goodBytes = backupInVolumes(dir / "good.obf");
    ASSERT_FALSE(HasFailure());

    const std::string truncated = dir / "half.obf";
    archive_test::writeFile(truncated, std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + goodBytes.size() / 2));
    const std::string noSecond = dir / "lone.obf";
    archive_test::writeFile(noSecond, goodBytes);
    const std::string bigBlock = dir / "big.obf";
    {
        archive_test::Builder b;
        b.header().name("/x/books.orv").i32(0).magic().i32(-20000).raw(archive_test::randomBytes(20000, 3)).i32(0).i32(0);
        archive_test::writeFile(bigBlock, b.bytes);
    }
    const std::string dotdot = dir / "dotdot.obf";
    {
        archive_test::Builder b;
        b.header().file("..", archive_test::randomBytes(100, 4)).i32(0);
        archive_test::writeFile(dotdot, b.bytes);
    }
    const std::string notBooks = dir / "notbooks.obf";
    {
        archive_test::Builder b;
        b.header().file("/elsewhere/books.orv", archive_test::randomBytes(50000, 5)).i32(0);
        archive_test::writeFile(notBooks, b.bytes);
    }
    const std::string emptyBooks = dir / "emptybooks.obf";
    {
        archive_test::Builder b;
        b.header().file("/elsewhere/books.orv", {}).i32(0);
        archive_test::writeFile(emptyBooks, b.bytes);
    }

    struct Case {
        const char* what;
        std::string archive;
        std::deque<bool> volumes;
    } cases[] = {
        {"half truncated", truncated, {}},
        {".002 missing, answered No", noSecond, {false}},
        {"a block over 16384 bytes", bigBlock, {}},
        {"a stored name ..", dotdot, {}},
        {"books.orv that is no database", notBooks, {}},
        {"an empty books.orv", emptyBooks, {}},
        {"the live books as archive", dbFile, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file->close();
        const auto data = folderBytes(dataFolder);
        const auto outside = folderBytes(dir.path());
        file->reopen();
        ui.infos.clear();
        ui.exits.clear();
        restore(c.archive, c.volumes);
        ASSERT_EQ(ui.infos.size(), 1u);
        EXPECT_TRUE(ui.infos[0].startsWith("修復失敗. 請重新執行程式.\n")) << ui.infos[0].toStdString();
        EXPECT_GT(ui.infos[0].size(), QString("修復失敗. 請重新執行程式.\n").size());
        EXPECT_EQ(folderBytes(dataFolder), data);  // no private folder left either
        EXPECT_EQ(folderBytes(dir.path()), outside);
        file->reopen();
    }
}

// Every archive a restore refuses is named in the message (the volume too, where the fault lies in one), with
// what is wrong with it, however it is hostile: cut short, not an archive, wrong marks, bad lengths, bad
// compressed data, unsafe names, volumes out of order, missing, declined or damaged, and contents that are no
// sound books. The data folder stays as it was every time.
TEST_F(RestoreTest, EveryRefusedArchiveIsNamedWithItsFault) {
    testsupport::HangGuard guard(120);
    const auto goodBytes = backupInVolumes(dir / "good.obf");
    ASSERT_FALSE(HasFailure());
    const auto secondBytes = archive_test::readFile(dir / "good.002");

    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        archive_test::writeFile(dir / name, bytes);
        return dir / name;
    };
    const auto crafted = [&](const std::string& name,
                             const std::function<void(archive_test::Builder&)>& body) {
        archive_test::Builder b;
        b.header();
        body(b);
        return write(name, b.bytes);
    };
    const auto deflated = [](const std::vector<uint8_t>& data) {
        uLongf len = compressBound(data.size());
        std::vector<uint8_t> z(len);
        compress2(z.data(), &len, data.data(), data.size(), 9);
        z.resize(len);
        return z;
    };
    const auto record = [](archive_test::Builder& b) { b.name("/x/db/books.orv").i32(0x5A210000); };
    // An archive whose one file's data is the one block given, with its length as it stands.
    const auto oneBlock = [&](const std::string& name, const std::vector<uint8_t>& block) {
        return crafted(name, [&](auto& b) {
            record(b);
            b.magic().i32(int32_t(block.size())).raw(block).i32(0).i32(0);
        });
    };
    std::vector<uint8_t> corrupt = deflated(std::vector<uint8_t>(1000, 'q'));
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() - 1] ^= 1;
    std::vector<uint8_t> trailing = deflated({'a', 'b'});
    trailing.push_back(0);
    file->close();
    const auto booksBytes = archive_test::readFile(dbFile);
    file->reopen();
    std::vector<uint8_t> damagedBooks = booksBytes;
    for (size_t at = 8192; at < damagedBooks.size(); at += 4096) damagedBooks[at + 17] ^= 0xA5;

    struct Case {
        const char* what;
        std::string archive;
        std::string named;  // the file the message must name
        std::string fault;  // and what it must say of it
        std::deque<bool> volumes;
    };
    const std::string lone = write("lone.obf", goodBytes);
    const std::string declined = write("declined.obf", goodBytes);
    const std::string damaged = write("damaged.obf", goodBytes);
    write("damaged.002",
          std::vector<uint8_t>(secondBytes.begin(), secondBytes.begin() + secondBytes.size() / 2));
    const std::string badSecond = write("badsecond.obf", goodBytes);
    write("badsecond.002", std::vector<uint8_t>(20, 0x77));
    const std::string folderArchive = dir / "folder.obf";
    fs::create_directories(folderArchive);
    const std::string fifoArchive = dir / "fifo.obf";
    ASSERT_EQ(::mkfifo(fifoArchive.c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"empty", write("empty.obf", {}), dir / "empty.obf", "the archive ends inside its header", {}},
        {"no archive header",
         crafted("text.obf", [](auto& b) { b.bytes = {'h', 'e', 'l', 'l', 'o', 0xff, 0xff, 0xff}; }),
         dir / "text.obf",
         "no archive header",
         {}},
        {"cut inside the header",
         write("cut.obf", {goodBytes.begin(), goodBytes.begin() + 10}),
         dir / "cut.obf",
         "the archive ends inside its header",
         {}},
        {"cut in the middle",
         write("half.obf", {goodBytes.begin(), goodBytes.begin() + goodBytes.size() / 2}),
         dir / "half.obf",
         "the archive ends inside a ",
         {}},
        {"cut after a file",
         crafted("noend.obf", [](auto& b) { b.file("/x/db/books.orv", {'n'}); }),
         dir / "noend.obf",
         "the archive ends without its end record",
         {}},
        {"no segment mark",
         crafted("magic.obf",
                 [&](auto& b) {
                     record(b);
                     b.raw(std::string("EC3\0", 4)).i32(0).i32(0);
                 }),
         dir / "magic.obf",
         "no valid segment mark in the data of \"/x/db/books.orv\"",
         {}},
        {"block over 16384 bytes", oneBlock("block.obf", std::vector<uint8_t>(16385)), dir / "block.obf",
         "a block length of 16385 bytes in the data of \"/x/db/books.orv\"", {}},
        {"corrupt compressed block", oneBlock("zlib.obf", corrupt), dir / "zlib.obf",
         "a compressed block that does not inflate", {}},
        {"inflating past a block", oneBlock("bomb.obf", deflated(std::vector<uint8_t>(1 << 20, 0))),
         dir / "bomb.obf", "a compressed block that does not end within 16384 bytes", {}},
        {"bytes after a compressed block", oneBlock("trail.obf", trailing), dir / "trail.obf",
         "a compressed block with bytes after its end", {}},
        {"negative name length",
         crafted("length.obf", [](auto& b) { b.i32(-5).raw("abc"); }),
         dir / "length.obf",
         "a name length of -5 bytes",
         {}},
        {"a name that climbs",
         crafted("dotdot.obf", [](auto& b) { b.file("..", {'x'}).i32(0); }),
         dir / "dotdot.obf",
         "the stored name \"..\" is not a safe file name",
         {}},
        {"a name with a control character",
         crafted("control.obf",
                 [](auto& b) {
                     b.file(
                          "C:\\db\\a\x01"
                          "b.orv",
                          {'x'})
                         .i32(0);
                 }),
         dir / "control.obf",
         "the stored name \"C:\\db\\a\\x01b.orv\" is not a safe file name",
         {}},
        {"a name that is not Big5",
         crafted("big5.obf", [](auto& b) { b.file("\xff\xff.orv", {'x'}).i32(0); }),
         dir / "big5.obf",
         "the stored name \"\\xff\\xff.orv\" is not a safe file name",
         {}},
        {"a volume record before any file",
         crafted("early.obf", [](auto& b) { b.name("NEXT:DISK002"); }),
         dir / "early.obf",
         "an unexpected volume record \"NEXT:DISK002\"",
         {}},
        {"a volume record out of order",
         crafted("order.obf", [](auto& b) { b.file("/x/db/books.orv", {'n'}).name("NEXT:DISK003"); }),
         dir / "order.obf",
         "an unexpected volume record \"NEXT:DISK003\"",
         {}},
        {"the second volume missing",
         lone,
         dir / "lone.002",
         "volume 2 of the archive " + lone + " is not there",
         {true}},
        {"the second volume declined",
         declined,
         declined,
         "volume 2 (" + dir / "declined.002" + ") was not given",
         {false}},
        {"the second volume cut short", damaged, dir / "damaged.002", "the archive ends inside a ", {true}},
        {"the second volume not a continuation",
         badSecond,
         dir / "badsecond.002",
         "no valid segment mark",
         {true}},
        {"no file in it",
         crafted("nofile.obf", [](auto& b) { b.i32(0); }),
         dir / "nofile.obf",
         "the archive holds no file",
         {}},
        {"books.orv that is no database",
         crafted("notbooks.obf",
                 [](auto& b) { b.file("/x/db/books.orv", std::vector<uint8_t>(50000, 'z')).i32(0); }),
         dir / "notbooks.obf",
         "the books.orv it holds is not a database file",
         {}},
        {"an empty books.orv",
         crafted("emptybooks.obf", [](auto& b) { b.file("/x/db/books.orv", {}).i32(0); }),
         dir / "emptybooks.obf",
         "the books.orv it holds is not a database file",
         {}},
        {"damaged books.orv",
         crafted("damagedbooks.obf", [&](auto& b) { b.file("/x/db/books.orv", damagedBooks).i32(0); }),
         dir / "damagedbooks.obf",
         "the books.orv it holds cannot be opened as a database (Database file was corrupted: ",
         {}},
        {"a folder", folderArchive, folderArchive, "Cannot read archive", {}},
        {"a FIFO", fifoArchive, fifoArchive, "Cannot read archive", {}},
        {"the live books", dbFile, dbFile, "it is the books themselves, not an archive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file->close();
        const auto data = folderBytes(dataFolder);
        file->reopen();
        ui.infos.clear();
        ui.exits.clear();
        restore(c.archive, c.volumes);
        ASSERT_EQ(ui.infos.size(), 1u);
        const std::string shown = ui.infos[0].toStdString();
        EXPECT_EQ(shown.rfind("修復失敗. 請重新執行程式.\n", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.named + ": "), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.fault), std::string::npos) << shown;
        EXPECT_EQ(shown.find("/.restore-"), std::string::npos) << shown;  // never a private path
        EXPECT_EQ(folderBytes(dataFolder), data);
        file->reopen();
    }
}

}  // namespace

// ---- another process writing meanwhile ----

namespace {

std::vector<int> loggedCounts(const std::string& log) {
    std::vector<int> counts;
    std::ifstream in(log);
    for (int n; in >> n;) counts.push_back(n);
    return counts;
}

bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; i++) {
        if (condition()) return true;
        ::usleep(10000);
    }
    return false;
}

}  // namespace

// The archive is taken under the exclusive lock while another process commits two-line vouchers: it restores
// to sound books holding a whole number of that process's commits.
TEST(BackupWhileAnotherProcessWrites, ArchiveHoldsOneCommittedState) {
    orvex::testing::TempDir dir;
    const std::string data = dir / "db";
    fs::create_directories(data);
    const std::string books = data + "/books.orv";
    {
        bookgen::BooksFile f(books);
        bookgen::BookOptions o;
        o.vouchers = 50;
        bookgen::writeBooks(f.db(), bookgen::planBooks(o));
        f.close();
    }
    const std::string name = "books-peer-" + std::to_string(::getpid());
    const std::string log = dir / "log", stop = dir / "stop";
    auto db = std::make_unique<orvexDatabase>();
    ASSERT_TRUE(db->open(name.c_str(), books.c_str()));
    db->commit();

    const std::string writer = ORVEX_BINARY_DIR "/tests/voucher_writer";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(writer.c_str(), writer.c_str(), books.c_str(), name.c_str(), log.c_str(), stop.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor([&] { return loggedCounts(log).size() >= 20; }));

    ScriptedUi ui;
    BackupService::Seams seams;
    seams.ui = &ui;
    const std::string archive = dir / "during.obf";
    ui.files = {QString::fromStdString(archive)};
    BackupService(*db, QString::fromStdString(data), "books", seams).backupClick({});
    ASSERT_EQ(ui.infos, std::vector<QString>{"備份完成."});
    const size_t before = loggedCounts(log).size();
    EXPECT_TRUE(waitFor([&] { return loggedCounts(log).size() >= before + 10; }));  // it went on writing

    archive_test::writeFile(stop, std::string("stop"));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<int> logged = loggedCounts(log);

    ui.infos.clear();
    ui.files = {QString::fromStdString(archive)};
    ui.answers = {true};
    BackupService(*db, QString::fromStdString(data), "books", seams).restoreClick({});
    ASSERT_EQ(ui.infos, std::vector<QString>{"修復完成. 請重新執行程式."});
    EXPECT_EQ(ui.exits, std::vector<int>{0});
    db.reset();

    EXPECT_TRUE(dbCheckFileIntegrity(books, true).ok());
    bookgen::BooksFile restored(books);
    dbCursor<GeneralLedger> vouchers;
    const int count = vouchers.selectAll();
    EXPECT_NE(std::find(logged.begin(), logged.end(), count), logged.end()) << count;
    EXPECT_LT(count, logged.back());
    int written = 0;
    do {
        if (vouchers->id > 1000000) {
            written++;
            EXPECT_EQ(vouchers->vouchers.length(), 2u) << vouchers->id;
        }
    } while (vouchers.next() != nullptr);
    EXPECT_GE(written, 20);
    restored.db().commit();
}
