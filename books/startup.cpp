// The start-up sequence of the books and the table of upgrade steps.
#include "startup.h"

#include "amount.h"
#include "dialogs.h"
#include "globals.h"
#include "password_hash.h"
#include "records.h"
#include "shell_open.h"
#include "startup_trace.h"
#include "TSForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <stdexcept>

using namespace orvex;

namespace {

// Renames `from` to `to` unless `to` exists, atomically: never replaces a file.
bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    return ::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0;
}

bool isFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// 1 April of the year before `now`'s, 00:00.
orvexTDateTime firstOfAprilLastYear(const orvexTDateTime& now) { return orvexTDateTime(now.year() - 1, 4, 1, 0, 0, 0); }

// Runs `change` on the settings record when there is one, and writes it back.
template <class F>
void changeAccValue(F change) {
    dbCursor<AccValue> cursor(dbCursorWritable);
    if (cursor.selectAll() == 0) return;
    change(*cursor.recordOrNull());
    cursor.update();
}

template <class T, class F>
void changeEvery(F change) {
    dbCursor<T> cursor(dbCursorWritable);
    if (cursor.selectAll() == 0) return;
    do {
        change(*cursor.recordOrNull());
        cursor.update();
    } while (cursor.next() != nullptr);
}

void step4(const orvexTDateTime& now) { changeAccValue([&](AccValue& v) { v.beginDate = firstOfAprilLastYear(now); }); }
void step7(const orvexTDateTime&) { changeAccValue([](AccValue& v) { v.beginDate.setTime("00:00"); }); }
void step8(const orvexTDateTime&) { changeEvery<GeneralLedger>([](GeneralLedger& g) { g.type = 0; }); }
void step11(const orvexTDateTime&) {
    dbQuery inquiryWidths;
    inquiryWidths = "type=2";
    dbCursor<ColumnWidth> cursor(dbCursorWritable);
    if (cursor.selectByQuery(inquiryWidths) > 0) cursor.removeAllSelected();
    if (cursor.selectError()) throw *cursor.selectError();
}
void step12(const orvexTDateTime&) { changeAccValue([](AccValue& v) { v.closeCat = dbReference<AccCat>(); }); }
void step13(const orvexTDateTime&) {
    changeEvery<GeneralLedger>([](GeneralLedger& g) { g.transDate.setTime("00:00"); });
}
void step15(const orvexTDateTime&) { changeAccValue([](AccValue& v) { v.dec_len = 2; }); }
void step17(const orvexTDateTime&) {
    changeAccValue([](AccValue& v) {
        v.orderMethod = 1;
        v.listCount = 1000;
    });
}
void step19(const orvexTDateTime&) { changeAccValue([](AccValue& v) { v.pageHeight = 297; }); }
void step23(const orvexTDateTime& now) {
    dbCursor<BackupRecord> backup(dbCursorWritable);
    if (backup.selectAll() > 0) {
        backup->lastBackupDate = now;
        backup.update();
    }
    changeAccValue([&](AccValue& v) {
        v.yearEnd = orvexTDateTime();
        v.beginDate = firstOfAprilLastYear(now);
    });
}

// Collects the reason of a refused open, which the engine reports as error 4 before open returns false.
void captureOpenError(int code, const char* message, int, void* context) {
    auto* reason = static_cast<std::string*>(context);
    if (code == dbDatabaseOpenError || reason->empty()) reason->assign(message != nullptr ? message : dbErrorText(code));
}

}  // namespace

BooksPaths BooksPaths::forFolder(const QString& workingFolder) {
    BooksPaths p;
    QString folder = QDir::cleanPath(workingFolder);
    p.workingFolder = folder;
    const QString base = folder == "/" ? QString() : folder;  // no "//" at the root
    const int slash = folder.lastIndexOf('/');
    p.instanceName = slash >= 0 ? folder.mid(slash + 1) : folder;
    if (p.instanceName.isEmpty()) p.instanceName = QStringLiteral("Vorlix");
    p.langFolder = base + "/lang";
    p.dataFolder = base + "/db";
    p.databaseFile = p.dataFolder + "/" + p.instanceName + ".orv";
    return p;
}

