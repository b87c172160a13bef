// Remote support: settings, the check of the tool, and the download's steps around FtpDownload.
#include "remote_support.h"

#include "file_read.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMessageNotConfigured = QStringLiteral("遙控支援尚未設定: %1");
const QString kMessageConnectFailed = QStringLiteral("無法連線");
const QString kMessageTransferFailed = QStringLiteral("下載失敗: %1");
const QString kMessageCheckFailed = QStringLiteral("下載的檔案未通過檢查, 已刪除.");
const QString kMessageStartFailed = QStringLiteral("無法執行遙控支援軟件: %1");
const QString kMessageSettingsIgnored = QStringLiteral("設定檔不予採用, 遙控支援改用預設值: %1");

// What each setting the download needs is, for the sentence that asks for it.
QString settingName(const QString& key) {
    if (key == u"remoteSupportHost") return QStringLiteral("FTP 伺服器");
    if (key == u"remoteSupportUser") return QStringLiteral("FTP 帳號");
    if (key == u"remoteSupportTls") return QStringLiteral("加密方式 (try, require 或 no)");
    if (key == u"remoteSupportFile") return QStringLiteral("軟件的檔案名稱");
    if (key == u"remoteSupportFolder") return QStringLiteral("伺服器上的資料夾");
    // A key without a label stands for itself. The password does not come through here, since
    // notConfiguredDetail answers it first.
    return key;
}

// The name is joined to the data folder with a slash, so one that could lead elsewhere is refused:
// "tv.exe" passes, "../tv.exe" fails on its slash. Control characters are refused as well.
bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')) return false;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    return true;
}

}  // namespace

RemoteSupportSettings RemoteSupportSettings::load(SettingsFile& file, const SecretStore& store) {
    RemoteSupportSettings s;
    s.host = file.value(QStringLiteral("remoteSupportHost"), {}).trimmed();
    // Kept as written, unlike the host: blanks count, so missingSetting takes a user of blanks
    // only as set.
    s.user = file.value(QStringLiteral("remoteSupportUser"), {});
    s.password = readSecretSetting(file, store, QStringLiteral("remoteSupportPassword"));
    s.folder = file.value(QStringLiteral("remoteSupportFolder"), s.folder).trimmed();
    s.digest = file.value(QStringLiteral("remoteSupportDigest"), {});
    s.tls = file.value(QStringLiteral("remoteSupportTls"), s.tls).trimmed();
    s.file = file.value(QStringLiteral("remoteSupportFile"), s.file).trimmed();
    // A key that is present but blank trims to nothing, and toolPath() would then name the data
    // folder itself.
    if (s.file.isEmpty()) s.file = QStringLiteral("tv.exe");
    s.command = file.value(QStringLiteral("remoteSupportCommand"), {}).trimmed();
    // Must come after the host is read, as the default page is built from it. A blank page counts
    // as unset; with no host either, the page stays empty and openPage() refuses it.
    std::optional<QString> page = file.value(QStringLiteral("remoteSupportPage"));
    if (page && !page->trimmed().isEmpty()) {
        s.page = page->trimmed();
    } else if (!s.host.isEmpty()) {
        s.page = QStringLiteral("http://%1/tv.htm").arg(s.host);
    }
    return s;
}

QString normalizedDigest(const QString& text) {
    QString t = text.trimmed();
    // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
    if (t.size() != 64) return {};
    for (QChar c : t) {
        char16_t u = c.unicode();
        bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex) return {};
    }
    // Lower case is needed because the check compares this text exactly with the output of
    // toHex(), which writes a to f in lower case.
    return t.toLower();
}

bool verifyRemoteSupportTool(const QString& path, const QString& digest) {
    QString expected = normalizedDigest(digest);
    if (expected.isEmpty()) return false;
    fileread::ReadFile file;
    if (file.open(path, fileread::kToolLimit) != fileread::Status::Ok) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    int64_t total = 0;
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        // A read interrupted by a signal is tried again. Any other error fails the check, so the
        // digest of a partly read file is never compared.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        total += n;
        // Counted while reading because the file can still grow after it was opened. A total of
        // exactly the limit is accepted.
        if (total > fileread::kToolLimit) return false;
        hash.addData(QByteArrayView(buffer, n));
    }
    return QString::fromLatin1(hash.result().toHex()) == expected;
}

