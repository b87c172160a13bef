// The backup service: what the backup form does, without widgets.
//
// It owns the settings record of the automatic backups (BackupRecord), the archiver and the rules around them:
// the manual backup to a chosen file (continued in volumes when the target fills), the restore of the books
// from an archive, the daily and on-exit automatic backups into a ring of archives, and the checks and store
// of the settings when the form closes. The form (TBackupForm) shows what it returns; tests drive it directly
// through a scripted BackupUi.
//
// Locking: the constructor takes the database's exclusive lock before it reads the settings and inserts the
// default record when there is none; the destructor commits, which makes the settings and the rotation state
// durable and releases the lock. While the service lives no other process can be inside a commit, so an archive
// copies the file as of the last commit (plus this process's own uncommitted rotation update, which the
// archive's first open discards by recovery).
//
// A restore never writes the books in place: the archive goes into a private folder inside the data folder,
// every restored database file is opened there under a private name (recovery runs in the copy) and must pass
// the integrity check, and only then are the files renamed into the data folder. Afterwards the process ends
// (BackupUi::endProcess) without touching the database again.
//
// GUI thread only; one service per form.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backup_file.h"
#include "orvex.h"

class BackupVolumeSet;

// What the form shows to the user and asks of them; tests script it.
class BackupUi {
public:
    virtual ~BackupUi() = default;
    // The archive to write (save dialog "請輸入備份檔案", filter "備份檔案 (*.obf)", default suffix ".obf") or to
    // restore (open dialog, same filter). initialFolder may be empty. None when cancelled.
    virtual std::optional<QString> chooseSaveFile(const QString& initialFolder, const QString& fileName) = 0;
    virtual std::optional<QString> chooseOpenFile(const QString& initialFolder, const QString& fileName) = 0;
    // The shared dialogs.
    virtual void showInfo(const QString& message) = 0;
    virtual bool askYesNo(const QString& message) = 0;
    virtual bool confirmWarning(const QString& message) = 0;
    // The next-volume question with its two button captions; true for Yes.
    virtual bool askNextVolume(const QString& message, const QString& yesCaption, const QString& noCaption) = 0;
    // The progress bar: shown with a position, or hidden.
    virtual void showProgress(int percent) = 0;
    virtual void hideProgress() = 0;
    // Lets pending window messages through (never user input) while the archiver runs.
    virtual void pump() = 0;
    // While busy the commands are disabled and the form cannot close; waitCursor shows the hourglass.
    virtual void setBusy(bool busy, bool waitCursor) = 0;
    // Shows the "資料庫備份中，請稍後...." panel and the form, not modally (automatic backups).
    virtual void showAutoBackupPanel() = 0;
    // Moves the focus to a settings control ("path", "path2").
    virtual void focusControl(const QString& name) = 0;
    // Opens a help page with the desktop's default application.
    virtual void openPage(const QString& path) = 0;
    // Ends the process with the code, at once. The program never returns from it; tests record it.
    virtual void endProcess(int code) = 0;
};

// The settings as the controls of the group "自動備份" show them.
struct BackupSettings {
    bool everytime = false;
    bool everyday = false;
    bool everyhour = false;
    QString hour = QStringLiteral("1");  // the read-only edit driven by its up-down (1..24)
    int totalBackup = 7;                 // the copies-kept up-down position
    int totalBackupMinimum = 7;          // its lower bound: 7, or a smaller stored value (at least 1)
    QString path;
    QString path2;
    bool backupPath = false;
    bool backupPath2 = false;
    QString backupTime = QStringLiteral("23:58");  // "HH:mm"
};

class BackupService {
public:
    // Bytes free on the file system of a folder; a negative value when it cannot be told.
    using FreeSpace = std::function<int64_t(const std::string& folder)>;
    // The text of a message key (the form's translateText); the default text when unset.
    using Translate = std::function<QString(const QString& key, const QString& defaultText)>;

    struct Seams {
        BackupUi* ui = nullptr;  // required
        Translate translate;
        FreeSpace freeSpace;  // statvfs when unset
        // Called before each step by which a backup puts its volumes in place or removes old ones, with what
        // the step does (BackupVolumeSet); tests end the process there.
        std::function<void(const std::string& step)> fileStep;
    };

