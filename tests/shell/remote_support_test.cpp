// Remote support: the check of the tool, the download window against an FTP server of the test's own on
// 127.0.0.1 (each test its own, with a private data folder and settings), cancel, FTPS, the menu item, the
// stored password, the link label and the command-line setter. The tool is "started" through a recording
// shell opener.
#include "remote_support.h"
#include "settings_command.h"
#include "TTeamviewerForm.h"
#include "command_password.h"
#include "globals.h"
#include "form_factory.h"

#include "common/ftp_server.h"
#include "common/temp_dir.h"
#include "dialogs.h"
#include "kit/support/form_testing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

namespace {

using orvex::testing::FtpServer;
using orvex::testing::FtpServerOptions;
using orvex::testing::TempDir;
using Outcome = RemoteSupportService::Outcome;

// The letters "Pw" also occur in the other passwords typed in the terminal test, which searches
// the echoed text for just these two.
const QString kPassword = "ftp-Pw-7731";

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The digest as the sha256sum tool gives it.
QString sha256sum(const QString& path) {
    // Uses the external tool so that the downloaded file is compared by something other than the
    // Qt hash used in the settings. The output is the digest, blanks and the path; the part before
    // the first blank is kept.
    QProcess p;
    p.start("sha256sum", {path});
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// The mask keeps the set-user, set-group and sticky bits as well, so a comparison with 0700 also
// fails when one of these is set.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Hidden entries are included so that a leftover temporary file shows up whatever its name;
// sorting makes the list comparable.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A listening socket that nobody is expected to connect to.
class Listener {
public:
    Listener() {
        // Non-blocking, so that the later accept returns at once when nobody has connected.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        // The bind used port 0, which lets the kernel choose a free port; the number has to be
        // asked for afterwards.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    // The kernel completes connections into the backlog without an accept, so one made earlier is
    // still found here. Each call takes one connection off the queue, and -1 means that none is
    // waiting.
    bool contacted() {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }

private:
    int fd_;
    int port_ = 0;
};

// Standard error and Qt's messages caught for the lifetime of the object.
class OutputCapture {
public:
    OutputCapture() {
        file_ = dir_.file("stderr.txt");
        // Text buffered before the capture must leave for the real standard error first, or it
        // would end up in the file.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
        messages().clear();
        // A message handler is a plain function pointer, so the lambda can't capture the object
        // and writes to a static string instead. That string is shared, which is why the
        // constructor clears it and two captures must not overlap.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { messages() += m + "\n"; });
    }
    ~OutputCapture() { restore(); }
    // Ends the capture before reading, since the flush in restore() is what brings the last
    // buffered text into the file. Output after the first call is no longer caught.
    QString text() {
        restore();
        QFile f(QString::fromStdString(file_));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()) + messages();
    }

private:
    void restore() {
        // -1 marks the capture as already undone, so the destructor does nothing after text() has
        // run.
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
        qInstallMessageHandler(previous_);
    }
    static QString& messages() {
        static QString m;
        return m;
    }
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
    QtMessageHandler previous_ = nullptr;
};

class RemoteSupport : public ::testing::Test {
protected:
    TempDir dir;
    QString data = QString::fromStdString(dir / "data");
    QString config = QString::fromStdString(dir / "config/vorlix");
    QString site = QString::fromStdString(dir / "site");
    // The bytes the server offers. configure() takes the digest from here, so a test that replaces
    // them must do so before calling it.
    QByteArray served;
    RecordingShellOpener opener;
    ScriptedDialogs dialogs;

    void SetUp() override {
        // Modal scripts belong to the class and not to a form, so one left by an earlier test
        // would otherwise act on this test's first modal form.
        VclForm::clearModalScripts();
        QDir().mkpath(data);
        QDir().mkpath(site + "/public_html");
        // 204803 bytes, three more than a multiple of 1024, so the transfer ends in a partial
        // block.
        served.resize(200 * 1024 + 3);
        // Gives a varied binary pattern: i = 0, 1, 2 yield 0, 247 and 238. Zero bytes and values
        // above 127 reveal a transfer that treats the file as text.
        for (qsizetype i = 0; i < served.size(); i++) served[i] = static_cast<char>((i * 7919) >> 5);
        writeFileBytes(site + "/public_html/tv.exe", served);
    }

    FtpServerOptions serverOptions() const {
        FtpServerOptions o;
        o.root = site.toStdString();
        o.password = kPassword.toStdString();
        return o;
    }

    QString toolPath() const { return data + "/tv.exe"; }

    // The sentence that asks for a missing setting: what it is, its key, and the file it goes into.
    QString notConfigured(const QString& what) const {
        return "遙控支援尚未設定: 請在 " + config + "/settings.ini 設定" + what + ".";
    }
    // Names the setter command instead of the settings file, because the password is kept there
    // sealed and can't simply be typed in.
    const QString kNoPassword =
        "遙控支援尚未設定: 請以 \"vorlix --set-remote-support-password\" 設定 FTP 密碼 (remoteSupportPassword).";

    // Writes the settings file (password sealed) for a server at `host`.
    void configure(const QString& host, std::map<QString, QString> extra = {}, const QString& password = kPassword) {
        // The object is saved without a load, so no key of an earlier case survives into the next
        // one.
        SettingsFile s(config + "/settings.ini");  // written afresh
        s.setValue("remoteSupportHost", host);
        s.setValue("remoteSupportUser", "support");
        s.setValue("remoteSupportDigest", sha256Hex(served));
        s.setValue("remoteSupportTls", "no");
        for (const auto& [k, v] : extra) {
            // A null string takes the key out of the file, while an empty but non-null one stays
            // as an empty value. Cases use the first to reach the defaults.
            if (v.isNull()) s.remove(k);
            else s.setValue(k, v);
        }
        ASSERT_TRUE(s.save());
        // The password is added through a second object that has read the saved file, so the
        // settings written above are kept beside it. An ASSERT in this helper leaves only the
        // helper; the calling test goes on.
        SettingsFile again(config + "/settings.ini");
        again.load();
        ASSERT_TRUE(writeSecretSetting(again, SecretStore(config + "/secret.key"), "remoteSupportPassword", password));
    }

    RemoteSupportEnvironment environment(const QString& caFile = {}) {
        RemoteSupportEnvironment env;
        env.dataFolder = data;
        env.opener = &opener;
        // Settings and key file both lie in the test's own folder, so the user's real ones are
        // never read or changed.
        env.settingsPath = config + "/settings.ini";
        env.keyPath = config + "/secret.key";
        env.caFile = caFile;
        return env;
    }

    // Joins kind and message into one string, so that a whole sequence of dialogs can be compared
    // with a list such as "showMessage: ...".
    std::vector<QString> messages() const {
        std::vector<QString> out;
        for (const auto& c : dialogs.calls) out.push_back(c.kind + ": " + c.message);
        return out;
    }

    // Clicks "下載" on a shown form and waits until the transfer is over.
    void download(TTeamviewerForm& form) {
        // The wait runs the event loop, which the form needs to hear from the transfer. If a
        // setting is missing, no transfer is running and the wait ends immediately.
        QTest::mouseClick(form.orvexButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.service().isDownloading(), 60000);
    }
};

TEST_F(RemoteSupport, VerifyComparesTheDigestOfTheFile) {
    QByteArray bytes = "the tool\n";
    writeFileBytes(toolPath(), bytes);
    QString right = sha256Hex(bytes);
    // A folder with the name of a program, for the case where the path exists but isn't a regular
    // file.
    QDir().mkpath(data + "/folder.exe");
    struct Case {
        const char* what;
        QString path;
        QString digest;
        bool accepted;
    } cases[] = {
        {"right digest", toolPath(), right, true},
        {"upper case", toolPath(), right.toUpper(), true},
        {"blanks around", toolPath(), "  " + right + "\t", true},
        {"another digest", toolPath(), sha256Hex("other"), false},
        {"63 digits", toolPath(), right.left(63), false},
        {"65 digits", toolPath(), right + "0", false},
        {"not hexadecimal", toolPath(), right.left(63) + "g", false},
        {"unset", toolPath(), "", false},
        {"no file", data + "/missing.exe", right, false},
        {"a folder", data + "/folder.exe", right, false},
    };
    // Case and surrounding blanks of the configured digest don't matter, but it must be exactly 64
    // hexadecimal digits. The cases with 63 or 65 digits differ from the right one by a single
    // digit, so a comparison of prefixes would be noticed.
    for (const auto& c : cases) {
        EXPECT_EQ(verifyRemoteSupportTool(c.path, c.digest), c.accepted) << c.what;
    }
}

TEST_F(RemoteSupport, FormLayout) {
    configure("ftp.example.com");
    TTeamviewerForm form(nullptr, environment());
    form.show();
    EXPECT_EQ(form.caption(), " 下載遙控支援軟件");
    EXPECT_EQ(form.size(), QSize(720, 340));
    // Equal minimum and maximum sizes mean that the user can't resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.saleNote->isReadOnly());
    EXPECT_EQ(form.saleNote->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(form.saleNote->toPlainText().startsWith("　１. 按 [下載] 按鈕下載搖控支援軟件“Teamviewer”"));
    // Two line breaks, hence three lines of instructions.
    EXPECT_EQ(form.saleNote->toPlainText().count('\n'), 2);
    EXPECT_TRUE(form.Label2->alignment() & Qt::AlignRight);
    EXPECT_EQ(form.orvexButton->text(), "下載");
    EXPECT_EQ(form.uCancel->text(), "關閉");
    EXPECT_EQ(form.cancelButton->text(), " 取消");
    EXPECT_EQ(form.Label1->text(), "下載中請稍候...");
    EXPECT_FALSE(form.connectPanel->isVisible());
    EXPECT_FALSE(form.downloading);
    EXPECT_FALSE(form.cancelled);
    // Every control lies inside the window, and the texts fit their controls.
    for (QWidget* w : {static_cast<QWidget*>(form.saleNote), static_cast<QWidget*>(form.Image1),
                       static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.orvexButton),
                       static_cast<QWidget*>(form.uCancel)}) {
        EXPECT_TRUE(form.rect().contains(w->geometry())) << w->objectName().toStdString();
    }
    // The size hint is the room the text needs, so a longer text or a wider font that would be cut
    // off fails here.
    EXPECT_LE(form.Label2->sizeHint().width(), form.Label2->width());
    EXPECT_LE(form.orvexButton->sizeHint().width(), form.orvexButton->width() + 8);
    QStringList names;
    for (QObject* c : form.components()) names << c->objectName();
    // The order counts as well as the names, since the lists are compared element by element.
    EXPECT_EQ(names, (QStringList{"saleNote", "Image1", "Label2", "orvexButton", "uCancel", "connectPanel", "Label1",
                                  "ProgressBar1", "cancelButton"}));
    // "關閉" closes the window.
    QTest::mouseClick(form.uCancel, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // The click above has closed the window, so it is shown again for the picture.
    form.show();
    EXPECT_TRUE(renderToPng(form, testOutputFolder("remote_support") + "/TTeamviewerForm.png"));
}

TEST_F(RemoteSupport, SettingsDefaults) {
    // configure() normally writes "no" for TLS; the null value removes that key so that the
    // default "try" becomes visible.
    configure("ftp.example.com", {{"remoteSupportTls", QString()}});
    RemoteSupportService service(environment());
    const RemoteSupportSettings& s = service.settings();
    EXPECT_EQ(s.folder, "/public_html");
    // Not configured here: the page is derived from the host, as is checked again with the link
    // label.
    EXPECT_EQ(s.page, "http://ftp.example.com/tv.htm");
    EXPECT_EQ(s.tls, "try");
    EXPECT_EQ(s.file, "tv.exe");
    EXPECT_EQ(s.command, "");
    EXPECT_EQ(s.password, kPassword);
    EXPECT_EQ(service.toolPath(), data + "/tv.exe");
    EXPECT_EQ(service.missingSetting(), "");
}

TEST_F(RemoteSupport, DownloadOutcomes) {
    FtpServer server(serverOptions());
    ASSERT_TRUE(server.ok());
    QString host = QString::fromStdString(server.host());
    const QByteArray old = "old tool";
    // Written with the "kind: " prefix that messages() puts before each text.
    const QString checkFailed = "showMessage: 下載的檔案未通過檢查, 已刪除.";
    const QString noConnection = "showMessage: 無法連線";

    // A case that doesn't start and lists no messages still expects one: a failure of the
    // transfer, whose wording after the fixed beginning is left open. The listed ones must match
    // completely.
    struct Case {
        const char* what;
        std::map<QString, QString> settings;
        bool oldFile;
        std::vector<QString> messages;
        bool started;
        bool buttonBack = false;
    } cases[] = {
        {"right digest", {}, false, {}, true},
        {"right digest, old file replaced", {}, true, {}, true},
        {"upper-case digest", {{"remoteSupportDigest", sha256Hex(served).toUpper()}}, true, {}, true},
        {"wrong digest", {{"remoteSupportDigest", sha256Hex("x")}}, true, {checkFailed}, false},
        {"no digest", {{"remoteSupportDigest", QString()}}, false, {checkFailed}, false},
        {"malformed digest", {{"remoteSupportDigest", "abc"}}, true, {checkFailed}, false},
        {"file missing on the server", {{"remoteSupportFile", "gone.exe"}}, false, {}, false},
        {"folder missing on the server", {{"remoteSupportFolder", "/nowhere"}}, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both names a case can produce are removed, so the folder listing at the end of a round
        // shows only what that round left.
        QFile::remove(toolPath());
        QFile::remove(data + "/gone.exe");
        if (c.oldFile) writeFileBytes(toolPath(), old);
        configure(host, c.settings);
        opener.calls.clear();
        dialogs.calls.clear();

        TTeamviewerForm form(nullptr, environment());
        form.show();
        // Asked from the service because one case configures another file name; with "gone.exe"
        // the path is not the fixture's toolPath().
        QString tool = form.service().toolPath();
        download(form);

        // The transfer goes to a ".part" file beside the tool, which must be gone after success
        // and failure alike.
        EXPECT_FALSE(QFileInfo::exists(tool + ".part"));
        EXPECT_FALSE(form.connectPanel->isVisible());
        // The download button stays hidden after a failure too, so another attempt takes a new
        // form, as each round builds one.
        EXPECT_FALSE(form.orvexButton->isVisible());
        if (c.started) {
            EXPECT_EQ(sha256sum(tool), sha256sum(site + "/public_html/tv.exe"));
            // The downloaded file is made executable, for the owner alone.
            EXPECT_EQ(modeOf(tool), 0700u);
            ASSERT_EQ(opener.calls.size(), 1u);
            EXPECT_EQ(opener.calls[0].kind, "openFile");
            EXPECT_EQ(opener.calls[0].target, tool);
            EXPECT_EQ(form.saleNote->toPlainText(), TTeamviewerForm::finishedText());
            EXPECT_FALSE(form.Image1->isVisible());
            EXPECT_TRUE(messages().empty());
        } else {
            EXPECT_TRUE(opener.calls.empty());
            // A failed check or transfer must leave the earlier tool as it was, because the new
            // file replaces it only once its digest has been found right.
            if (c.oldFile) EXPECT_EQ(fileBytes(tool), old);
            else EXPECT_FALSE(QFileInfo::exists(tool));
            EXPECT_TRUE(form.Image1->isVisible());
            if (!c.messages.empty()) {
                EXPECT_EQ(messages(), c.messages);
            } else {
                ASSERT_EQ(messages().size(), 1u);
                EXPECT_TRUE(messages()[0].startsWith("showMessage: 下載失敗: ")) << messages()[0].toStdString();
            }
        }
        if (c.started && !c.oldFile) {
            renderToPng(form, testOutputFolder("remote_support") + "/TTeamviewerForm-finished.png");
        }
        // The complete listing also catches stray files under names that the checks above don't
        // ask for.
        EXPECT_EQ(entries(data), c.oldFile || c.started ? QStringList{"tv.exe"} : QStringList{});
        form.close();
    }
}

TEST_F(RemoteSupport, NoConnectionAndMissingSettings) {
    FtpServer server(serverOptions());
    ASSERT_TRUE(server.ok());
    // The cases with an unusable setting point to this listener: if the service tried to connect
    // before checking its settings, the attempt would be recorded here.
    Listener idle;
    QString idleHost = QString("127.0.0.1:%1").arg(idle.port());
    QString closedHost = QString("127.0.0.1:%1").arg(orvex::testing::closedPort());
    QString liveHost = QString::fromStdString(server.host());
    writeFileBytes(toolPath(), "old tool");

    // A refused login and a closed port give the same message, so it doesn't tell which of them it
    // was. An unusable setting instead gives a message naming its key.
    struct Case {
        const char* what;
        QString host;
        std::map<QString, QString> settings;
        QString password;
        QString message;
    } cases[] = {
        {"wrong password", liveHost, {}, "not-the-password", "無法連線"},
        {"unknown user", liveHost, {{"remoteSupportUser", "intruder"}}, kPassword, "無法連線"},
        {"closed port", closedHost, {}, kPassword, "無法連線"},
        {"no host", "", {}, kPassword, notConfigured("FTP 伺服器 (remoteSupportHost)")},
        {"no user", idleHost, {{"remoteSupportUser", QString()}}, kPassword, notConfigured("FTP 帳號 (remoteSupportUser)")},
        {"no password", idleHost, {}, "", kNoPassword},
        {"bad TLS choice", idleHost, {{"remoteSupportTls", "maybe"}}, kPassword, notConfigured("加密方式 (try, require 或 no) (remoteSupportTls)")},
        {"file name with a folder", idleHost, {{"remoteSupportFile", "../tv.exe"}}, kPassword,
         notConfigured("軟件的檔案名稱 (remoteSupportFile)")},
        {"host with a user part", "user@" + idleHost, {}, kPassword, notConfigured("FTP 伺服器 (remoteSupportHost)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty password leaves the setting without a usable value, which is how the "no
        // password" case comes about.
        configure(c.host, c.settings, c.password);
        dialogs.calls.clear();
        TTeamviewerForm form(nullptr, environment());
        form.show();
        download(form);
        // Exactly one message: the user must not get a setting error followed by a connection
        // error.
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, "showMessage");
        EXPECT_EQ(dialogs.calls[0].message, c.message);
        EXPECT_EQ(dialogs.calls[0].ownerClass, "TTeamviewerForm");
        EXPECT_FALSE(form.orvexButton->isVisible());
        EXPECT_FALSE(form.connectPanel->isVisible());
        // The old tool survives each of these failures, and it isn't started in place of the
        // missing download.
        EXPECT_EQ(fileBytes(toolPath()), "old tool");
        EXPECT_EQ(entries(data), QStringList{"tv.exe"});
        EXPECT_TRUE(opener.calls.empty());
        EXPECT_FALSE(idle.contacted());
    }
}

TEST_F(RemoteSupport, CancelDuringTransfer) {
    FtpServerOptions o = serverOptions();
    // Slows the server down so that the transfer is still under way when it is cancelled.
    o.throttle = 48 * 1024;
    // Replaced before configure(), so the digest fits the large file. A transfer that ran to its
    // end would pass the check and start the tool; an empty opener list therefore shows that the
    // cancel took effect.
    served = QByteArray(2 * 1024 * 1024, 'T');
    writeFileBytes(site + "/public_html/tv.exe", served);
    FtpServer server(o);
    ASSERT_TRUE(server.ok());
    configure(QString::fromStdString(server.host()));
    const QByteArray old = "old tool";

    for (bool byCloseBox : {false, true}) {
        SCOPED_TRACE(byCloseBox ? "close box" : "cancel button");
        writeFileBytes(toolPath(), old);
        // On the heap so that the form can be closed and examined before it is deleted at the end
        // of the round.
        auto* form = new TTeamviewerForm(nullptr, environment());
        form->show();
        int ticks = 0;
        QTimer ticker;
        // Counts timer events of the main thread. They arrive only while the event loop runs, so a
        // download that blocked the window would stop the count.
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticks++; });
        ticker.start(10);
        QTest::mouseClick(form->orvexButton, Qt::LeftButton);
        EXPECT_TRUE(form->connectPanel->isVisible());
        EXPECT_TRUE(form->downloading);
        // The bar moves while the window keeps answering events.
        QTRY_VERIFY_WITH_TIMEOUT(form->ProgressBar1->value() > 0, 30000);
        // The bar counts in bytes: its maximum is the file's size, here 2097152.
        EXPECT_EQ(form->ProgressBar1->maximum(), served.size());
        int before = ticks;
        QTest::qWait(100);
        // With a tick every 10 ms, 100 ms of waiting leaves ample room for at least one more.
        EXPECT_GT(ticks, before);
        EXPECT_TRUE(QFileInfo::exists(toolPath() + ".part"));
        if (!byCloseBox) renderToPng(*form, testOutputFolder("remote_support") + "/TTeamviewerForm-transfer.png");

        if (byCloseBox) {
            form->close();
            // Closing waits for the worker: nothing is left running or half-written once it returns.
            EXPECT_FALSE(form->service().isDownloading());
        } else {
            QTest::mouseClick(form->cancelButton, Qt::LeftButton);
            // The panel disappears with the click, while the worker may still be stopping. The
            // state of the files can be judged only after the wait below.
            EXPECT_FALSE(form->connectPanel->isVisible());
            EXPECT_TRUE(form->cancelled);
            QTRY_VERIFY_WITH_TIMEOUT(!form->service().isDownloading(), 10000);
            form->close();
        }
        EXPECT_FALSE(QFileInfo::exists(toolPath() + ".part"));
        EXPECT_EQ(fileBytes(toolPath()), old);
        EXPECT_EQ(entries(data), QStringList{"tv.exe"});
        EXPECT_TRUE(opener.calls.empty());
        // Cancelling is the user's own wish, so it is not reported as a failure.
        EXPECT_TRUE(dialogs.calls.empty());
        delete form;
    }
}

TEST_F(RemoteSupport, Ftps) {
    // The same certificate is given to the server and, through the environment, to the client as
    // its CA file; without the latter the client would have no reason to accept a certificate made
    // for the test.
    std::string cert = dir / "cert.pem", key = dir / "key.pem";
    ASSERT_TRUE(orvex::testing::makeLoopbackCertificate(cert, key));
    FtpServerOptions tls = serverOptions();
    tls.tlsCert = cert;
    tls.tlsKey = key;
    tls.tlsRequired = true;
    FtpServer tlsServer(tls);
    FtpServer plainServer(serverOptions());
    ASSERT_TRUE(tlsServer.ok() && plainServer.ok());

    // The pair to watch is the plain server: "require" must give up there, while "try" may go on
    // without encryption.
    struct Case {
        const char* what;
        // A reference, so both servers have to be declared before the table and live as long as it
        // does.
        const FtpServer& server;
        const char* choice;
        Outcome outcome;
    } cases[] = {
        {"require, TLS server", tlsServer, "require", Outcome::Started},
        {"require, plain server", plainServer, "require", Outcome::ConnectFailed},
        {"try, plain server", plainServer, "try", Outcome::Started},
        {"try, TLS server", tlsServer, "try", Outcome::Started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(toolPath());
        configure(QString::fromStdString(c.server.host()), {{"remoteSupportTls", c.choice}});
        RemoteSupportService service(environment(QString::fromStdString(cert)));
        // The spy is attached before the start so that no signal can be missed.
        QSignalSpy finished(&service, &RemoteSupportService::finished);
        ASSERT_TRUE(service.startDownload());
        ASSERT_TRUE(finished.wait(60000));
        // The signal carries the outcome first and the message for the user second.
        EXPECT_EQ(finished[0][0].value<Outcome>(), c.outcome) << finished[0][1].toString().toStdString();
        if (c.outcome == Outcome::Started) {
            EXPECT_EQ(fileBytes(toolPath()), served);
        } else {
            // Missing encryption is reported like any other failed connection.
            EXPECT_EQ(finished[0][1].toString(), "無法連線");
            EXPECT_FALSE(QFileInfo::exists(toolPath()));
        }
        EXPECT_EQ(entries(data), c.outcome == Outcome::Started ? QStringList{"tv.exe"} : QStringList{});
    }
}

TEST_F(RemoteSupport, MenuItemStartsACheckedToolOrOpensTheForm) {
    Listener idle;
    // A correct configuration with an address that records contacts: the menu item has to decide
    // from the local file alone, without asking the server.
    configure(QString("127.0.0.1:%1").arg(idle.port()));
    struct Case {
        const char* what;
        QByteArray content;  // empty: no file
        bool started;
    } cases[] = {
        {"the configured digest", served, true},
        {"another digest", "some other build", false},
        {"no file", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(toolPath());
        if (!c.content.isEmpty()) writeFileBytes(toolPath(), c.content);
        opener.calls.clear();
        VclForm::clearModalScripts();
        QString shown;
        // The script runs when a form is shown modally. It notes the class and closes the form,
        // since the menu call would otherwise not return.
        VclForm::pushModalScript([&](VclForm& f) {
            shown = f.className();
            f.closeForm();
        });
        remoteSupportMenuClick(nullptr, environment());
        if (c.started) {
            ASSERT_EQ(opener.calls.size(), 1u);
            EXPECT_EQ(opener.calls[0].target, toolPath());
            EXPECT_EQ(shown, "");
            // The script is still waiting, which proves that no modal form was opened; in the
            // other branch it has been used up.
            EXPECT_EQ(VclForm::pendingModalScripts(), 1u);
        } else {
            EXPECT_TRUE(opener.calls.empty());
            EXPECT_EQ(shown, "TTeamviewerForm");
            EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
        }
        EXPECT_TRUE(dialogs.calls.empty());
        EXPECT_FALSE(idle.contacted());
    }
    // The last round used its script, but clearing keeps the step below independent of the table's
    // order.
    VclForm::clearModalScripts();

    // A configured program starts the checked tool, with its path as the only argument.
    writeFileBytes(toolPath(), served);
    configure(QString("127.0.0.1:%1").arg(idle.port()), {{"remoteSupportCommand", "/usr/bin/wine"}});
    opener.calls.clear();
    remoteSupportMenuClick(nullptr, environment());
    ASSERT_EQ(opener.calls.size(), 1u);
    EXPECT_EQ(opener.calls[0].kind, "startProgram");
    EXPECT_EQ(opener.calls[0].target, "/usr/bin/wine");
    // The path is passed as one argument of its own and not joined to the program's name, so
    // blanks in it can't split it.
    EXPECT_EQ(opener.calls[0].arguments, QStringList{toolPath()});
}

// A settings file that others can write (or that is not a plain file of the user's) chooses nothing: the
// menu item names the file and why it was not used, starts no program of the file's, and both password
// commands refuse to write there.
TEST_F(RemoteSupport, SettingsOthersCanWriteStartNothingAndTakeNoPassword) {
    const QString settingsPath = config + "/settings.ini", keyPath = config + "/secret.key";
    // The file matches the digest that configure() writes. If the settings were believed, the tool
    // would be started; that nothing starts is therefore due to their rejection.
    writeFileBytes(toolPath(), served);
    // Each round writes good settings, lets spoil damage just one thing, and expects the matching
    // reason in the message.
    struct Case {
        const char* what;
        const char* reason;
        std::function<void()> spoil;
    } cases[] = {
        {"folder anyone may write", "group or others can write the folder (mode 0777)",
         [&] { chmod(QFile::encodeName(config).constData(), 0777); }},
        {"file anyone may write", "group or others can write the file (mode 0666)",
         [&] { chmod(QFile::encodeName(settingsPath).constData(), 0666); }},
        {"a symbolic link", "it is a symbolic link", [&] {
             // The link points to a file with the very same content and ordinary rights, so only
             // the link itself can be the reason. Its target is relative to the folder.
             QFile::rename(settingsPath, config + "/real.ini");
             QFile::link("real.ini", settingsPath);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the open folder mode, the open file mode or the link of the previous round,
        // which would otherwise give the wrong reason.
        QDir(config).removeRecursively();
        // A file that asks to start a program of its own on a tool that passes its check.
        configure("127.0.0.1:1", {{"remoteSupportCommand", "/tmp/planted-program"}});
        c.spoil();
        const QByteArray before = fileBytes(settingsPath);
        opener.calls.clear();
        dialogs.calls.clear();
        VclForm::clearModalScripts();
        QString shown;
        VclForm::pushModalScript([&](VclForm& f) {
            shown = f.className();
            f.closeForm();
        });
        remoteSupportMenuClick(nullptr, environment());
        // The rejection covers the whole file, including the digest. Without a digest no tool
        // passes its check, so the menu item falls back to the form.
        EXPECT_TRUE(opener.calls.empty());
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_TRUE(dialogs.calls[0].message.startsWith("設定檔不予採用, 遙控支援改用預設值: " + settingsPath))
            << dialogs.calls[0].message.toStdString();
        EXPECT_TRUE(dialogs.calls[0].message.contains(c.reason)) << dialogs.calls[0].message.toStdString();
        EXPECT_EQ(shown, "TTeamviewerForm");
        VclForm::clearModalScripts();
        {
            RemoteSupportService service(environment());
            EXPECT_TRUE(service.settings().command.isEmpty());
            EXPECT_TRUE(service.settings().host.isEmpty());
        }

        // Neither password command writes into it.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Three lines of five bytes make the 15. The remote support command takes one line from a
        // pipe and the other command two equal ones, so a refusal can't come from a lack of input.
        ASSERT_EQ(write(fds[1], "pw-1\npw-1\npw-1\n", 15), 15);
        close(fds[1]);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* err = open_memstream(&buffer, &size);
        EXPECT_EQ(setRemoteSupportPasswordCommand(fds[0], err, settingsPath, keyPath), 1);
        EXPECT_EQ(setCommandPasswordCommand(fds[0], err, settingsPath), 1);
        fclose(err);
        close(fds[0]);
        const QString said = QString::fromUtf8(buffer, static_cast<qsizetype>(size));
        free(buffer);
        // Each command names the file once, which shows that both refused because of the file and
        // not for another reason.
        EXPECT_EQ(said.count(settingsPath), 2) << said.toStdString();
        EXPECT_EQ(fileBytes(settingsPath), before);
    }
}

// The main window's menu item goes through the program's form factory: the entry reads the user's settings
// file and the data folder of the open books, starts a checked tool without a form, and otherwise builds the
// download form.
TEST_F(RemoteSupport, TheProgramsFactoryEntryStartsTheCheckedToolOrBuildsTheForm) {
    // Environment and data folder are global to the process, so both are noted here and put back
    // at the end for the tests that follow.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QString savedData = DataFolder;
    // With this base folder the program's own path to its settings leads to the fixture's config
    // folder, where configure() writes.
    qputenv("XDG_CONFIG_HOME", QString::fromStdString(dir / "config").toUtf8());
    DataFolder = data;
    // The factory entry takes no environment argument, so the recording opener has to be put in
    // place for the whole program while this object lives.
    ScopedShellOpener inPlace(&opener);
    FormFactory factory;
    registerAppForms(factory);
    ASSERT_TRUE(factory.has("TTeamviewerForm"));

    configure("127.0.0.1:1");
    writeFileBytes(toolPath(), served);
    // A null result means here that the work is done and there is no form to show, so callers of
    // the factory must expect it for a registered name.
    EXPECT_EQ(factory.create("TTeamviewerForm", nullptr), nullptr);
    ASSERT_EQ(opener.calls.size(), 1u);
    EXPECT_EQ(opener.calls[0].target, toolPath());

    writeFileBytes(toolPath(), "not the tool");
    opener.calls.clear();
    std::unique_ptr<VclForm> form = factory.create("TTeamviewerForm", nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->className(), "TTeamviewerForm");
    EXPECT_TRUE(opener.calls.empty());
    // The form goes while the test's data folder and opener are still in place, not after they
    // have been put back.
    form.reset();

    DataFolder = savedData;
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. Only the first may be unset again.
    if (savedConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST_F(RemoteSupport, PasswordIsSealedAndNeverShown) {
    FtpServer server(serverOptions());
    ASSERT_TRUE(server.ok());
    QString host = QString::fromStdString(server.host());
    configure(host);
    QString settingsPath = config + "/settings.ini";
    QByteArray text = fileBytes(settingsPath);
    // The prefix "sb1$" marks a sealed value and distinguishes it from a clear one of an older
    // file.
    EXPECT_TRUE(text.contains("remoteSupportPassword=sb1$"));
    EXPECT_FALSE(text.contains(kPassword.toUtf8()));
    EXPECT_EQ(modeOf(config), 0700u);
    EXPECT_EQ(modeOf(config + "/settings.ini"), 0600u);
    EXPECT_EQ(modeOf(config + "/secret.key"), 0600u);

    // Runs one download without a form and returns the text for the user, which is empty on
    // success. The old tool is removed first, so a file found afterwards comes from this run.
    auto outcomeOfDownload = [&] {
        QFile::remove(toolPath());
        RemoteSupportService service(environment());
        QSignalSpy finished(&service, &RemoteSupportService::finished);
        service.startDownload();
        // A missing setting can be reported during startDownload() itself. Waiting then would run
        // into the timeout, as the spy waits for a further signal.
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(60000));
        }
        return finished.isEmpty() ? QString() : finished[0][1].toString();
    };

    OutputCapture output;
    // A legacy clear value works, and is sealed once read.
    SettingsFile s(settingsPath);
    // Loaded first so that saving the clear password keeps host, user and digest.
    s.load();
    s.setValue("remoteSupportPassword", kPassword);
    ASSERT_TRUE(s.save());
    EXPECT_EQ(outcomeOfDownload(), "");
    EXPECT_EQ(fileBytes(toolPath()), served);
    EXPECT_FALSE(fileBytes(settingsPath).contains(kPassword.toUtf8()));
    EXPECT_TRUE(fileBytes(settingsPath).contains("remoteSupportPassword=sb1$"));

    // A sealed value that was changed, or one sealed under another key file, counts as unset.
    s.load();
    // Read again from the file because the service has rewritten it; the object still held the
    // clear value until then.
    QString sealed = s.value("remoteSupportPassword", {});
    QString tampered = sealed;
    // Position 10 lies behind the four characters of "sb1$", so the value still looks sealed and
    // only its content differs. Choosing between A and B guarantees a real change: an A becomes B,
    // anything else becomes A.
    tampered[10] = tampered[10] == u'A' ? u'B' : u'A';
    s.setValue("remoteSupportPassword", tampered);
    ASSERT_TRUE(s.save());
    EXPECT_EQ(outcomeOfDownload(), kNoPassword);
    // Correctly sealed, but with the key of another file, as when settings are copied without
    // their key.
    s.setValue("remoteSupportPassword", *SecretStore(QString::fromStdString(dir / "other/secret.key")).protect(kPassword));
    ASSERT_TRUE(s.save());
    EXPECT_EQ(outcomeOfDownload(), kNoPassword);

    // A wrong password fails without saying what was sent.
    configure(host, {}, "Wrong-Pw-4410");
    EXPECT_EQ(outcomeOfDownload(), "無法連線");
    // Covers everything since the capture began: the clear value, both unusable ones and the
    // refused login.
    QString captured = output.text();
    EXPECT_FALSE(captured.contains(kPassword));
    EXPECT_FALSE(captured.contains("Wrong-Pw-4410"));
}

TEST_F(RemoteSupport, LinkLabelOpensOnlyWebPages) {
    // Only http and https addresses with a host are opened. An unset and an empty page both fall
    // back to the one derived from the FTP host; an unacceptable page opens nothing and does not
    // fall back.
    struct Case {
        QString page;  // null: unset
        QString opened;  // empty: nothing opened
    } cases[] = {
        {"http://support.example.com/tv.htm", "http://support.example.com/tv.htm"},
        {"https://support.example.com/remote", "https://support.example.com/remote"},
        {QString(), "http://ftp.example.com/tv.htm"},
        {"file:///bin/sh", ""},
        {"javascript:alert(1)", ""},
        {"/usr/bin/xterm", ""},
        {"", "http://ftp.example.com/tv.htm"},
        {"http:///no-host", ""},
        {"ftp://ftp.example.com/tv.exe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        configure("ftp.example.com", {{"remoteSupportPage", c.page}});
        opener.calls.clear();
        TTeamviewerForm form(nullptr, environment());
        form.show();
        QTest::mouseClick(form.Label2, Qt::LeftButton);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opener.calls.empty());
        } else {
            ASSERT_EQ(opener.calls.size(), 1u);
            EXPECT_EQ(opener.calls[0].kind, "openUrl");
            EXPECT_EQ(opener.calls[0].target, c.opened);
        }
        form.close();
    }
}

TEST_F(RemoteSupport, PasswordCommandReadsStandardInput) {
    QString settingsPath = config + "/settings.ini", keyPath = config + "/secret.key";
    // Runs a command with the input in a pipe, which is closed before the start so that the
    // command meets the end of input. What it writes is handed out through output, replacing the
    // previous text.
    auto run = [&](const QByteArray& input, std::function<int(int, FILE*)> command, QString* output) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input.constData(), input.size()), input.size());
        close(fds[1]);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* err = open_memstream(&buffer, &size);
        int code = command(fds[0], err);
        fclose(err);
        close(fds[0]);
        *output = QString::fromUtf8(buffer, static_cast<qsizetype>(size));
        free(buffer);
        return code;
    };
    auto setPassword = [&](int fd, FILE* err) { return setRemoteSupportPasswordCommand(fd, err, settingsPath, keyPath); };
    // Reads the file and the key anew on each call, so it shows what was really saved.
    auto stored = [&]() -> std::optional<QString> {
        SettingsFile s(settingsPath);
        s.load();
        return readSecretSetting(s, SecretStore(keyPath), "remoteSupportPassword");
    };

    QString output;
    // From a pipe only the first line counts and no second entry is asked for; the remaining input
    // neither joins the password nor causes an error.
    EXPECT_EQ(run(kPassword.toUtf8() + "\nrest of input\n", setPassword, &output), 0);
    EXPECT_EQ(stored(), kPassword);
    EXPECT_TRUE(fileBytes(settingsPath).contains("remoteSupportPassword=sb1$"));
    EXPECT_FALSE(fileBytes(settingsPath).contains(kPassword.toUtf8()));
    EXPECT_FALSE(output.contains(kPassword));
    EXPECT_FALSE(output.isEmpty());

    // The carriage return of a Windows line end is not part of the password, while the blank
    // inside it is kept.
    EXPECT_EQ(run("密碼 two\r\n", setPassword, &output), 0);
    EXPECT_EQ(stored(), QString("密碼 two"));

    // End of input before any line is an error, unlike the empty line below, which is a deliberate
    // removal. A script whose password source fails therefore doesn't wipe the stored one.
    EXPECT_EQ(run("", setPassword, &output), 1) << "no input changes nothing";
    EXPECT_EQ(stored(), QString("密碼 two"));

    EXPECT_EQ(run("\n", setPassword, &output), 0) << "an empty line removes it";
    EXPECT_FALSE(stored().has_value());

    // The program's entry: the option takes nothing on the command line itself.
    auto entry = [&](QStringList args) {
        // No value means that the arguments hold no settings command; -1 stands for that here, as
        // the commands themselves return 0, 1 or 2.
        return [args](int fd, FILE* err) { return runSettingsCommand(args, fd, err).value_or(-1); };
    };
    // Arguments can be seen by other users in the process list, so a password given there is
    // refused with 2, whether joined by "=" or separate, and isn't repeated in the message.
    EXPECT_EQ(run("x\n", entry({"--set-remote-support-password=" + kPassword}), &output), 2);
    EXPECT_FALSE(output.contains(kPassword));
    EXPECT_EQ(run("x\n", entry({"--set-remote-support-password", kPassword}), &output), 2);
    EXPECT_FALSE(stored().has_value());
    EXPECT_EQ(run("", entry({}), &output), -1);
    EXPECT_EQ(run("", entry({"--other"}), &output), -1);
}

TEST_F(RemoteSupport, PasswordCommandOnATerminalAsksTwiceWithoutEcho) {
    QString settingsPath = config + "/settings.ini", keyPath = config + "/secret.key";
    // The order matters: the second case stores nothing and expects the password that the first
    // one left.
    struct Case {
        const char* what;
        QByteArray typed;
        int code;
        std::optional<QString> stored;
    } cases[] = {
        {"typed twice", kPassword.toUtf8() + "\n" + kPassword.toUtf8() + "\n", 0, kPassword},
        {"entries differ", "first-Pw\nsecond-Pw\n", 1, kPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1, slave = -1;
        // A pseudo terminal, because the command behaves differently on a terminal than on a pipe:
        // it prompts and wants the password twice.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The user types once the prompt has turned echo off.
        std::thread typist([&] {
            for (int i = 0; i < 5000; i++) {
                termios t {};
                // The terminal's settings are visible from the master side too. Typing before echo
                // is off would send the password back to the screen and fail the check below.
                if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) {
                    EXPECT_EQ(write(master, c.typed.constData(), c.typed.size()), c.typed.size());
                    return;
                }
                usleep(1000);
            }
            ADD_FAILURE() << "echo was never turned off";
            // Closing the master hangs up the terminal, so the command's read ends instead of
            // waiting for input that won't come.
            close(master);
        });
        char* buffer = nullptr;
        size_t size = 0;
        FILE* err = open_memstream(&buffer, &size);
        // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
        // joined, which ends the whole program.
        EXPECT_EQ(setRemoteSupportPasswordCommand(slave, err, settingsPath, keyPath), c.code);
        typist.join();
        fclose(err);
        QString prompts = QString::fromUtf8(buffer, static_cast<qsizetype>(size));
        free(buffer);
        EXPECT_TRUE(prompts.contains("password")) << prompts.toStdString();
        EXPECT_FALSE(prompts.contains(kPassword));
        // Echo is on again afterwards, and what went back to the terminal holds none of the typing.
        termios mode {};
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        EXPECT_TRUE(mode.c_lflag & ECHO);
        close(slave);
        QByteArray echoed;
        char chunk[256];
        ssize_t n;
        // Without this the loop could block once all echoed text has been read; now an empty
        // terminal ends it.
        fcntl(master, F_SETFL, O_NONBLOCK);
        while ((n = read(master, chunk, sizeof chunk)) > 0) echoed.append(chunk, n);
        close(master);
        // "Pw" occurs in each typed entry, so this one search covers both cases, and a part of an
        // entry is noticed too.
        EXPECT_FALSE(echoed.contains("Pw")) << echoed.toStdString();
        SettingsFile s(settingsPath);
        s.load();
        EXPECT_EQ(readSecretSetting(s, SecretStore(keyPath), "remoteSupportPassword"), c.stored);
    }
}

}  // namespace