// The settings are read once, here; an edit of the file shows only in a service constructed later.
// A problem is kept as text instead of thrown, so construction goes on to load whatever is usable.
RemoteSupportService::RemoteSupportService(RemoteSupportEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    SettingsFile file(env_.settingsPath);
    QString problem;
    if (!file.load(&problem)) {
        // The key file is looked at only when the stored password is sealed, so an unset or clear
        // password brings no complaint about a key that is not needed.
        settingsProblem_ = problem;
    } else if (std::optional<QString> stored = file.value(QStringLiteral("remoteSupportPassword"));
               stored && SecretStore::isProtected(*stored) && !SecretStore(env_.keyPath).checkKeyFile(&problem)) {
        settingsProblem_ = problem;
    }
    settings_ = RemoteSupportSettings::load(file, SecretStore(env_.keyPath));
}

QString RemoteSupportService::settingsProblemMessage() const {
    return settingsProblem_.isEmpty() ? QString() : kMessageSettingsIgnored.arg(settingsProblem_);
}

QString RemoteSupportService::notConfiguredDetail(const QString& key) const {
    if (key == u"remoteSupportPassword") {
        return QStringLiteral("請以 \"vorlix --set-remote-support-password\" 設定 FTP 密碼 (remoteSupportPassword).");
    }
    // The three values go in by one call of arg(), which replaces them together: a "%2" inside the
    // settings path stays as it is.
    return QStringLiteral("請在 %1 設定%2 (%3).").arg(env_.settingsPath, settingName(key), key);
}

RemoteSupportService::~RemoteSupportService() {
    if (download_) {
        // Disconnected first because wait() delivers finished(): onFinished would otherwise run in
        // the destructor and could rename and start the tool. As it no longer runs, the ".part"
        // file is removed and the download deleted here.
        download_->disconnect(this);
        download_->cancel();
        download_->wait();
        QFile::remove(toolPath() + QStringLiteral(".part"));
        delete download_;
        download_ = nullptr;
    }
}

QString RemoteSupportService::toolPath() const { return env_.dataFolder + u'/' + settings_.file; }

bool RemoteSupportService::verifyRemoteSupportTool(const QString& path) const {
    // The leading "::" picks the free function; the member of the same name hides it.
    return ::verifyRemoteSupportTool(path, settings_.digest);
}

// Does no digest check of its own. A caller must have one behind it, as startExistingTool has by
// its own call and onFinished by the check handed to FtpDownload.
bool RemoteSupportService::startTool(const QString& path) {
    if (!env_.opener) return false;
    if (settings_.command.isEmpty()) return env_.opener->openFile(path);
    return env_.opener->startProgram(settings_.command, {path});
}

// The result and `started` answer different questions: true with `started` false means that the
// tool passed but did not launch, so downloading it again would not help.
bool RemoteSupportService::startExistingTool(bool* started) {
    if (started) *started = false;
    if (!isPlainFileName(settings_.file)) return false;
    QString path = toolPath();
    if (!QFileInfo::exists(path) || !verifyRemoteSupportTool(path)) return false;
    bool ok = startTool(path);
    if (started) *started = ok;
    return true;
}

bool RemoteSupportService::openPage() {
    QUrl url(settings_.page, QUrl::StrictMode);
    QString scheme = url.scheme().toLower();
    // Being a valid URL is not enough: one with the file scheme parses too but must not reach the
    // opener, and "http:tv.htm" has no host.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) return false;
    return env_.opener && env_.opener->openUrl(url);
}

// The order of the tests is the order in which the user is asked, one setting at a time.
QString RemoteSupportService::missingSetting() const {
    if (settings_.host.isEmpty()) return QStringLiteral("remoteSupportHost");
    if (settings_.user.isEmpty()) return QStringLiteral("remoteSupportUser");
    // A sealed password that does not open is nullopt, so it is asked for again like one never
    // set.
    if (!settings_.password || settings_.password->isEmpty()) return QStringLiteral("remoteSupportPassword");
    if (!ftpTlsFromText(settings_.tls)) return QStringLiteral("remoteSupportTls");
    if (!isPlainFileName(settings_.file)) return QStringLiteral("remoteSupportFile");
    FtpRequest probe;
    probe.host = settings_.host;
    probe.folder = settings_.folder;
    probe.fileName = settings_.file;
    if (ftpFileUrl(probe).isEmpty()) {
        // Name the part that is not acceptable.
        probe.folder.clear();
        // The second try uses an empty folder. If a URL can be built now, the folder was at fault;
        // if not, the host is named, since the file name has already passed isPlainFileName.
        return ftpFileUrl(probe).isEmpty() ? QStringLiteral("remoteSupportHost") : QStringLiteral("remoteSupportFolder");
    }
    return {};
}