std::vector<QString> migrateDatabaseFile(const BooksPaths& paths) {
    std::vector<QString> done;
    const QString base = paths.workingFolder == "/" ? QString() : paths.workingFolder;
    const QString oldLocation = base + "/" + paths.instanceName + ".orv";
    auto move = [&](const QString& from, const QString& to) {
        if (renameNoReplace(from, to)) done.push_back(from + " -> " + to);
    };
    // The file of the oldest layout took the program's name.
    if (paths.workingFolder != "/" && !isFile(oldLocation) && isFile(base + "/Vorlix.orv"))
        move(base + "/Vorlix.orv", oldLocation);
    if (isFile(paths.databaseFile)) return done;
    if (isFile(oldLocation)) {
        move(oldLocation, paths.databaseFile);
        return done;
    }
    QStringList found = QDir(paths.workingFolder).entryList({"*.orv"}, QDir::Files | QDir::Hidden | QDir::System,
                                                            QDir::NoSort);
    if (found.isEmpty()) return done;
    // Byte order of the UTF-8 names, whatever the locale.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    move(base + "/" + found.front(), paths.databaseFile);
    return done;
}

const std::vector<UpgradeStep>& upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        {4, step4},   {7, step7},   {8, step8},     {11, step11}, {12, step12}, {13, step13},
        {14, nullptr}, {15, step15}, {17, step17}, {18, nullptr}, {19, step19}, {23, step23},
    };
    return steps;
}

int currentBooksVersion() { return upgradeSteps().back().number; }

AccValue defaultAccValue(const orvexTDateTime& now, int32_t nextVoucher) {
    AccValue v;
    v.generalLedger = nextVoucher;
    v.yearEnd = orvexTDateTime();
    v.beginDate = firstOfAprilLastYear(now);
    v.signature = true;
    v.dec_len = 2;
    v.orderMethod = 1;
    v.listCount = 1000;
    v.pageHeight = 297;
    v.day = 0;
    v.showTime = true;
    return v;
}

StartupService::StartupService(orvexDatabase& db, Seams seams, QWidget* owner)
    : db_(db), seams_(std::move(seams)), owner_(owner) {}

QString StartupService::text(const char* key, const char* defaultText) const {
    const QString k = QString::fromLatin1(key), d = QString::fromUtf8(defaultText);
    return seams_.translate ? seams_.translate(k, d) : d;
}

void StartupService::fail(const QString& message) {
    failure_ = message;
    std::fprintf(stderr, "vorlix: start-up failed: %s\n", QString(message).replace('\n', ' ').toUtf8().constData());
    std::fflush(stderr);
    showInfo(message, owner_);
}

BooksOpened openBooks(orvexDatabase& db, const BooksPaths& paths) {
    BooksOpened out;
    // A folder whose name is not valid UTF-8 comes here with U+FFFD for its bad bytes, and the name made from
    // that is of another folder, which does not exist: said so, rather than "No such file or directory" of a
    // file the user sees.
    if (paths.workingFolder.contains(QChar::ReplacementCharacter) &&
        !QFileInfo(paths.workingFolder).isDir()) {
        out.reason =
            paths.workingFolder.toStdString() +
            ": the folder's name is not valid UTF-8, so the books in it cannot be opened; rename the folder";
        return out;
    }
    db.setAllowFieldRemoval(true);
    db.rootPath = QFile::encodeName(paths.dataFolder).toStdString();
    migrateDatabaseFile(paths);
    const auto previous = db.setErrorHandler(captureOpenError, &out.reason);
    try {
        out.opened = db.open(paths.instanceName.toStdString().c_str(), QFile::encodeName(paths.databaseFile).constData(),
                             dbDatabase::dbWaitForever, 0);
    } catch (const dbException& e) {
        if (out.reason.empty()) out.reason = e.what();
        out.opened = false;
    }
    db.setErrorHandler(previous);
    return out;
}

bool StartupService::openDatabase(const BooksPaths& paths) {
    const BooksOpened result = seams_.openAhead != nullptr ? seams_.openAhead->finish() : openBooks(db_, paths);
    if (!result.opened) fail(openFailure(result.reason.c_str()));
    return result.opened;
}

QString StartupService::openFailure(const char* reason) const {
    QString message = text("1", "資料庫開啟錯誤.");
    if (reason != nullptr && *reason != 0) message += "\n" + QString::fromUtf8(reason);
    return message;
}

