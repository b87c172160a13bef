// The backup service: settings record, rotation, archives, restore. See backup_service.h.
#include "backup_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "backup_volumes.h"
#include "datetime.h"
#include "file_read.h"
#include "storage/integrity.h"
#include "records.h"

using namespace orvex;
namespace fs = std::filesystem;

namespace {

std::string local(const QString& path) { return path.toUtf8().toStdString(); }
QString fromLocal(const std::string& path) { return QString::fromUtf8(path.data(), qsizetype(path.size())); }

bool isFolder(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(local(path), ec);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a file or folder to the disk; false when it cannot be opened or flushed.
bool syncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A restored file that is to become a database must already be one: an engine open of an empty or zeroed
// file would lay out new, empty books in it.
bool looksLikeDatabase(const std::string& path) {
    fileread::ReadFile file;
    if (file.open(path, fileread::kArchiveLimit) != fileread::Status::Ok) return false;
    uint32_t head[4] = {0, 0, 0, 0};
    const bool read = ::pread(file.fd(), head, sizeof head, 0) == ssize_t(sizeof head);
    const bool sized = file.size() >= 4096;
    return read && sized && head[3] == 1;  // the header's `initialized` word
}

std::string privateDatabaseName() {
    static std::atomic<unsigned> next{0};
    return "restore-check-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// The record's 8-bit text as a path (the record keeps UTF-8 path bytes).
QString recordText(const char* text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

constexpr char kRestoreMark[] = ".restore-";  // ".restore-XXXXXX": a restore's private folder

std::string trailOf(const QString& dataFolder, const QString& databaseName) {
    return local(dataFolder + "/" + databaseName + ".backup-trail");
}

}  // namespace

// ---- construction ----

BackupService::BackupService(orvexDatabase& db, QString dataFolder, QString databaseName, Seams seams)
    : db_(db),
      dataFolder_(std::move(dataFolder)),
      databaseName_(std::move(databaseName)),
      seams_(std::move(seams)),
      ui_(*seams_.ui) {
    archiver_.BackupTitle = "Backup orvex";
    archiver_.setBackupMode(bmAll);
    archiver_.CompressionLevel = clFastest;
    archiver_.RestoreMode = rmAll;
    archiver_.MaxSize = 0;
    archiver_.SetArchiveFlag = true;
    archiver_.RestoreFullPath = false;
    archiver_.SaveFileID = false;
    archiver_.OnProgress = [this](TBackupFile&, const std::string&, int percent, bool&) { ui_.showProgress(percent); };
    archiver_.OnNeedDisk = [this](TBackupFile&, uint16_t disk, TVolumeAccess access, bool& cont) {
        needDisk(disk, access, cont);
    };
    // The form reports by the result; the archiver's own texts are not shown.
    archiver_.OnError = [](TBackupFile&, int, const std::string&) {};
    archiver_.OnPump = [this] { ui_.pump(); };

    if (!db_.acquireLock(1)) throw dbException(dbLockRevoked, "the database lock could not be taken", 0);
    try {
        loadOrInsert();
    } catch (...) {
        db_.rollback();
        throw;
    }
}

BackupService::~BackupService() {
    if (databaseClosed_ || !db_.isOpen()) return;
    try {
        db_.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix: backup settings not stored: %s\n", e.what());
        try {
            db_.rollback();
        } catch (...) {
        }
    }
}

QString BackupService::text(const char* key, const QString& defaultText) const {
    return seams_.translate ? seams_.translate(QString::fromLatin1(key), defaultText) : defaultText;
}

std::string BackupService::databaseFile() const { return local(dataFolder_ + "/" + databaseName_ + ".orv"); }

void BackupService::loadOrInsert() {
    dbCursor<BackupRecord> record(dbCursorWritable);
    const bool inserted = record.selectAll() == 0;
    if (inserted) {
        BackupRecord fresh;
        fresh.lastBackupDate = todayDate();
        fresh.everytime = fresh.everyday = fresh.everyhour = false;
        fresh.hour = 1;
        fresh.totalBackup = dataFolder_.endsWith(QStringLiteral("db")) ? 3 : 7;
        fresh.lastBackup = 0;
        static char empty[] = "";
        fresh.path = fresh.path2 = empty;
        fresh.backupPath = fresh.backupPath2 = fresh.isEveryTime = false;
        insertRecord(fresh);
        record.selectAll();
    }
    BackupSettings& s = loaded_;
    s.everytime = record->everytime;
    s.everyday = record->everyday;
    s.everyhour = record->everyhour;
    s.hour = QString::number(record->hour);
    // A stored count below the control's minimum of 7 is shown as it is: the bound drops to it (at least 1),
    // so that closing the form untouched keeps it.
    s.totalBackupMinimum = std::max(1, std::min(7, int(record->totalBackup)));
    s.totalBackup = std::max(s.totalBackupMinimum, int(record->totalBackup));
    s.path = recordText(record->path);
    s.path2 = recordText(record->path2);
    // New settings keep the time picker's initial daily time; the record's 00:00 is only its date's start.
    s.backupTime = inserted ? QStringLiteral("23:58") : QString::fromStdString(record->lastBackupDate.timeText());
    s.backupPath = record->backupPath;
    s.backupPath2 = record->backupPath2;
}

// ---- rotation and destinations ----

int BackupService::ringSize(int totalBackup) { return std::max(1, totalBackup); }

int BackupService::ringSlot(int lastBackup, int totalBackup) {
    const int total = ringSize(totalBackup);
    return ((lastBackup % total) + total) % total;
}

int64_t BackupService::volumeLimit(int64_t freeBytes) {
    if (freeBytes < 0 || freeBytes > kUnlimitedVolume) return kUnlimitedVolume;
    return freeBytes - 1024;
}

int64_t BackupService::systemFreeSpace(const std::string& folder) {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return bytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
}

// The folders an automatic archive goes to: each location switched on, not blank and existing; else the data
// folder.
std::vector<std::string> BackupService::destinations(const std::string& fileName) {
    dbCursor<BackupRecord> record;
    std::vector<std::string> out;
    if (record.selectAll() == 0) return out;
    const QString paths[2] = {recordText(record->path).trimmed(), recordText(record->path2).trimmed()};
    const bool on[2] = {record->backupPath, record->backupPath2};
    for (int i = 0; i < 2; i++) {
        if (on[i] && isFolder(paths[i])) out.push_back(local(paths[i]) + "/" + fileName);
    }
    if (out.empty()) out.push_back(local(dataFolder_) + "/" + fileName);
    return out;
}

// ---- automatic backups ----

void BackupService::runDailyBackup() {
    int slot = 0;
    {
        dbCursor<BackupRecord> record(dbCursorWritable);
        if (record.selectAll() == 0 || !record->everyday) return;
        const orvexTDateTime today = todayDate();
        if (std::floor(record->lastBackupDate.stamp) == today.stamp) return;  // today's backup was made
        const std::string timeOfDay = record->lastBackupDate.timeText();
        slot = ringSlot(record->lastBackup, record->totalBackup);
        orvexTDateTime next = today;
        next.setTime(timeOfDay);
        record->lastBackupDate = next;
        record->lastBackup = int8_t((slot + 1) % ringSize(record->totalBackup));
        record->isEveryTime = false;
        record.update();
    }
    ui_.showAutoBackupPanel();
    for (const std::string& name : destinations(local(databaseName_) + std::to_string(slot) + ".obf"))
        backupToFile(name);
}

void BackupService::runExitBackup() {
    int slot = 0;
    {
        dbCursor<BackupRecord> record(dbCursorWritable);
        if (record.selectAll() == 0 || !record->everytime) return;
        ui_.showAutoBackupPanel();
        slot = ringSlot(record->lastBackup, record->totalBackup);
        record->lastBackup = int8_t((slot + 1) % ringSize(record->totalBackup));
        record->isEveryTime = true;
        record.update();
    }
    for (const std::string& name : destinations(local(databaseName_) + std::to_string(slot) + "T.obf"))
        backupToFile(name);
}

bool BackupService::backupToFile(const std::string& name) {
    ui_.setBusy(true, false);
    ui_.showProgress(0);
    std::string reason;
    const bool ok = writeArchive(name, false, reason);
    if (!ok) {
        std::fprintf(stderr, "vorlix: automatic backup %s failed: %s\n", name.c_str(),
                     reason.empty() ? "stopped" : reason.c_str());
        std::fflush(stderr);
    }
    ui_.hideProgress();
    ui_.setBusy(false, false);
    return ok;
}

// The replaced archive stays whole in its folder until the new one is complete, and each volume is under its
// own name before the next disk is asked for (BackupVolumeSet).
bool BackupService::writeArchive(const std::string& name, bool limitByFreeSpace, std::string& reason) {
    BackupVolumeSet volumes(name, trailOf(dataFolder_, databaseName_), seams_.fileStep);
    reason = volumes.error();
    if (!reason.empty()) return false;
    if (limitByFreeSpace) {
        if (!setLimitFor(name, reason)) return false;
    } else {
        archiver_.MaxSize = kUnlimitedVolume;
    }
    struct Hooks {
        BackupService& service;
        ~Hooks() {
            service.archiver_.VolumeFileName = nullptr;
            service.archiver_.OnVolumeWritten = nullptr;
            service.volumes_ = nullptr;
        }
    } hooks{*this};
    archiver_.VolumeFileName = [&volumes](int k) { return volumes.fileFor(k); };
    archiver_.OnVolumeWritten = [&volumes](int k, bool last) { return volumes.place(k, last); };
    volumes_ = &volumes;
    volumeBase_ = name;
    volumeRefusal_.clear();
    db_.touch();
    bool ok = false;
    try {
        ok = archiver_.Backup({databaseFile()}, name);
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
    if (ok) return true;
    // The most telling reason: why a volume was refused or could not be made, else the archiver's own (which
    // names the volume); none when the user declined a volume or stopped.
    if (!volumeRefusal_.empty())
        reason = volumeRefusal_;
    else if (!volumes.error().empty())
        reason = volumes.error();
    else if (archiver_.ErrorCode() != 0)
        reason = archiver_.ErrorDetail().empty() ? TBackupFile::ErrorText(archiver_.ErrorCode()) : archiver_.ErrorDetail();
    return false;
}

// ---- manual backup ----

bool BackupService::setLimitFor(const std::string& archiveName, std::string& reason) {
    const FreeSpace& free = seams_.freeSpace ? seams_.freeSpace : FreeSpace(&BackupService::systemFreeSpace);
    const int64_t bytes = free(folderOf(archiveName));
    const int64_t limit = volumeLimit(bytes);
    // A limit below what one block needs would be no limit at all to the archiver (or no room): fail now.
    if (limit < TBackupFile::kMinVolumeSize) {
        reason = archiveName + ": the disk is full (" + std::to_string(std::max<int64_t>(bytes, 0)) +
                 " bytes free; a volume needs " + std::to_string(TBackupFile::kMinVolumeSize + 1024) + ")";
        return false;
    }
    archiver_.MaxSize = int32_t(limit);
    return true;
}

void BackupService::needDisk(uint16_t disk, TVolumeAccess access, bool& cont) {
    const QString message = text("DISK", QStringLiteral("請輸入磁碟片#")) + QString::number(disk);
    if (!ui_.askNextVolume(message, text("SURE", QStringLiteral("確定")), text("CANCEL", QStringLiteral("取消")))) {
        if (access == vaRead) declinedVolume_ = disk;
        cont = false;
        return;
    }
    if (access == vaRead) return;  // the archiver opens the volume once it exists
    // The volume is written under a temporary name of its own and takes this name once it is complete: never
    // the books' name.
    const std::string volume = TBackupFile::VolumeName(volumeBase_, disk);
    if (sameFile(volume, databaseFile())) {
        volumeRefusal_ = volume + ": it is the books themselves";
        cont = false;
        return;
    }
    // An old volume in the way that no whole set needs gives its room to the new one.
    if (volumes_ && !volumes_->prepare(disk)) {
        volumeRefusal_ = volumes_->error();
        cont = false;
        return;
    }
    if (!setLimitFor(volume, volumeRefusal_)) cont = false;
}

void BackupService::backupClick(const BackupSettings& current) {
    const QString folder = (current.backupPath ? current.path : current.path2).trimmed();
    const std::optional<QString> chosen = ui_.chooseSaveFile(folder, databaseName_);
    if (!chosen || chosen->isEmpty()) return;
    const std::string name = local(*chosen);
    const QString fail = text("FAIL", QStringLiteral("備份失敗."));
    // Writing onto the books themselves would delete them first (an open file can be deleted here).
    if (sameFile(name, databaseFile())) {
        ui_.showInfo(fail);
        return;
    }
    std::error_code ec;
    if (fs::exists(name, ec)) {
        if (!ui_.askYesNo(*chosen + text("EXIT", QStringLiteral("已存在, 取代它嗎?")))) return;
    }
    ui_.setBusy(true, true);
    ui_.showProgress(0);
    std::string reason;
    const bool ok = writeArchive(name, true, reason);
    if (!ok && !reason.empty()) std::fprintf(stderr, "vorlix: backup %s failed: %s\n", name.c_str(), reason.c_str());
    ui_.setBusy(false, false);
    // A failure with a known cause (a full disk, a file, a character) is shown with the message.
    ui_.showInfo(ok ? text("OK", QStringLiteral("備份完成.")) : reason.empty() ? fail : fail + "\n" + fromLocal(reason));
    ui_.showProgress(0);
}

// ---- restore ----

void BackupService::restoreClick(const BackupSettings& current) {
    QString folder = (current.backupPath ? current.path : current.path2).trimmed();
    if (folder.isEmpty()) folder = dataFolder_;
    const std::optional<QString> chosen = ui_.chooseOpenFile(folder, databaseName_);
    if (!chosen || chosen->isEmpty()) return;
    const std::string archive = local(*chosen);
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        ui_.showInfo(text("NOT_EXIST", QStringLiteral("檔案不存在.")));
        return;
    }
    if (!ui_.confirmWarning(text("REPLACE", QStringLiteral("修復會取代現有的資料庫, 確定嗎?")))) return;

    ui_.setBusy(true, true);
    archiver_.MaxSize = 0;
    ui_.showProgress(0);
    std::string reason;
    bool ok = false;
    if (sameFile(archive, databaseFile())) {
        reason = archive + ": it is the books themselves, not an archive";
    }
    // From here on the program does not touch the books again.
    try {
        db_.rollback();
    } catch (...) {
    }
    db_.closeIfOpened();
    databaseClosed_ = true;
    if (reason.empty()) ok = restoreInto(archive, reason);
    ui_.setBusy(false, false);
    if (ok) {
        ui_.showInfo(text("OK_REPAIR", QStringLiteral("修復完成. 請重新執行程式.")));
    } else {
        ui_.showInfo(text("FAIL_REPAIR", QStringLiteral("修復失敗. 請重新執行程式.")) + "\n" + fromLocal(reason));
    }
    ui_.endProcess(0);
}

// Restores into a private folder inside the data folder (one file system, so the final renames are atomic),
// proves every database file there, and moves the files into the data folder. On any failure the private
// folder goes and the data folder stays as it was.
bool BackupService::restoreInto(const std::string& archive, std::string& reason) {
    std::string work = local(dataFolder_) + "/.restore-XXXXXX";
    if (::mkdtemp(work.data()) == nullptr) {
        reason = "cannot make a folder in " + local(dataFolder_) + ": " + std::strerror(errno);
        return false;
    }
    // Locked while the restore runs: the next start of the program removes the folder only when no live run
    // holds it.
    struct Cleanup {
        std::string folder;
        int lock;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
            if (lock >= 0) ::close(lock);
        }
    } cleanup{work, ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (cleanup.lock >= 0) ::flock(cleanup.lock, LOCK_EX | LOCK_NB);

    bool restored = false;
    declinedVolume_ = 0;
    try {
        restored = archiver_.Restore(archive, work);
        if (!restored && archiver_.ErrorCode() != 0) {
            // The archiver's detail names the archive or the volume it was reading.
            reason = TBackupFile::ErrorText(archiver_.ErrorCode()) +
                     (archiver_.ErrorDetail().empty() ? ": " + archive : ": " + archiver_.ErrorDetail());
        } else if (!restored && declinedVolume_ != 0) {
            reason = archive + ": volume " + std::to_string(declinedVolume_) + " (" +
                     TBackupFile::VolumeName(archive, declinedVolume_) +
                     ") was not given; the restore was stopped";
        } else if (!restored) {
            reason = archive + ": the restore was stopped";
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!restored) return false;

    // What the archive held is checked before anything is moved: every fault names the archive.
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(work, ec)) {
        if (!entry.is_regular_file(ec)) {
            reason = archive + ": the archive holds something other than files";
            return false;
        }
        files.push_back(entry.path().filename().string());
    }
    if (ec || files.empty()) {
        reason = archive + ": the archive holds no file";
        return false;
    }

    registerBookTables();
    for (const std::string& file : files) {
        const std::string path = work + "/" + file;
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".orv") != 0) continue;
        if (!looksLikeDatabase(path)) {
            reason = archive + ": the " + file + " it holds is not a database file";
            return false;
        }
        {
            // Opened under a name of its own, so that recovery of the copy never meets the live books.
            orvexDatabase check;
            const std::string name = privateDatabaseName();
            if (!check.open(name.c_str(), path.c_str())) {
                reason = archive + ": the " + file + " it holds cannot be opened as a database" +
                         (check.openFailure().empty() ? std::string() : " (" + check.openFailure() + ")");
                return false;
            }
            check.close();
        }
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        if (!report.ok()) {
            reason = archive + ": the " + file + " it holds is damaged: " + report.describe(3);
            return false;
        }
    }
    for (const std::string& file : files) {
        if (!syncPath(work + "/" + file, false)) {
            reason = "cannot flush " + file;
            return false;
        }
    }
    for (const std::string& file : files) {
        fs::rename(work + "/" + file, local(dataFolder_) + "/" + file, ec);
        if (ec) {
            reason = "cannot move " + file + " into place: " + ec.message();
            return false;
        }
    }
    syncPath(local(dataFolder_), true);
    return true;
}

// ---- what killed runs left ----

void BackupService::removeLeftovers(const QString& dataFolder, const QString& databaseName) {
    const std::string folder = local(dataFolder);
    std::error_code ec;
    std::vector<std::string> restores;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, sizeof kRestoreMark - 1, kRestoreMark) == 0 &&
            isRandomNamePart(name.substr(sizeof kRestoreMark - 1)))
            restores.push_back(entry.path().string());
    }
    for (const std::string& path : restores) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int lock = lockLeftover(path, true);
        if (lock < 0) continue;
        fs::remove_all(path, ec);
        ::close(lock);
    }

    BackupVolumeSet::settle(trailOf(dataFolder, databaseName));
}

