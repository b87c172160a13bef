// The backup form as its user meets it: shown offscreen with the stored settings, driven with keys and clicks,
// the close checks through the shared dialogs, the next-volume question, the folder picker, and its picture.
#include "TBackupForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kit/support/form_testing.h"
#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "dialogs.h"
#include "records.h"
#include "test_clock.h"

using namespace orvex;
namespace fs = std::filesystem;

namespace {

// The form reaches the file chooser, process end, free space and help pages only through callbacks
// that record into this fixture or read from it. They capture the fixture itself, so a test may
// change chosen or freeBytes after the form is built and the next call sees the new value.
class BackupFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dataFolder);
        file = std::make_unique<bookgen::BooksFile>(dataFolder + "/books.orv");
        bookgen::BookOptions o;
        o.vouchers = 30;
        bookgen::writeBooks(file->db(), bookgen::planBooks(o));
    }
    // The script queue is static, so a script left by one test would otherwise answer the first
    // modal form of the next.
    void TearDown() override { VclForm::clearModalScripts(); }

    std::unique_ptr<TBackupForm> form() {
        TBackupForm::Seams s;
        // An empty chosen plays the user cancelling. Each call is recorded first, so cancelled
        // choices show up in chooserCalls too.
        s.chooseFile = [this](bool save, const QString& folder, const QString&) -> std::optional<QString> {
            chooserCalls.push_back({save, folder});
            if (chosen.isEmpty()) return std::nullopt;
            return chosen;
        };
        // Recording the code instead of exiting lets a test go on after a restore and check what
        // followed.
        s.endProcess = [this](int code) { exits.push_back(code); };
        s.freeSpace = [this](const std::string&) { return freeBytes; };
        s.openPage = [this](const QString& p) { pages.push_back(p); };
        return std::make_unique<TBackupForm>(nullptr, file->db(), QString::fromStdString(dataFolder), "books", s);
    }
    // Building and freeing a form first puts the default record in place, so exactly one is there
    // to change. A failed ASSERT here leaves only this helper, and the calling test runs on.
    void setRecord(const std::function<void(BackupRecord&)>& change) {
        form().reset();
        dbCursor<BackupRecord> r(dbCursorWritable);
        ASSERT_EQ(r.selectAll(), 1);
        // The change edits the cursor's copy of the record; update() then writes it back, and the
        // commit makes it last.
        change(*r.operator->());
        r.update();
        file->db().commit();
    }

    LangFolderScope lang;
    // Declared before dataFolder, which is built from it, and before file, so that the database
    // object is destroyed while the folder object still exists.
    orvex::testing::TempDir dir;
    std::string dataFolder = dir / "db";
    std::unique_ptr<bookgen::BooksFile> file;
    // Today is 15 June 2025 in every test here, so a stored date of 14 June makes the daily backup
    // due.
    bookgen::FixedClock clock{QDateTime(QDate(2025, 6, 15), QTime(10, 0))};
    ScopedClock scoped{clock};
    ScriptedDialogs dialogs;
    QString chosen;
    std::vector<std::pair<bool, QString>> chooserCalls;
    std::vector<int> exits;
    std::vector<QString> pages;
    // -1 is the value BackupService::volumeLimit turns into its largest limit, 2147483647; tests
    // that need a small disk set a real count.
    int64_t freeBytes = -1;
};