bool StartupService::login(const std::string& stored) {
    for (;;) {
        const std::optional<QString> typed = seams_.askLogin ? seams_.askLogin() : std::nullopt;
        if (!typed) return false;
        if (verifyLoginPassword(*typed, stored)) return true;
        showInfo(text("3", "密碼錯誤"), owner_);
    }
}

void StartupService::upgrade(Config& config, dbCursor<Config>& cursor, const orvexTDateTime& now) {
    // Books with a configuration but no settings record get the default one first: steps 4, 7 and 19
    // change it, and every form reads it. The next voucher number follows the highest one in use.
    dbCursor<AccValue> settings;
    if (settings.selectAll() == 0) {
        int32_t highest = 0;
        dbCursor<GeneralLedger> vouchers;
        if (vouchers.selectAll() > 0) {
            do highest = std::max(highest, vouchers->id);
            while (vouchers.next() != nullptr);
        }
        insertRecord(defaultAccValue(now, highest + 1));
    }
    for (const UpgradeStep& step : upgradeSteps()) {
        if (config.version >= step.number) continue;
        if (seams_.beforeStep) seams_.beforeStep(step.number);
        cursor->version = static_cast<int16_t>(step.number);
        cursor.update();
        if (step.change != nullptr) step.change(now);
        stepsRun_.push_back(step.number);
    }
}

void StartupService::setUpNewBooks(const BooksPaths& paths, const orvexTDateTime& now) {
    newBooks_ = true;
    Config config;
    config.version = static_cast<int16_t>(currentBooksVersion());
    config.everytime = false;
    config.everyday = true;
    config.lastBackup = 0;
    config.totalBackup = 3;
    config.lastBackupDate = orvexTDateTime();
    insertRecord(config);
    if (seams_.hooks.loadDefaultChart) seams_.hooks.loadDefaultChart(owner_);
    else insertRootAccounts();
    insertRecord(defaultAccValue(now, 1));
    const QString help = paths.dataFolder + "/help/index.htm";
    if (seams_.shell != nullptr && QFileInfo::exists(help)) seams_.shell->openFile(help);
    companyName_ = QStringLiteral("示範有限公司");
}

StartupService::Outcome StartupService::run(const BooksPaths& paths, const QString& companyCaption) {
    DataFolder = paths.dataFolder;
    startupTrace("start-up begins");
    if (!openDatabase(paths)) return Outcome::Failed;
    startupTrace("books opened");
    if (db_.attachCount() >= 2) {
        fail(text("2", "資料庫不能同時開啟."));
        db_.closeIfOpened();
        return Outcome::Failed;
    }
    if (seams_.hooks.removeLeftovers) seams_.hooks.removeLeftovers(owner_);

    try {
        const orvexTDateTime now = orvexTDateTime::now();
        dbCursor<Config> config(dbCursorWritable);
        if (config.selectAll() > 0) {
            const std::string stored = config->password != nullptr ? config->password : "";
            if (!stored.empty() && !login(stored)) {
                db_.rollback();
                return Outcome::LoginCancelled;
            }
            // Read the record again: code run during the login prompt may have ended the transaction, and an
            // ended transaction resets every cursor.
            if (config.selectAll() == 0) throw std::runtime_error("the configuration record vanished");
            upgrade(*config.recordOrNull(), config, now);
            companyName_ = companyCaption;
        } else {
            setUpNewBooks(paths, now);
        }

        dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) decimals_ = settings->dec_len;
        CompanyName = companyName_;
        if (decimals_ >= 0) DecimalPlaces = decimals_;

        startupTrace("books checked");
        if (seams_.hooks.makeBalanceSheetForm) seams_.hooks.makeBalanceSheetForm(owner_);
        startupTrace("balance sheet form made");
        db_.commit();
        startupTrace("committed");
    } catch (const dbException& e) {
        // The engine found the books unreadable (damage met while reading them): to the user the books did
        // not open. The rollback leaves the file as it was found.
        db_.rollback();
        fail(openFailure(e.what()));
        return Outcome::Failed;
    } catch (const std::exception& e) {
        db_.rollback();
        fail(QString::fromUtf8(e.what()));
        return Outcome::Failed;
    }

    // The daily backup is not run here: a due backup takes long, so the main window runs it once it is ready,
    // with its progress on screen.
    return Outcome::Ready;
}
