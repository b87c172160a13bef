// TBackupForm: the screen " 系統備份" of backup and restore, thin over BackupService.
//
// The main window shows it modally with F10 (manual backup, restore, the settings of the automatic backups) and
// creates it unseen to run one automatic backup check (runDailyBackup, runExitBackup) before freeing it. The
// form's service holds the database's exclusive lock from construction to destruction, when it commits.
//
// The settings are checked and stored only when the user closes the form (Esc, the close box); a form freed
// without closing stores nothing. While the archiver runs the commands are disabled and the form refuses to
// close; the archiver lets window messages through, but never user input.
//
// Test seams: the file choosers, the end of the process, the free space and the page opener can be replaced;
// the shared dialogs and the next-volume question go through the dialog kit's own seams. GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "backup_service.h"
#include "TSForm.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimeEdit;
class QToolButton;

// An up-down control: two arrow buttons that step a position between its bounds and report each change.
class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);
    int position() const { return position_; }
    void setRange(int minimum, int maximum);
    void setPosition(int position);
    int minimum() const { return min_; }
    int maximum() const { return max_; }

signals:
    void changed(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    int position_ = 0;
    int min_ = 0;
    int max_ = 100;
};

class TBackupForm : public TSForm {
    Q_OBJECT
public:
    struct Seams {
        // In place of the file dialogs: save (true) or open, the initial folder and file name; none on cancel.
        std::function<std::optional<QString>(bool save, const QString& folder, const QString& name)> chooseFile;
        // In place of ending the process after a restore.
        std::function<void(int code)> endProcess;
        BackupService::FreeSpace freeSpace;
        // In place of the desktop's opener of help pages.
        std::function<void(const QString& path)> openPage;
    };

    // The books: `db` open on "<dataFolder>/<databaseName>.orv". Takes the database lock (see BackupService).
    TBackupForm(QWidget* owner, orvex::orvexDatabase& db, const QString& dataFolder, const QString& databaseName,
                Seams seams = {});
    ~TBackupForm() override;

    // What the settings controls show now.
    BackupSettings settings() const;
    BackupService& service() { return *service_; }
    bool busy() const { return busy_; }

    // Handlers.
    void backupClick();
    void restoreClick();
    void helpActionExecute();
    void NoActionExecute();
    void pathButtonClick();
    void path2ButtonClick();
    // The automatic backups, for the main window.
    void runDailyBackup();
    void runExitBackup();

    Button* backup;
    Button* restore;
    Button* helpButton;
    Button* NoButton;
    QGroupBox* sGroupBox1;
    QCheckBox* everytime;
    QCheckBox* everyday;
    QTimeEdit* backupTime;
    QCheckBox* everyhour;
    QLineEdit* hour;
    UpDown* everyhourBackup;
    QLineEdit* remainEdit;
    UpDown* totalBackup;
    QCheckBox* backupPath;
    QLineEdit* path;
    Button* pathButton;
    QCheckBox* backupPath2;
    QLineEdit* path2;
    Button* path2Button;
    QGroupBox* sGroupBox2;
    Panel* autoBackupPanel;
    QProgressBar* ProgressBar1;

protected:
    // Closing runs the checks of the settings first; a failed check or a running archiver keeps the form open.
    void done(int result) override;

private:
    class FormUi;
    void loadControls(const BackupSettings& s);
    void setBusy(bool busy, bool waitCursor);
    void chooseFolder(QLineEdit* target);

    Seams seams_;
    std::unique_ptr<FormUi> ui_;
    std::unique_ptr<BackupService> service_;
    bool busy_ = false;
    bool waitCursor_ = false;
};

// One automatic backup check as the main window runs it: a backup form owned by `owner` is built, never shown
// modally nor closed (so no settings are stored), runs the daily (exit false) or on-exit check, and is freed,
// which commits the rotation state and releases the database lock.
void runAutomaticBackup(QWidget* owner, orvex::orvexDatabase& db, const QString& dataFolder,
                        const QString& databaseName, bool exit, TBackupForm::Seams seams = {});