TEST_F(BackupFormTest, ShowsTheStoredSettingsAndRendersChineseCaptions) {
    const std::string one = dir / "備份一";
    fs::create_directories(one);
    setRecord([&](BackupRecord& r) {
        r.everyday = true;
        r.backupPath = true;
        // The record holds just the pointer, so the string must live at least until setRecord has
        // called update().
        r.path = const_cast<char*>(one.c_str());
        // The time part of the last backup's date doubles as the daily time: 21:30 here is what
        // the time picker must show.
        r.lastBackupDate = orvexTDateTime(2025, 6, 1, 21, 30, 0);
        r.hour = 6;
    });
    auto f = form();
    EXPECT_EQ(f->caption(), " 系統備份");
    EXPECT_EQ(f->size(), QSize(961, 670));
    EXPECT_TRUE(f->everyday->isChecked());
    EXPECT_FALSE(f->everytime->isChecked());
    EXPECT_EQ(f->backupTime->time(), QTime(21, 30));
    EXPECT_EQ(f->backupTime->displayFormat(), "HH:mm");
    EXPECT_EQ(f->hour->text(), "6");
    // The default record's three copies show as they are, with the lower bound at 3.
    EXPECT_EQ(f->remainEdit->text(), "3");
    EXPECT_EQ(f->totalBackup->minimum(), 3);
    EXPECT_EQ(f->path->text(), QString::fromStdString(one));
    EXPECT_EQ(f->sGroupBox1->title(), "自動備份");
    EXPECT_FALSE(f->ProgressBar1->isVisible());

    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    const QString png = testOutputFolder("exchange") + "/TBackupForm.png";
    EXPECT_TRUE(renderToPng(*f, png));
    f->hide();

    // An automatic run shows the panel over the whole form and writes its archive into the location.
    setRecord([](BackupRecord& r) { r.lastBackupDate = orvexTDateTime(2025, 6, 14, 21, 30, 0); });
    // Settings are loaded when a form is built, so the new date needs a new form.
    f = form();
    f->runDailyBackup();
    EXPECT_TRUE(f->autoBackupPanel->isVisible());
    // The slot is still 0, hence books0. The archive lands in the switched-on location because
    // that folder exists, not in the data folder.
    EXPECT_TRUE(fs::exists(one + "/books0.obf"));
    EXPECT_TRUE(renderToPng(*f, testOutputFolder("exchange") + "/TBackupForm-auto.png"));
    f->hide();
}

// The main window's automatic runs: nothing modal, nothing asked, one daily archive a day, and the rotation
// state committed when the form is freed.
TEST_F(BackupFormTest, AutomaticRunsCommitTheRotation) {
    setRecord([](BackupRecord& r) {
        r.everyday = r.everytime = true;
        // In a ring of 5 starting at slot 3, the daily run writes books3.obf and moves to 4; the
        // exit run writes books4T.obf and wraps to 0.
        r.totalBackup = 5;
        r.lastBackup = 3;
        r.lastBackupDate = orvexTDateTime(2025, 6, 14, 23, 58, 0);
    });
    // The script is a tripwire: a modal form would use it up and be closed by it instead of
    // hanging the test, so one script still pending afterwards proves that none was shown.
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrOk); });  // nothing may be shown modally
    runAutomaticBackup(nullptr, file->db(), QString::fromStdString(dataFolder), "books", false);
    // The first run moved the date to 15 June. Were this one to run as well, it would take slot 4
    // and leave books4.obf, which is checked for below.
    runAutomaticBackup(nullptr, file->db(), QString::fromStdString(dataFolder), "books", false);  // done today
    runAutomaticBackup(nullptr, file->db(), QString::fromStdString(dataFolder), "books", true);
    EXPECT_EQ(VclForm::pendingModalScripts(), 1u);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_TRUE(fs::exists(dataFolder + "/books3.obf"));
    EXPECT_TRUE(fs::exists(dataFolder + "/books4T.obf"));
    EXPECT_FALSE(fs::exists(dataFolder + "/books4.obf"));
    // Reopening drops whatever was not committed, so the cursor below can't be satisfied by
    // pending changes.
    file->reopen();  // what was committed
    dbCursor<BackupRecord> r;
    ASSERT_EQ(r.selectAll(), 1);
    EXPECT_EQ(r->lastBackup, 0);
    EXPECT_TRUE(r->isEveryTime);
    EXPECT_EQ(r->lastBackupDate.timeText(), "23:58");
}

TEST_F(BackupFormTest, UpDownsStepTheirEditsWithinBounds) {
    auto f = form();
    auto* up = f->totalBackup->findChild<QToolButton*>("up");
    auto* down = f->totalBackup->findChild<QToolButton*>("down");
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(f->remainEdit->text(), "4");
    // The first click goes from 4 to 3 and the other four must change nothing.
    for (int i = 0; i < 5; i++) QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(f->remainEdit->text(), "3");  // the stored value is the floor
    // Unbounded, 200 clicks from 3 would give 203. The count is held to 127, the top of a signed
    // byte.
    for (int i = 0; i < 200; i++) QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(f->remainEdit->text(), "127");
    auto* hourUp = f->everyhourBackup->findChild<QToolButton*>("up");
    for (int i = 0; i < 40; i++) QTest::mouseClick(hourUp, Qt::LeftButton);
    EXPECT_EQ(f->hour->text(), "24");
}