QString RemoteSupportService::messageFor(Outcome outcome, const QString& detail) {
    switch (outcome) {
    case Outcome::Started: return {};
    case Outcome::Cancelled: return {};
    case Outcome::StartFailed: return kMessageStartFailed.arg(detail);
    case Outcome::NotConfigured: return kMessageNotConfigured.arg(detail);
    // The detail is dropped here, although onFinished passes the reason along.
    case Outcome::ConnectFailed: return kMessageConnectFailed;
    case Outcome::TransferFailed: return kMessageTransferFailed.arg(detail);
    case Outcome::CheckFailed: return kMessageCheckFailed;
    }
    return {};
}

void RemoteSupportService::report(Outcome outcome, const QString& detail) {
    emit finished(outcome, messageFor(outcome, detail));
}

bool RemoteSupportService::startDownload() {
    // Refused without a signal, unlike a missing setting: the running transfer still owes its own
    // finished().
    if (download_) return false;
    QString missing = missingSetting();
    if (!missing.isEmpty()) {
        report(Outcome::NotConfigured, notConfiguredDetail(missing));
        return false;
    }
    FtpRequest request;
    request.host = settings_.host;
    request.user = settings_.user;
    // Both optionals read in this block hold a value, because missingSetting() came back empty. A
    // setting dropped from its tests would make these dereferences undefined.
    request.password = *settings_.password;
    request.folder = settings_.folder;
    request.fileName = settings_.file;
    request.tls = *ftpTlsFromText(settings_.tls);
    request.caFile = env_.caFile;
    // Copied so that the check, which runs on the worker thread, holds its own digest and does not
    // reach into this object.
    QString digest = settings_.digest;
    download_ = new FtpDownload(std::move(request), toolPath() + QStringLiteral(".part"),
                                [digest](const QString& path) { return ::verifyRemoteSupportTool(path, digest); }, this);
    // Connected before start(), so no signal of the worker can be missed.
    connect(download_, &FtpDownload::progress, this, &RemoteSupportService::progress);
    connect(download_, &FtpDownload::finished, this, &RemoteSupportService::onFinished);
    download_->start();
    return true;
}

void RemoteSupportService::cancel() {
    // download_ stays set until onFinished runs, so a new startDownload() is refused until then.
    if (download_) download_->cancel();
}

void RemoteSupportService::cancelAndWait() {
    if (!download_) return;
    download_->cancel();
    download_->wait();  // delivers finished() now, which clears download_
}

void RemoteSupportService::onFinished(const FtpResult& result) {
    FtpDownload* done = download_;
    // Cleared before any report, so a slot on finished() sees isDownloading() false and can start
    // again at once. The object is emitting the signal being handled, hence deleteLater() and not
    // delete.
    download_ = nullptr;
    if (done) done->deleteLater();
    QString part = toolPath() + QStringLiteral(".part");
    switch (result.kind) {
    case FtpResult::Done: {
        QByteArray from = QFile::encodeName(part), to = QFile::encodeName(toolPath());
        // The mode is set before the rename, so the new file is executable from the moment it
        // bears its final name. Both names lie in one folder, where rename() replaces the old file
        // in a single step. If chmod() fails, rename() is not tried and errno is that of chmod().
        if (chmod(from.constData(), 0700) != 0 || rename(from.constData(), to.constData()) != 0) {
            // Taken before unlink(), which could overwrite errno.
            QString reason = QString::fromLocal8Bit(strerror(errno));
            unlink(from.constData());
            report(Outcome::TransferFailed, reason);
            return;
        }
        QString path = toolPath();
        if (startTool(path)) report(Outcome::Started, {});
        else report(Outcome::StartFailed, path);
        return;
    }
    case FtpResult::CheckFailed: report(Outcome::CheckFailed, {}); return;
    case FtpResult::Cancelled: report(Outcome::Cancelled, {}); return;
    case FtpResult::ConnectFailed: report(Outcome::ConnectFailed, result.reason); return;
    case FtpResult::TransferFailed:
    // A local failure shares the transfer's message; only the reason tells them apart.
    case FtpResult::LocalFailed: report(Outcome::TransferFailed, result.reason); return;
    }
}
