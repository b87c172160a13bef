// Remote support: fetching, checking and starting the vendor's remote-support tool, without any window.
//
// The tool is the file `remoteSupportFile` ("tv.exe") in the data folder. It is started only when its
// SHA-256 digest equals `remoteSupportDigest`; the digest must follow the vendor's releases, since a new
// release fails the check until the setting is updated. A missing or wrong tool is fetched by FTP from
// `remoteSupportHost` / `remoteSupportFolder`: the download goes into "<file>.part" beside it, is checked
// on the worker thread, made mode 0700 and renamed over the file only once it passed, so the file under its
// final name is always either the old one, untouched, or a checked new one. A cancelled or failed transfer
// leaves no ".part".
//
// Settings live in the per-user settings file (SettingsFile); the FTP password is sealed by the secret store.
// RemoteSupportService is what TTeamviewerForm and the main window's menu item call; it lives on the GUI
// thread and owns at most one transfer at a time.
#pragma once

#include "ftp_download.h"
#include "secret_store.h"
#include "settings_file.h"
#include "shell_open.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// The remote-support settings as read from the settings file, defaults applied.
struct RemoteSupportSettings {
    QString host;
    QString user;
    std::optional<QString> password;  // nullopt: unset, or a sealed value that does not open
    QString folder = QStringLiteral("/public_html");
    QString digest;   // as written; see normalizedDigest
    QString page;     // "http://<host>/tv.htm" while unset
    QString tls = QStringLiteral("try");
    QString file = QStringLiteral("tv.exe");
    QString command;  // empty: the shell opener on the file

    // Reads the settings; a legacy clear password is sealed in the file on the way.
    static RemoteSupportSettings load(SettingsFile& settings, const SecretStore& store);
};

// The digest in lower case when `text` (blanks around it ignored) is 64 hexadecimal digits; empty otherwise,
// which counts as unset.
QString normalizedDigest(const QString& text);
// True when the file at `path` exists and its SHA-256 digest equals `digest` (case ignored); false when the
// digest is unset or malformed. The file is read in blocks.
bool verifyRemoteSupportTool(const QString& path, const QString& digest);

// Where the service finds its settings and hands what it starts. `opener` is required.
struct RemoteSupportEnvironment {
    QString dataFolder;
    ShellOpener* opener = nullptr;
    QString settingsPath = SettingsFile::defaultPath();
    QString keyPath = SecretStore::defaultKeyPath();
    QString caFile;  // certificates to trust for FTPS in place of the system's; empty: the system's
};

class RemoteSupportService : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Started,         // the checked tool is in place and was started
        StartFailed,     // the checked tool is in place, but the desktop could not start it
        NotConfigured,   // a setting is missing or malformed; nothing was contacted
        ConnectFailed,
        TransferFailed,
        CheckFailed,
        Cancelled,
    };

    explicit RemoteSupportService(RemoteSupportEnvironment environment, QObject* parent = nullptr);
    // Cancels a running transfer and waits for its worker.
    ~RemoteSupportService() override;

    const RemoteSupportSettings& settings() const { return settings_; }
    // <data folder>/<remoteSupportFile>.
    QString toolPath() const;
    // verifyRemoteSupportTool with the configured digest.
    bool verifyRemoteSupportTool(const QString& path) const;
    // Starts the file as configured (shell opener, or `remoteSupportCommand` with the path as its one
    // argument). False when it could not be started.
    bool startTool(const QString& path);
    // The menu item: when the tool is in place and passes the check, starts it and returns true; false when
    // the download form must open instead. `started`, when given, says whether the start succeeded.
    bool startExistingTool(bool* started = nullptr);

    // The link label: opens `remoteSupportPage` when it is an http or https address with a host; any other
    // address (another scheme, a bare path, nothing) opens nothing and gives false.
    bool openPage();

    // The first setting a download needs that is missing or malformed; empty when all are usable.
    QString missingSetting() const;
    // The sentence that asks for the setting `key` (as missingSetting names it) and says where it goes.
    QString notConfiguredDetail(const QString& key) const;

    // Why the settings file (or the key file of its password) was not used, naming the file; empty when it
    // was, or is not there. The service then runs on the defaults: no host, no command of the file's.
    const QString& settingsProblem() const { return settingsProblem_; }
    // The message shown for settingsProblem(); empty when there is none.
    QString settingsProblemMessage() const;

    // Starts the download. False when it cannot start (a missing setting: outcome NotConfigured, reported
    // through finished() before returning; or a transfer already running).
    bool startDownload();
    bool isDownloading() const { return download_ != nullptr; }
    // Asks a running transfer to end; finished(Cancelled) follows once its worker has ended.
    void cancel();
    // Ends a running transfer and waits for its worker; finished(Cancelled) is emitted before returning.
    void cancelAndWait();

    // The text shown to the user for an outcome (empty: nothing to show).
    static QString messageFor(Outcome outcome, const QString& detail);

signals:
    // Bytes received so far and the size the server announced (-1 while unknown).
    void progress(qint64 received, qint64 total);
    void finished(RemoteSupportService::Outcome outcome, const QString& message);

private:
    void onFinished(const FtpResult& result);
    void report(Outcome outcome, const QString& detail);

    RemoteSupportEnvironment env_;
    RemoteSupportSettings settings_;
    QString settingsProblem_;
    FtpDownload* download_ = nullptr;
};