TEST_F(BackupFormTest, EscRunsTheChecksAndKeepsTheFormOpenOnAFailure) {
    auto f = form();
    // showModal() returns only once the form is closed, so the whole conversation is queued
    // beforehand and runs inside it. The second Escape is what ends it.
    VclForm::pushModalScript([&](VclForm& shown) {
        auto& b = static_cast<TBackupForm&>(shown);
        b.backupPath->setChecked(true);
        b.path->setText("/no/such/folder");
        pressKey(b, Qt::Key_Escape);
        EXPECT_TRUE(b.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), b.path);
        // With the location switched off its missing folder no longer blocks closing, yet the
        // typed text stays in the edit and is stored.
        b.backupPath->setChecked(false);
        b.everytime->setChecked(true);
        pressKey(b, Qt::Key_Escape);
    });
    f->showModal();
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "/no/such/folder資料夾不存在.");
    f.reset();
    dbCursor<BackupRecord> r;
    ASSERT_EQ(r.selectAll(), 1);
    EXPECT_TRUE(r->everytime);
    EXPECT_EQ(std::string(r->path), "/no/such/folder");  // stored as typed (trimmed), switched off
    EXPECT_FALSE(r->backupPath);
}

TEST_F(BackupFormTest, FolderButtonTakesThePickedFolder) {
    const std::string one = dir / "one";
    fs::create_directories(one);
    auto f = form();
    VclForm::pushModalScript([&](VclForm& shown) {
        // The cast is unchecked: it relies on the folder button opening this very form.
        auto& picker = static_cast<TFolderSelectForm&>(shown);
        picker.selectFolder(QString::fromStdString(one));
        picker.setModalResult(mrOk);
    });
    QTest::mouseClick(f->pathButton, Qt::LeftButton);
    EXPECT_EQ(f->path->text(), QString::fromStdString(one));
    VclForm::pushModalScript([&](VclForm& shown) { shown.setModalResult(mrCancel); });
    QTest::mouseClick(f->path2Button, Qt::LeftButton);
    EXPECT_EQ(f->path2->text(), "");
}

// The next-volume question is the yes/no form with its own captions; while the archiver waits on it the
// form is busy: commands off, closing refused.
TEST_F(BackupFormTest, NextVolumeQuestionWhileTheFormIsBusy) {
    // A limit of 60000 - 1024 = 58976 bytes is less than these books need, so the archiver has to
    // ask for a second volume.
    freeBytes = 60000;
    chosen = QString::fromStdString(dir / "b.obf");
    auto f = form();
    f->show();
    // Set at the end of the script's checks. Without it, a question that never came would skip
    // them all unnoticed.
    bool checked = false;
    VclForm::pushModalScript([&](VclForm& shown) {
        auto& q = static_cast<TYesNoForm&>(shown);
        EXPECT_EQ(captionOf(q.msg), "請輸入磁碟片#2");
        EXPECT_EQ(q.YesButton->text(), "確定");
        EXPECT_EQ(q.NoButton->text(), "取消");
        EXPECT_TRUE(f->busy());
        EXPECT_FALSE(f->backup->isEnabled());
        EXPECT_FALSE(f->command("NoAction")->isEnabled());
        f->closeForm();
        EXPECT_TRUE(f->isVisible());
        EXPECT_TRUE(f->ProgressBar1->isVisible());
        checked = true;
        // Declining the volume fails the backup, which also shows that the busy state is undone on
        // the failure path.
        q.setModalResult(mrNo);
    });
    QTest::mouseClick(f->backup, Qt::LeftButton);
    EXPECT_TRUE(checked);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "備份失敗.");
    EXPECT_FALSE(f->busy());
    EXPECT_TRUE(f->backup->isEnabled());
    ASSERT_EQ(chooserCalls.size(), 1u);
    EXPECT_TRUE(chooserCalls[0].first);
    f->hide();
}

