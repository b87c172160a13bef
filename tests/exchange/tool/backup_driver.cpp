// Runs one manual backup or one restore of the books headless, for the kill runs: the backup service as the
// backup form drives it, with every question answered yes, the next volume declined, and each archiver block
// followed by a pause so that a kill from outside lands in the middle of the run.
//
//   backup_driver DATA-FOLDER NAME backup|restore ARCHIVE [PAUSE-MS]
//
// The books are "<DATA-FOLDER>/<NAME>.orv", opened under the database name NAME, as the program opens them.
// Prints "running" once the archiver has written or read its first block, "step N: <what>" before each step
// by which a backup puts its volumes in place, and the messages shown, one a line.
// Exit status: the restore's own (0), or 0 after a backup that reported success, 1 otherwise.
//
// The environment changes the answers:
//   BACKUP_DRIVER_VOLUMES=yes  every next volume is agreed to (in the same folder)
//   BACKUP_DRIVER_FREE=N       the disk of every volume has N bytes free (the volume limit follows from it)
//   BACKUP_DRIVER_KILL_AT=N    the process kills itself (SIGKILL) at step N
#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "backup_service.h"
#include "records.h"

namespace {

class AnsweringUi : public BackupUi {
  public:
    QString archive;
    int pauseMs = 0;
    bool announced = false;
    bool succeeded = false;

    std::optional<QString> chooseSaveFile(const QString&, const QString&) override { return archive; }
    std::optional<QString> chooseOpenFile(const QString&, const QString&) override { return archive; }
    void showInfo(const QString& message) override {
        succeeded = message == QStringLiteral("備份完成.");
        std::printf("%s\n", message.toUtf8().constData());
        std::fflush(stdout);
    }
    bool askYesNo(const QString&) override { return true; }
    bool confirmWarning(const QString&) override { return true; }
    bool volumes = false;
    bool askNextVolume(const QString&, const QString&, const QString&) override { return volumes; }
    void showProgress(int) override {}
    void hideProgress() override {}
    void pump() override {
        if (!announced) {
            announced = true;
            std::printf("running\n");
            std::fflush(stdout);
        }
        if (pauseMs > 0) ::usleep(useconds_t(pauseMs) * 1000);
    }
    void setBusy(bool, bool) override {}
    void showAutoBackupPanel() override {}
    void focusControl(const QString&) override {}
    void openPage(const QString&) override {}
    void endProcess(int code) override {
        std::fflush(stdout);
        std::_Exit(code);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: backup_driver DATA-FOLDER NAME backup|restore ARCHIVE [PAUSE-MS]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    registerBookTables();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const std::string mode = argv[3];
    AnsweringUi ui;
    ui.archive = QString::fromLocal8Bit(argv[4]);
    ui.pauseMs = argc == 6 ? std::atoi(argv[5]) : 0;
    orvex::orvexDatabase db;
    const std::string file = (folder + "/" + name + ".orv").toStdString();
    if (!db.open(name.toStdString().c_str(), file.c_str())) return 1;
    const char* volumes = std::getenv("BACKUP_DRIVER_VOLUMES");
    ui.volumes = volumes != nullptr && std::strcmp(volumes, "yes") == 0;
    BackupService::Seams seams;
    seams.ui = &ui;
    if (const char* free = std::getenv("BACKUP_DRIVER_FREE")) {
        const int64_t bytes = std::atoll(free);
        seams.freeSpace = [bytes](const std::string&) { return bytes; };
    }
    const char* killAt = std::getenv("BACKUP_DRIVER_KILL_AT");
    const int killStep = killAt != nullptr ? std::atoi(killAt) : 0;
    int steps = 0;
    seams.fileStep = [&](const std::string& what) {
        std::printf("step %d: %s\n", ++steps, what.c_str());
        std::fflush(stdout);
        if (steps == killStep) ::raise(SIGKILL);
    };
    {
        BackupService service(db, folder, name, seams);
        if (mode == "restore") {
            service.restoreClick({});
            return 1;  // not reached: the restore ends the process
        }
        service.backupClick({});
    }
    db.commit();
    db.close();
    return ui.succeeded ? 0 : 1;
}