// ---- help and settings ----

void BackupService::helpActionExecute() {
    for (const char* page : {"/help/BackupForm.htm", "/help/install.htm", "/server_help/backup.htm"}) {
        const QString path = dataFolder_ + QString::fromLatin1(page);
        std::error_code ec;
        if (fs::is_regular_file(local(path), ec)) ui_.openPage(path);
    }
}

bool BackupService::formClose(const BackupSettings& s) {
    const QString missing = text("FOLDER", QStringLiteral("資料夾不存在."));
    if (s.backupPath && !isFolder(s.path.trimmed())) {
        ui_.showInfo(s.path + missing);
        ui_.focusControl(QStringLiteral("path"));
        return false;
    }
    if (s.backupPath2 && !isFolder(s.path2.trimmed())) {
        ui_.showInfo(s.path2 + missing);
        ui_.focusControl(QStringLiteral("path2"));
        return false;
    }
    if (s.backupPath && s.backupPath2 && s.path == s.path2) {
        ui_.showInfo(text("PATH2", QStringLiteral("兩個備份位置不能相同.")));
        return false;
    }
    if (s.totalBackup >= 128) {
        ui_.showInfo(text("KEEP128", QStringLiteral("保留數目必須小過128.")));
        return false;
    }
    bool number = false;
    const int hour = s.hour.trimmed().toInt(&number);
    if (!number) {
        ui_.showInfo(QStringLiteral("'%1' is not a valid integer value").arg(s.hour));
        return false;
    }
    if (hour >= 128) {
        ui_.showInfo(text("HOUR128", QStringLiteral("每小時必須小過128.")));
        return false;
    }
    if (s.everyhour && !s.everytime) {
        ui_.showInfo(text("EVERY_HOUR", QStringLiteral("如選擇每小時, 必須選擇每次離開")));
        return false;
    }
    if (s.everyhour && hour < 1) {
        ui_.showInfo(text("HOUR_RANGE", QStringLiteral("每小時必須輸入1-127.")));
        return false;
    }

    dbCursor<BackupRecord> record(dbCursorWritable);
    if (record.selectAll() == 0) return true;
    orvexTDateTime when = record->lastBackupDate;
    if (!when.setTime(s.backupTime.toStdString())) {
        ui_.showInfo(QStringLiteral("'%1' is not a valid time").arg(s.backupTime));
        return false;
    }
    std::string path = local(s.path.trimmed());
    std::string path2 = local(s.path2.trimmed());
    record->everytime = s.everytime;
    record->everyday = s.everyday;
    record->everyhour = s.everyhour;
    record->totalBackup = int8_t(std::clamp(s.totalBackup, -128, 127));
    record->hour = int8_t(std::clamp(hour, -128, 127));
    record->path = path.data();
    record->path2 = path2.data();
    record->backupPath = s.backupPath;
    record->backupPath2 = s.backupPath2;
    record->lastBackupDate = when;
    record.update();
    return true;
}