// A backup that finds no room says so in the information box, naming the archive the user chose (in a
// folder with a Chinese name): the whole message shows, as the picture does.
TEST_F(BackupFormTest, AFullDiskIsSaidWholeInTheMessage) {
    // After the 1024 bytes held back, 3976 remain, less than the smallest volume, so the backup
    // fails before any volume question.
    freeBytes = 5000;
    const std::string folder = dir / "備份資料";
    fs::create_directories(folder);
    chosen = QString::fromStdString(folder + "/b.obf");
    auto f = form();
    f->show();
    // The scripted dialogs would merely record the message; the real ones put up a box whose label
    // can be read and drawn.
    setDialogService(&formDialogs());
    QString shown;
    VclForm::pushModalScript([&](VclForm& box) {
        shown = box.findChild<QLabel*>("msg")->text();
        EXPECT_TRUE(renderToPng(box, testOutputFolder("exchange") + "/TBackupForm-disk-full.png"));
        EXPECT_EQ(cutCaptions(box), QStringList());
        box.setModalResult(mrOk);
    });
    QTest::mouseClick(f->backup, Qt::LeftButton);
    // Just EXPECTs stand between the two switches, so this is always reached; an ASSERT failing in
    // the test body would skip it.
    setDialogService(&dialogs);
    EXPECT_EQ(shown, "備份失敗.\n" + chosen + ": the disk is full (5000 bytes free; a volume needs " +
                         QString::number(TBackupFile::kMinVolumeSize + 1024) + ")");
    f->hide();
}

TEST_F(BackupFormTest, RestoreEndsTheProcessAndHelpOpensPages) {
    auto f = form();
    fs::create_directories(dataFolder + "/help");
    // The temporary stream closes at the end of the statement, so the page is on disk before F1 is
    // pressed.
    std::ofstream(dataFolder + "/help/install.htm") << "x";
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    pressKey(*f, Qt::Key_F1);
    EXPECT_EQ(pages, std::vector<QString>{QString::fromStdString(dataFolder + "/help/install.htm")});

    chosen = QString::fromStdString(dir / "nothing.obf");
    QTest::mouseClick(f->restore, Qt::LeftButton);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "檔案不存在.");
    EXPECT_TRUE(exits.empty());

    std::ofstream(dir / "junk.obf") << "not an archive";
    chosen = QString::fromStdString(dir / "junk.obf");
    dialogs.answerYes();
    QTest::mouseClick(f->restore, Qt::LeftButton);
    // One message from the missing file, then the confirmation and the failure message of this
    // restore.
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_EQ(dialogs.calls[1].kind, "confirmWarning");
    EXPECT_TRUE(dialogs.calls[2].message.startsWith("修復失敗. 請重新執行程式.\n"));
    // A restore that fails after the confirmation still ends the process, with code 0; the missing
    // file above was turned down earlier and ended nothing.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(chooserCalls.back().second, QString::fromStdString(dataFolder));
    f->hide();
}

}  // namespace

// The automatic-backup rows line up: each up-down as tall as its edit and level with it, the words after
// the two counts starting in one column, and the notice's two lines flush with each other.
TEST_F(BackupFormTest, CountRowsAndNoticeLineUp) {
    auto f = form();
    f->show();
    // Positions mean little before the window is laid out, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    const std::pair<QLineEdit*, UpDown*> counts[] = {{f->hour, f->everyhourBackup}, {f->remainEdit, f->totalBackup}};
    for (const auto& [edit, arrows] : counts) {
        EXPECT_EQ(arrows->height(), edit->height()) << edit->objectName().toStdString();
        EXPECT_LE(centreOffset(*arrows, *edit), 1) << edit->objectName().toStdString();
    }
    // A lambda returning a value can't use ASSERT, so a missing label is reported here and the
    // null pointer is caught by the ASSERT_TRUE below, before it is dereferenced.
    auto text = [&](const char* name) {
        auto* l = f->findChild<QLabel*>(name);
        EXPECT_NE(l, nullptr) << name;
        return l;
    };
    QLabel* hours = text("Label1");
    QLabel* copies = text("Label3");
    QLabel* first = text("Label4");
    QLabel* second = text("Label5");
    ASSERT_TRUE(hours && copies && first && second);
    EXPECT_LE(std::abs(textStart(*hours) - textStart(*copies)), 1);
    EXPECT_LE(std::abs(textStart(*first) - textStart(*second)), 1);
    EXPECT_LE(centreOffset(*hours, *f->hour), 1);
    EXPECT_LE(centreOffset(*copies, *f->remainEdit), 1);
}