    static constexpr int32_t kUnlimitedVolume = 2147483647;

    // The books: `db` is open on "<dataFolder>/<databaseName>.orv". Takes the exclusive lock, loads the
    // settings record or inserts the default one. Engine errors pass through as dbException (nothing held).
    BackupService(orvex::orvexDatabase& db, QString dataFolder, QString databaseName, Seams seams);
    // Commits (settings, rotation state) unless the database was closed by a restore.
    ~BackupService();
    BackupService(const BackupService&) = delete;
    BackupService& operator=(const BackupService&) = delete;

    // The settings as loaded into the controls.
    const BackupSettings& loadedSettings() const { return loaded_; }
    // "<dataFolder>/<databaseName>.orv", the one file every archive holds.
    std::string databaseFile() const;

    // Manual backup (" 手動備份"); `current` is what the controls show now.
    void backupClick(const BackupSettings& current);
    // Restore ("執行修復"); ends with BackupUi::endProcess(0) once the user confirmed.
    void restoreClick(const BackupSettings& current);
    // F1: each of the three help pages that exists.
    void helpActionExecute();
    // The checks on close, in order; the first that fails is shown and the result is false (the form stays
    // open, the record unchanged). Otherwise the settings are stored (committed by the destructor).
    bool formClose(const BackupSettings& current);

    // Automatic backups; neither reports anything on screen. A failed archive is a line on standard error.
    void runDailyBackup();
    void runExitBackup();
    // Writes one archive of the database file to `name` (each volume through a temporary file of its own that
    // takes the volume's name once written; see BackupVolumeSet). True when the archive was written to its end.
    bool backupToFile(const std::string& name);

    // The rotation ring: a total below 1 counts as 1; the slot is `last` brought into 0..total-1.
    static int ringSize(int totalBackup);
    static int ringSlot(int lastBackup, int totalBackup);
    // The volume limit for a target with `freeBytes` free (negative: unknown): 2147483647 above that many
    // bytes (or unknown), else the free space less 1024.
    static int64_t volumeLimit(int64_t freeBytes);
    // The free space of the folder's file system by statvfs; -1 when it cannot be read.
    static int64_t systemFreeSpace(const std::string& folder);
    // Removes what killed backups and restores of the books `databaseName` in `dataFolder` left: the
    // restore's private folders (".restore-XXXXXX") in the data folder, and settles the backup whose steps the
    // trail file "<databaseName>.backup-trail" records (BackupVolumeSet::settle: the whole old archive or the
    // whole new one under the archive's name, no temporary file). What a run still alive holds locked stays.
    // Never throws; the start-up calls it.
    static void removeLeftovers(const QString& dataFolder, const QString& databaseName);

    // The archiver with the form's settings, for tests that look at it.
    TBackupFile& archiver() { return archiver_; }

private:
    QString text(const char* key, const QString& defaultText) const;
    void loadOrInsert();
    std::vector<std::string> destinations(const std::string& fileName);
    // Sets the archiver's volume limit from the free space of the volume's disk; false with the reason (the
    // disk is full) when not even one block fits.
    bool setLimitFor(const std::string& archiveName, std::string& reason);
    // One archive of the books to `name`, its first volume limited by the free space or not; false with the
    // reason ("" when the user declined a volume or stopped).
    bool writeArchive(const std::string& name, bool limitByFreeSpace, std::string& reason);
    void needDisk(uint16_t disk, TVolumeAccess access, bool& cont);
    bool restoreInto(const std::string& archive, std::string& reason);

    orvex::orvexDatabase& db_;
    QString dataFolder_;
    QString databaseName_;
    Seams seams_;
    BackupUi& ui_;
    BackupSettings loaded_;
    TBackupFile archiver_;
    std::string volumeBase_;
    BackupVolumeSet* volumes_ = nullptr;  // the volumes of the backup under way
    std::string volumeRefusal_;  // why the next volume of the backup under way cannot be written
    int declinedVolume_ = 0;  // the volume a restore asked for and was not given, or 0
    bool databaseClosed_ = false;
};
